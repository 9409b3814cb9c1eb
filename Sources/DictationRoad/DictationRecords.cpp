#include "DictationRecords.h"

#include "AtomicFile.h"
#include "CallNoteWriter.h"
#include "ChildProcess.h"
#include "ContextIndexer.h"
#include "DateFormat.h"
#include "Log.h"
#include "Owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

namespace DictationRecords {

std::optional<QString> saveDictationAudio(const std::vector<float>& samples, const QString& audioDir,
                                          const QDateTime& now) {
    if (samples.empty()) return std::nullopt;
    AtomicFile::makeFolders(audioDir);
    const QString hex = QUuid::createUuid().toString(QUuid::Id128).left(6).toUpper();
    const QString name = FixedDate::format(now, QStringLiteral("yyyy-MM-dd_HHmm")) + QStringLiteral("-dict-") + hex +
                         QStringLiteral(".m4a");
    const QString path = QDir(audioDir).filePath(name);
    const QByteArray pcm(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    const ChildProcess::Result result = ChildProcess::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ar"), QStringLiteral("16000"),
         QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-i"), QStringLiteral("pipe:0"),
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("48000"),
         QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"),
         QStringLiteral("-f"), QStringLiteral("mp4"), QStringLiteral("-y"), path},
        std::chrono::seconds(60), pcm);
    if (result.succeeded() && QFileInfo(path).size() > 0) return name;
    const QString reason = !result.started ? QStringLiteral("ffmpeg did not start")
                           : result.timedOut ? QStringLiteral("ffmpeg took too long")
                                             : QString::fromUtf8(result.standardError).trimmed();
    Log::line(QStringLiteral("dictation audio save failed: %1").arg(reason));
    QFile::remove(path);
    return std::nullopt;
}

static QString dictationHeader(const QDateTime& now) {
    return QStringLiteral("---\ndate: ") + Iso8601::format(now) + QStringLiteral("\nlabel: dictations\n---\n\n# Dictations ") +
           FixedDate::format(now, QStringLiteral("yyyy-MM")) + QLatin1Char('\n');
}

QString appendEntry(const std::optional<QString>& existing, const QString& text, double seconds, const QDateTime& now,
                    const std::optional<QString>& audioLink) {
    QString note = existing ? *existing : dictationHeader(now);
    static const QRegularExpression dateLine(QStringLiteral("(?m)^date: .*$"));
    const auto match = dateLine.match(note);
    if (match.hasMatch())
        note.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("date: ") + Iso8601::format(now));
    note += QStringLiteral("\n## ") + FixedDate::format(now, QStringLiteral("yyyy-MM-dd HH:mm")) +
            QStringLiteral(" \u00B7 ") + CallNoteWriter::durationYAML(seconds) + QStringLiteral("\n\n");
    if (audioLink) note += *audioLink + QStringLiteral("\n\n");
    note += text + QLatin1Char('\n');
    return note;
}

QString fileAsVoiceNote(const QString& text, double seconds, const QString& root, const QDateTime& now,
                        const std::optional<QString>& audioRelativePath, const QString& audioDir) {
    const QString folder = QDir(root).filePath(QStringLiteral("Dictations"));
    if (!AtomicFile::makeFolders(folder)) throw FilingError(QStringLiteral("cannot create the folder ") + folder);
    const QString notePath =
        QDir(folder).filePath(FixedDate::format(now, QStringLiteral("yyyy-MM")) + QStringLiteral(" Dictations.md"));
    std::optional<QString> existing;
    if (QFileInfo::exists(notePath)) {
        // A note we cannot read keeps its earlier entries: fail the filing.
        existing = AtomicFile::readText(notePath);
        if (!existing) throw FilingError(QStringLiteral("cannot read ") + notePath + QStringLiteral(" as UTF-8 text"));
    }
    std::optional<QString> link;
    if (audioRelativePath) {
        const QString path = audioRelativePath->contains(QLatin1Char('/')) ? QDir(root).filePath(*audioRelativePath)
                                                                           : QDir(audioDir).filePath(*audioRelativePath);
        link = QLatin1Char('[') + QFileInfo(*audioRelativePath).fileName() + QStringLiteral("](") +
               QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded)) + QLatin1Char(')');
    }
    try {
        AtomicFile::writeText(notePath, appendEntry(existing, text, seconds, now, link), AtomicFile::Folder::MustExist);
        ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
    } catch (const std::exception& error) {
        throw FilingError(QString::fromUtf8(error.what()));
    }
    return notePath;
}

}  // namespace DictationRecords
