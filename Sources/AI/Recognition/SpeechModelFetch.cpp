#include "SpeechModelFetch.h"

#include "FoundationFileSystem.h"
#include "HTTPClientError.h"
#include "IngestTransport.h"
#include "JSONDecodingError.h"
#include "ModelStore.h"
#include "ModelStoreError.h"
#include "OllamaPullStatus.h"
#include "ProcessQuit.h"
#include "QuilloryConfig.h"
#include "QuilloryError.h"
#include "ShownText.h"
#include "SpeechModelFetchError.h"
#include "SpeechModelName.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString hubKey = QStringLiteral("speechModelHub");
const QString minimumRateKey = QStringLiteral("speechModelMinimumRate");
const QString rateWindowKey = QStringLiteral("speechModelRateWindow");

// The store's location for one model: beside speech-models, on the same disk,
// so the finished file moves into place by a rename.
QString stagingFolder(const QString& tag) {
    return QuilloryConfig::dir() + QStringLiteral("/speech-model-downloads/") + WhisperRecognizer::folderName(tag);
}

// Why a download failed, in words for the owner (no error names or codes),
// in a few for the pull row, and as a cause.
struct FetchReason {
    QString words;
    QString brief;
    SpeechModelFetchError::Cause cause = SpeechModelFetchError::Cause::Interrupted;
};

FetchReason fetchReason(const std::exception& error) {
    using Cause = SpeechModelFetchError::Cause;
    if (const auto* store = dynamic_cast<const ModelStoreError*>(&error)) {
        switch (store->kind()) {
        case ModelStoreError::Kind::IntegrityCheckFailed:
            return {QStringLiteral("the file that came did not match the hub's size and SHA-256, so it was thrown away"),
                    QStringLiteral("checksum did not match"), Cause::Corrupt};
        case ModelStoreError::Kind::NotInRepo:
            return {QStringLiteral("the hub has no such file"), QStringLiteral("not on the model hub"), Cause::NotOnHub};
        case ModelStoreError::Kind::InvalidResponse:
            return {QStringLiteral("the hub's file list gave no SHA-256 to check the file by"),
                    QStringLiteral("no checksum to check it by"), Cause::NoChecksum};
        case ModelStoreError::Kind::WrongLength:
            return {QStringLiteral("the hub's answer did not have the length its file list gives (%1), so it was refused")
                        .arg(store->payload()),
                    QStringLiteral("wrong size"), Cause::WrongSize};
        case ModelStoreError::Kind::TooSlow:
            return {QStringLiteral("the hub sent it too slowly (%1), so it was given up").arg(store->payload()),
                    QStringLiteral("too slow"), Cause::TooSlow};
        case ModelStoreError::Kind::DiskFull:
            return {QStringLiteral("the disk is full"), QStringLiteral("the disk is full"), Cause::DiskFull};
        case ModelStoreError::Kind::Stopped:
            return {QStringLiteral("the download was stopped"), QStringLiteral("stopped"), Cause::Stopped};
        case ModelStoreError::Kind::Io: {
            // "GET <address>: <what happened>", "tree <address>: ..." or a file system's text.
            static const QRegularExpression request(QStringLiteral("^(?:GET|tree|refs) \\S+: (.*)$"));
            static const QRegularExpression status(QStringLiteral("^HTTP (-?\\d+)$"));
            static const QRegularExpression refusedHop(QStringLiteral("^refused to follow a redirect to (\\S+): "));
            const QRegularExpressionMatch found = request.match(store->payload());
            const QString rest = found.hasMatch() ? found.captured(1) : store->payload();
            if (const QRegularExpressionMatch code = status.match(rest); code.hasMatch())
                return {QStringLiteral("the hub answered with HTTP status ") + code.captured(1),
                        QStringLiteral("HTTP status ") + code.captured(1), Cause::HttpStatus};
            if (const QRegularExpressionMatch hop = refusedHop.match(rest); hop.hasMatch())
                return {QStringLiteral("the hub sent it on to %1, which is neither https nor on this computer").arg(hop.captured(1)),
                        QStringLiteral("sent to an unsafe address"), Cause::UnsafeHub};
            if (store->payload().startsWith(QStringLiteral("refused to fetch ")))
                return {QStringLiteral("the hub's address is neither https nor on this computer"),
                        QStringLiteral("unsafe hub address"), Cause::UnsafeHub};
            return {QStringLiteral("the transfer failed (") + rest + QLatin1Char(')'), QStringLiteral("the transfer failed"),
                    Cause::Interrupted};
        }
        default: break;
        }
    }
    if (const auto* http = dynamic_cast<const HTTPClientError*>(&error)) {
        // Only the file list is asked through the HTTP client; a stall there
        // is a hub that answered and then went quiet, not one out of reach.
        if (http->kind() == HTTPClientError::Kind::stalled)
            return {QStringLiteral("the hub took the request for its file list but did not send it (") + http->detail() +
                        QLatin1Char(')'),
                    QStringLiteral("the hub stopped answering"), Cause::Stalled};
        return {QStringLiteral("the hub could not be reached (") + http->detail() + QLatin1Char(')'),
                QStringLiteral("the hub could not be reached"), Cause::Unreachable};
    }
    if (dynamic_cast<const JSONDecodingError*>(&error))
        return {QStringLiteral("the hub's file list could not be read"), QStringLiteral("unreadable file list"),
                Cause::UnreadableList};
    if (const auto* fetch = dynamic_cast<const SpeechModelFetchError*>(&error))
        return {QString::fromUtf8(error.what()), QStringLiteral("the download failed"), fetch->cause()};
    return {QString::fromUtf8(error.what()), QStringLiteral("the download failed")};
}

