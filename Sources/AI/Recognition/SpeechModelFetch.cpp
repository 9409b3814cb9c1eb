#include "SpeechModelFetch.h"

#include "IngestTransport.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "QuilloryConfig.h"
#include "QuilloryError.h"
#include "SpeechServerConfig.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace {

const QString hubKey = QStringLiteral("speechModelHub");

// The store's location for one model: beside speech-models, on the same disk,
// so the finished file moves into place by a rename.
QString stagingFolder(const QString& tag) {
    return QuilloryConfig::dir() + QStringLiteral("/speech-model-downloads/") + WhisperRecognizer::folderName(tag);
}

QString againHint() { return QStringLiteral("open the Welcome Tour again to try again"); }

QuilloryError plainError(const QString& tag, const QString& endpoint, const std::exception& error) {
    const auto* store = dynamic_cast<const ModelStoreError*>(&error);
    if (store && store->kind() == ModelStoreError::Kind::IntegrityCheckFailed)
        return QuilloryError(QStringLiteral("The downloaded speech model did not match the model hub's size and checksum, "
                                            "so it was thrown away. Check the network connection and %1.")
                                 .arg(againHint()));
    if (store && store->kind() == ModelStoreError::Kind::NotInRepo)
        return QuilloryError(QStringLiteral("The model hub has no file for the Whisper model \"%1\". Choose another model "
                                            "under Settings, Dictation, or put its ggml file in %2.")
                                 .arg(tag, QFileInfo(SpeechModelFetch::target(tag)).absolutePath()));
    return QuilloryError(QStringLiteral("The speech model could not be downloaded from %1 (%2). Check the network "
                                        "connection and the setting \"%3\", then %4.")
                             .arg(endpoint, QString::fromUtf8(error.what()), hubKey, againHint()));
}

}  // namespace

bool SpeechModelFetch::isValidTag(const QString& tag) {
    // Anchored whole: "$" alone would let a final line feed through.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9._-]*")));
    return allowed.match(tag).hasMatch();
}

SpeechModelFetch::Source SpeechModelFetch::source(const QString& tag) {
    // The program's tags of quantised models name the hub's files of the same
    // weights; every other tag is the ggml file's own name.
    static const QHash<QString, QString> files{
        {QStringLiteral("large-v3-v20240930_626MB"), QStringLiteral("ggml-large-v3-turbo-q5_0.bin")},
        {QStringLiteral("large-v3_947MB"), QStringLiteral("ggml-large-v3-q5_0.bin")},
    };
    return {QStringLiteral("ggerganov/whisper.cpp"), QStringLiteral("main"),
            files.value(tag, QStringLiteral("ggml-") + tag + QStringLiteral(".bin"))};
}

QString SpeechModelFetch::target(const QString& tag) {
    return SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + WhisperRecognizer::folderName(tag) + QLatin1Char('/') +
           source(tag).file;
}

QString SpeechModelFetch::hubEndpoint(const Settings& settings) {
    const std::optional<QString> chosen = settings.nonEmptyString(hubKey);
    if (!chosen) return ModelStore::defaultEndpoint();
    QString endpoint = chosen->trimmed();
    while (endpoint.endsWith(QLatin1Char('/'))) endpoint.chop(1);
    if (!Usage::acceptableIngestEndpoint(endpoint))
        throw QuilloryError(QStringLiteral("The setting \"%1\" must be an https address, or an http address on this "
                                           "computer; correct it or remove it to use the default model hub.")
                                .arg(hubKey));
    return endpoint;
}

QString SpeechModelFetch::fetch(const QString& tag, const ModelStore& store, const Progress& progress) {
    if (!isValidTag(tag))
        throw QuilloryError(QStringLiteral("\"%1\" is not a Whisper model name; choose a model under Settings, Dictation.").arg(tag));
    const QString placed = target(tag);
    if (QFileInfo(placed).isFile()) return placed;
    const Source from = source(tag);
    const ModelSpec spec{from.repo, from.revision, {from.file}, stagingFolder(tag)};
    try {
        store.download(spec, progress);
    } catch (const std::exception& error) {
        throw plainError(tag, store.endpoint(), error);
    }
    const QString staged = ModelStore::join({store.location(spec), from.file});

    // Moved in under a hidden name first (a copy when speech-models is on
    // another disk), then renamed: the folder never shows half a model.
    const QString folder = QFileInfo(placed).absolutePath();
    const bool madeFolder = !QFileInfo(folder).isDir();
    QDir().mkpath(folder);
    const QString part = folder + QStringLiteral("/.") + from.file + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::rename(staged, part) || !QFile::rename(part, placed)) {
        QFile::remove(part);
        if (madeFolder) QDir().rmdir(folder);
        throw QuilloryError(QStringLiteral("The speech model was downloaded but could not be put in %1; check that the folder "
                                           "can be written and that the disk has room, then %2.")
                                .arg(folder, againHint()));
    }
    QDir(store.location(spec)).removeRecursively();
    return placed;
}

QString SpeechModelFetch::fetch(const QString& tag, const Settings& settings, const Progress& progress) {
    return fetch(tag, ModelStore(QString(), hubEndpoint(settings)), progress);
}
