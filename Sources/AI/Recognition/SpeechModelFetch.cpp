#include "SpeechModelFetch.h"

#include "HTTPClientError.h"
#include "IngestTransport.h"
#include "JSONDecodingError.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "OllamaPullStatus.h"
#include "QuilloryConfig.h"
#include "QuilloryError.h"
#include "SpeechModelName.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <exception>
#include <mutex>

namespace {

const QString hubKey = QStringLiteral("speechModelHub");

// The store's location for one model: beside speech-models, on the same disk,
// so the finished file moves into place by a rename.
QString stagingFolder(const QString& tag) {
    return QuilloryConfig::dir() + QStringLiteral("/speech-model-downloads/") + WhisperRecognizer::folderName(tag);
}

// Why a download failed, in words for the owner (no error names or codes),
// and in a few for the pull row.
struct FetchReason {
    QString words;
    QString brief;
};

FetchReason fetchReason(const std::exception& error) {
    if (const auto* store = dynamic_cast<const ModelStoreError*>(&error)) {
        switch (store->kind()) {
        case ModelStoreError::Kind::IntegrityCheckFailed:
            return {QStringLiteral("the file that came did not match the hub's size and SHA-256, so it was thrown away"),
                    QStringLiteral("checksum did not match")};
        case ModelStoreError::Kind::NotInRepo:
            return {QStringLiteral("the hub has no such file"), QStringLiteral("not on the model hub")};
        case ModelStoreError::Kind::InvalidResponse:
            return {QStringLiteral("the hub's file list gave no SHA-256 to check the file by"),
                    QStringLiteral("no checksum to check it by")};
        case ModelStoreError::Kind::Io: {
            // "GET <address>: <what happened>", "tree <address>: ..." or a file system's text.
            static const QRegularExpression request(QStringLiteral("^(?:GET|tree|refs) \\S+: (.*)$"));
            static const QRegularExpression status(QStringLiteral("^HTTP (-?\\d+)$"));
            static const QRegularExpression refusedHop(QStringLiteral("^refused to follow a redirect to (\\S+): "));
            const QRegularExpressionMatch found = request.match(store->payload());
            const QString rest = found.hasMatch() ? found.captured(1) : store->payload();
            if (const QRegularExpressionMatch code = status.match(rest); code.hasMatch())
                return {QStringLiteral("the hub answered with HTTP status ") + code.captured(1),
                        QStringLiteral("HTTP status ") + code.captured(1)};
            if (const QRegularExpressionMatch hop = refusedHop.match(rest); hop.hasMatch())
                return {QStringLiteral("the hub sent it on to %1, which is neither https nor on this computer").arg(hop.captured(1)),
                        QStringLiteral("sent to an unsafe address")};
            if (store->payload().startsWith(QStringLiteral("refused to fetch ")))
                return {QStringLiteral("the hub's address is neither https nor on this computer"),
                        QStringLiteral("unsafe hub address")};
            return {QStringLiteral("the transfer failed (") + rest + QLatin1Char(')'), QStringLiteral("the transfer failed")};
        }
        default: break;
        }
    }
    if (const auto* http = dynamic_cast<const HTTPClientError*>(&error))
        return {QStringLiteral("the hub could not be reached (") + http->detail() + QLatin1Char(')'),
                QStringLiteral("the hub could not be reached")};
    if (dynamic_cast<const JSONDecodingError*>(&error))
        return {QStringLiteral("the hub's file list could not be read"), QStringLiteral("unreadable file list")};
    return {QString::fromUtf8(error.what()), QStringLiteral("the download failed")};
}

QString folderOf(const QString& tag) { return QFileInfo(SpeechModelFetch::target(tag)).absolutePath(); }

// One progress row per download, at most about four updates a second.
class FetchReport {
public:
    FetchReport(const QString& tag, SpeechModelFetch::Progress progress)
        : m_progress(std::move(progress)), m_status(OllamaPullStatus::speechModels()) {
        m_row.model = SpeechModelName::of(tag);
        m_status.update(m_row);
        m_clock.start();
    }
    void bytes(const DownloadProgress& p) {
        if (m_progress) m_progress(p);
        std::lock_guard lock(m_mutex);
        m_row.phase = OllamaPullProgress::Phase::Downloading;
        m_row.completed = quint64(std::max<int64_t>(0, p.completedBytes));
        m_row.total = quint64(std::max<int64_t>(0, p.totalBytes));
        const bool whole = p.totalBytes > 0 && p.completedBytes >= p.totalBytes;
        if (!whole && m_published && m_clock.elapsed() < 250) return;
        m_published = true;
        m_clock.restart();
        m_status.update(m_row);
    }
    void finishing() { phase(OllamaPullProgress::Phase::Finishing, false); }
    void done() { phase(OllamaPullProgress::Phase::Done, true); }
    void failed(const QString& brief) {
        std::lock_guard lock(m_mutex);
        m_row.message = brief;
        m_row.phase = OllamaPullProgress::Phase::Failed;
        m_status.finish(m_row);
    }

private:
    void phase(OllamaPullProgress::Phase phase, bool final) {
        std::lock_guard lock(m_mutex);
        m_row.phase = phase;
        if (final) m_status.finish(m_row);
        else m_status.update(m_row);
    }