QString folderOf(const QString& tag) { return QFileInfo(SpeechModelFetch::target(tag)).absolutePath(); }

// The one sentence a failed download ends in. It reaches the first-run
// window as it stands: a user and password in the hub's address stay out.
SpeechModelFetchError fetchFailure(const QString& tag, const QString& endpoint, const FetchReason& why) {
    return SpeechModelFetchError(why.cause, QStringLiteral("The speech model %1 could not be downloaded from %2: %3; try "
                                                           "again, or put its file %4 in %5 yourself.")
                                                .arg(SpeechModelName::of(tag), ShownText::withoutCredentials(endpoint),
                                                     why.words, SpeechModelFetch::source(tag).file, folderOf(tag)));
}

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

// One download at a time in this process (the pull row shows one); the
// wait for the turn ends at a stop.
class FetchTurn {
public:
    explicit FetchTurn(std::stop_token stop) {
        std::unique_lock lock(mutex());
        if (!freed().wait(lock, stop, [] { return !busy(); })) throw stopped();
        busy() = true;
    }
    ~FetchTurn() {
        {
            std::lock_guard lock(mutex());
            busy() = false;
        }
        freed().notify_all();
    }
    FetchTurn(const FetchTurn&) = delete;
    FetchTurn& operator=(const FetchTurn&) = delete;

    static ModelStoreError stopped() { return ModelStoreError::stopped(QStringLiteral("waiting for another download")); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable_any& freed() {
        static std::condition_variable_any c;
        return c;
    }
    static bool& busy() {
        static bool b = false;
        return b;
    }
};

// Bytes under a folder, hidden ones too: how far another process's download
// has come.
qint64 bytesUnder(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) total += it.nextFileInfo().size();
    return total;
}

// The model's download across processes: an flock on a file beside its
// staging folder (never inside it, since that folder goes once the file is
// placed), held from before the first look at speech-models to after the
// file is placed. The wait ends at a stop, or when the holder's staging
// folder grows more slowly than the least rate over the window.
class ModelDownloadLock {
public:
    ModelDownloadLock(const QString& tag, const FoundationTransport::Limits& limits, std::stop_token stop,
                      const std::function<void(qint64)>& onBytes) {
        const QString staging = stagingFolder(tag);
        const QString path = staging + QStringLiteral(".lock");
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Without a lock file to take, the store's own lock still keeps two
        // downloads out of one folder.
        if (m_fd < 0) return;
        struct Sample {
            std::chrono::steady_clock::time_point at;
            qint64 bytes;
        };
        std::deque<Sample> samples{{std::chrono::steady_clock::now(), 0}};
        qint64 seen = 0;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock waiting(mutex);
        // No event tells of an flock let go: it is asked again a few times a second.
        const auto poll = std::clamp<std::chrono::milliseconds>(limits.rateWindow / 8, std::chrono::milliseconds(20),
                                                                 std::chrono::milliseconds(250));
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return;
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            if (wake.wait_for(waiting, stop, poll, [] { return false; }) || stop.stop_requested()) {
                release();
                throw FetchTurn::stopped();
            }
            // Never less than before: the holder empties the folder as it places the file.
            const qint64 now = bytesUnder(staging);
            if (now > seen) {
                seen = now;
                if (onBytes) onBytes(seen);
            }
            if (limits.minimumRate <= 0) continue;
            const auto at = std::chrono::steady_clock::now();
            samples.push_back({at, seen});
            while (samples.size() > 1 && at - samples[1].at >= limits.rateWindow) samples.pop_front();
            if (at - samples.front().at < limits.rateWindow) continue;
            const double seconds = std::chrono::duration<double>(at - samples.front().at).count();
            if (double(seen - samples.front().bytes) < double(limits.minimumRate) * seconds) {
                release();
                throw ModelStoreError::tooSlow(staging, QStringLiteral("another Quillory process downloads it, and ") +
                                                            FoundationTransport::rateShortfall(limits));
            }
        }
    }
    ~ModelDownloadLock() { release(); }
    ModelDownloadLock(const ModelDownloadLock&) = delete;
    ModelDownloadLock& operator=(const ModelDownloadLock&) = delete;

