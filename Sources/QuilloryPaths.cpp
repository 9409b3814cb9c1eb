#include "QuilloryPaths.h"

#include "AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStandardPaths>

namespace QuilloryPaths {
namespace {

QString expandTilde(const QString& path) {
    if (path == QLatin1String("~")) return homeDir();
    if (path.startsWith(QLatin1String("~/"))) return homeDir() + path.mid(1);
    return path;
}

QString absolute(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

QString xdg(const char* variable, const QString& fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return homeDir() + QLatin1Char('/') + fallbackUnderHome;
}

bool inside(const QString& path, const QString& folder) {
    const QString base = QDir::cleanPath(folder);
    return path.startsWith(base + QLatin1Char('/')) && path.size() > base.size() + 1;
}

}  // namespace

QString resource(const QString& underShare) {
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QDir dir = exe.isEmpty() ? QDir::current() : QFileInfo(exe).dir();
    for (int up = 0; up < 5; ++up) {
        const QString candidate = dir.filePath(QStringLiteral("share/") + underShare);
        if (QFileInfo::exists(candidate)) return candidate;
        if (!dir.cdUp()) break;
    }
    return {};
}

QString homeDir() { return QDir::cleanPath(QDir::homePath()); }
QString dataHome() { return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")); }
QString configHome() { return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")); }

QString documentsDir() {
    // user-dirs.dirs names the documents folder; QStandardPaths reads it.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return dir.isEmpty() ? homeDir() + QStringLiteral("/Documents") : QDir::cleanPath(dir);
}

QString defaultRoot() {
    const QString fallback = documentsDir() + QStringLiteral("/Quillory");
    QFile file(configHome() + QStringLiteral("/obsidian/obsidian.json"));
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QJsonObject vaults = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("vaults")).toObject();
    QStringList candidates;
    for (auto it = vaults.begin(); it != vaults.end(); ++it) {
        const QString path = it.value().toObject().value(QStringLiteral("path")).toString();
        if (path.isEmpty()) continue;
        if (QFileInfo::exists(path + QStringLiteral("/.obsidian"))) candidates << QDir::cleanPath(path);
    }
    candidates.removeDuplicates();
    if (candidates.size() != 1) return fallback;
    return candidates.first() + QStringLiteral("/Quillory");
}

QString root(const Settings& settings, const QStringList& arguments) {
    if (auto configured = settings.nonEmptyString(QStringLiteral("contextRoot"))) {
        return absolute(expandTilde(*configured));
    }
    if (arguments.contains(QStringLiteral("-devRoot"))) return homeDir() + QStringLiteral("/QuilloryDev");
    return defaultRoot();
}

QString root() {
    const QStringList args = QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
    return root(Settings::standard(), args);
}

QString callsDir() { return root() + QStringLiteral("/Calls"); }

QString audioDir(const Settings& settings) {
    if (auto configured = settings.nonEmptyString(QStringLiteral("audioRoot"))) {
        return absolute(expandTilde(*configured));
    }
    return dataHome() + QStringLiteral("/Quillory/Audio");
}

QString audioDir() { return audioDir(Settings::standard()); }

QString rawTranscriptDir() {
    return QFileInfo(audioDir()).absolutePath() + QStringLiteral("/Transcripts");
}

QString voiceGalleryURL() {
    return QFileInfo(rawTranscriptDir()).absolutePath() + QStringLiteral("/voice-gallery.json");
}

std::optional<QString> audioURL(const QString& audioValue, const QString& root) {
    if (audioValue.isEmpty()) return std::nullopt;
    const QString libraryRoot = QDir::cleanPath(root);
    const QString recordings = QDir::cleanPath(audioDir());
    const QString candidate = audioValue.contains(QLatin1Char('/'))
                                  ? QDir::cleanPath(libraryRoot + QLatin1Char('/') + audioValue)
                                  : QDir::cleanPath(recordings + QLatin1Char('/') + audioValue);
    if (inside(candidate, libraryRoot) || inside(candidate, recordings)) return candidate;
    return std::nullopt;
}

QString rawTranscriptURL(const QString& audioName) {
    QString name = QFileInfo(audioName).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) name.truncate(dot);
    return rawTranscriptDir() + QLatin1Char('/') + name + QStringLiteral(".raw.md");
}

std::optional<QString> probeWritable(const QString& folder) {
    if (!AtomicFile::makeFolders(folder)) return QStringLiteral("could not create the folder %1").arg(folder);
    const QString probe = folder + QStringLiteral("/.quillory-write-probe");
    QSaveFile file(probe);
    if (!file.open(QIODevice::WriteOnly) || !file.commit()) {
        return QStringLiteral("could not write in %1: %2").arg(folder, file.errorString());
    }
    QFile written(probe);
    if (!written.remove()) return QStringLiteral("could not remove %1: %2").arg(probe, written.errorString());
    return std::nullopt;
}

}  // namespace QuilloryPaths

namespace QuilloryConfigDir {
QString path() { return QuilloryPaths::dataHome() + QStringLiteral("/com.quillory.app"); }
}  // namespace QuilloryConfigDir