    SpeechModelFetch::Progress m_progress;
    OllamaPullStatus& m_status;
    std::mutex m_mutex;
    OllamaPullProgress m_row;
    QElapsedTimer m_clock;
    bool m_published = false;
};

std::mutex& fetchMutex() {
    static std::mutex mutex;
    return mutex;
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

bool SpeechModelFetch::needed(const SpeechServerConfig& config, const Settings& settings) {
    return config.port == 0 && !config.program.isEmpty() && QFileInfo(config.program).isExecutable() &&
           !settings.nonEmptyString(config.settingsKey(QStringLiteral("model"))) && !config.isCached();
}

QString SpeechModelFetch::fetch(const QString& tag, const ModelStore& store, const Progress& progress) {
    if (!isValidTag(tag))
        throw QuilloryError(QStringLiteral("\"%1\" is not a Whisper model name; choose a model under Settings, Dictation.").arg(tag));
    // A call and the first-run window may ask for the same model at once: the
    // second finds it in place.
    std::lock_guard one(fetchMutex());
    const QString placed = target(tag);
    if (QFileInfo(placed).isFile()) return placed;
    const Source from = source(tag);
    const QString name = SpeechModelName::of(tag);
    const QString folder = folderOf(tag);
    const ModelSpec spec{from.repo, from.revision, {from.file}, stagingFolder(tag)};
    FetchReport report(tag, progress);
    try {
        store.download(spec, [&report](const DownloadProgress& p) { report.bytes(p); });
    } catch (const std::exception& error) {
        const FetchReason why = fetchReason(error);
        report.failed(why.brief);
        // The store's own error goes along, so that a caller can tell a
        // failure that may pass from one that would repeat.
        std::throw_with_nested(QuilloryError(QStringLiteral("The speech model %1 could not be downloaded from %2: %3; try again, or put "
                                           "its file %4 in %5 yourself.")
                                .arg(name, store.endpoint(), why.words, from.file, folder)));
    }
    report.finishing();
    const QString staged = ModelStore::join({store.location(spec), from.file});

    // Moved in under a hidden name first (a copy when speech-models is on
    // another disk), then renamed: the folder never shows half a model.
    const bool madeFolder = !QFileInfo(folder).isDir();
    QDir().mkpath(folder);
    const QString part = folder + QStringLiteral("/.") + from.file + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::rename(staged, part) || !QFile::rename(part, placed)) {
        QFile::remove(part);
        // Another process may have put it there meanwhile.
        if (QFileInfo(placed).isFile()) {
            report.done();
            return placed;
        }
        if (madeFolder) QDir().rmdir(folder);
        report.failed(QStringLiteral("could not be saved"));
        throw QuilloryError(QStringLiteral("The speech model %1 was downloaded but could not be put in %2; check that the "
                                           "folder can be written and that the disk has room, then try again.")
                                .arg(name, folder));
    }
    QDir(store.location(spec)).removeRecursively();
    report.done();
    return placed;
}

QString SpeechModelFetch::fetch(const QString& tag, const Settings& settings, const Progress& progress) {
    return fetch(tag, ModelStore(QString(), hubEndpoint(settings)), progress);
}

std::optional<qint64> SpeechModelFetch::remoteSize(const QString& tag, const Settings& settings) {
    if (!isValidTag(tag)) return std::nullopt;
    try {
        const ModelStore store(QString(), hubEndpoint(settings));
        const Source from = source(tag);
        const ModelSpec spec{from.repo, from.revision, {from.file}, std::nullopt};
        for (const RemoteEntry& entry : ModelStore::platformTransport()->tree(store.treeURL(spec)))
            if (entry.path == from.file) return entry.size;
    } catch (const std::exception&) {
        // The download says why, when the owner asks for it.
    }
    return std::nullopt;
}