private:
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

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
        throw SpeechModelFetchError(SpeechModelFetchError::Cause::UnsafeHub,
                                    QStringLiteral("The setting \"%1\" must be an https address, or an http address on "
                                                   "this computer; correct it or remove it to use the default model hub.")
                                        .arg(hubKey));
    return endpoint;
}

bool SpeechModelFetch::needed(const SpeechServerConfig& config, const Settings& settings) {
    return config.port == 0 && !config.program.isEmpty() && QFileInfo(config.program).isExecutable() &&
           !settings.nonEmptyString(config.settingsKey(QStringLiteral("model"))) && !config.isCached();
}

FoundationTransport::Limits SpeechModelFetch::limits(const Settings& settings) {
    FoundationTransport::Limits limits;
    if (const std::optional<double> rate = settings.real(minimumRateKey); rate && *rate >= 0)
        limits.minimumRate = int64_t(*rate);
    if (const std::optional<double> window = settings.real(rateWindowKey); window && *window > 0)
        limits.rateWindow = std::chrono::milliseconds(qint64(*window * 1000));
    return limits;
}

QString SpeechModelFetch::fetch(const QString& tag, const ModelStore& store, const Progress& progress, std::stop_token stop,
                                const FoundationTransport::Limits& waitLimits) {
    if (!isValidTag(tag))
        throw SpeechModelFetchError(
            SpeechModelFetchError::Cause::NotAModel,
            QStringLiteral("\"%1\" is not a Whisper model name; choose a model under Settings, Dictation.").arg(tag));
    // A model in place waits for nobody's download.
    const QString placed = target(tag);
    if (QFileInfo(placed).isFile()) return placed;
    const Source from = source(tag);
    const QString name = SpeechModelName::of(tag);
    const QString folder = folderOf(tag);
    const auto failure = [&](const FetchReason& why) { return fetchFailure(tag, store.endpoint(), why); };
    // The quit ends the download and every wait for one.
    const ProcessQuit quitting(std::move(stop));
    const std::stop_token stopToken = quitting.stopToken();
    std::optional<FetchReport> report;
    std::optional<FetchTurn> turn;
    std::optional<ModelDownloadLock> lock;
    const ModelSpec spec{from.repo, from.revision, {from.file}, stagingFolder(tag)};
    try {
        // A call and the first-run window, or two processes, may ask for the
        // same model at once: the second finds it in place.
        turn.emplace(stopToken);
        if (QFileInfo(placed).isFile()) return placed;
        report.emplace(tag, progress);
        lock.emplace(tag, waitLimits, stopToken, [&report](qint64 bytes) { report->bytes({bytes, 0}); });
        if (QFileInfo(placed).isFile()) {
            report->done();
            return placed;
        }
        store.download(spec, [&report](const DownloadProgress& p) { report->bytes(p); }, stopToken);
    } catch (const std::exception& error) {
        const FetchReason why = fetchReason(error);
        if (report) report->failed(why.brief);
        throw failure(why);
    }
    report->finishing();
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
            report->done();
            return placed;
        }
        if (madeFolder) QDir().rmdir(folder);
        report->failed(QStringLiteral("could not be saved"));
        throw SpeechModelFetchError(SpeechModelFetchError::Cause::NotPlaced,
                                    QStringLiteral("The speech model %1 was downloaded but could not be put in %2; check "
                                                   "that the folder can be written and that the disk has room, then try "
                                                   "again.")
                                        .arg(name, folder));
    }
    QDir(store.location(spec)).removeRecursively();
    report->done();
    return placed;
}

QString SpeechModelFetch::fetch(const QString& tag, const Settings& settings, const Progress& progress,
                                std::stop_token stop) {
    const FoundationTransport::Limits bounds = limits(settings);
    const ModelStore store(std::make_shared<FoundationTransport>(bounds), std::make_shared<FoundationFileSystem>(QString()),
                           hubEndpoint(settings));
    return fetch(tag, store, progress, std::move(stop), bounds);
}

std::optional<qint64> SpeechModelFetch::remoteSize(const QString& tag, const Settings& settings) {
    if (!isValidTag(tag)) return std::nullopt;
    const QString endpoint = hubEndpoint(settings);
    const ModelStore store(QString(), endpoint);
    const Source from = source(tag);
    const ModelSpec spec{from.repo, from.revision, {from.file}, std::nullopt};
    QList<RemoteEntry> listing;
    try {
        listing = FoundationTransport(limits(settings)).tree(store.treeURL(spec));
    } catch (const std::exception& error) {
        // A hub out of reach or gone quiet fails the download the same way:
        // said now, rather than after asking again.
        const FetchReason why = fetchReason(error);
        if (why.cause == SpeechModelFetchError::Cause::Unreachable || why.cause == SpeechModelFetchError::Cause::Stalled)
            throw fetchFailure(tag, endpoint, why);
        return std::nullopt;
    }
    for (const RemoteEntry& entry : listing)
        if (entry.path == from.file) return entry.size;
    return std::nullopt;
}
