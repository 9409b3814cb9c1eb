#include "CallFailures.h"

#include "AIEngineError.h"
#include "AtomicFile.h"
#include "HTTPClientError.h"
#include "JsonWriter.h"
#include "ListenerOwner.h"
#include "LoopbackHttp.h"
#include "ModelStoreError.h"
#include "OllamaServer.h"
#include "QuilloryConfig.h"
#include "ShownText.h"
#include "SpeechServerConfig.h"
#include "SpeechModelFetchError.h"
#include "SpeechServerError.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

namespace {

std::mutex& callFailuresMutex() {
    static std::mutex mutex;
    return mutex;
}

QString causeName(CallFailures::Cause cause) {
    switch (cause) {
    case CallFailures::Cause::NoSpeechServer: return QStringLiteral("noSpeechServer");
    case CallFailures::Cause::NoAnalysisEngine: return QStringLiteral("noAnalysisEngine");
    case CallFailures::Cause::Other: break;
    }
    return QStringLiteral("other");
}

QJsonObject readFailures(const QString& file) {
    const std::optional<QByteArray> bytes = AtomicFile::read(file);
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

// Writes made by this process, counted under the mutex: a reader that let go
// of it knows whether what it read is still what is on disk.
quint64 failureWrites = 0;

void writeFailures(const QString& file, const QJsonObject& all) {
    ++failureWrites;
    AtomicFile::write(file, JsonWriter::pretty(all));
}

// The entries whose note `keep` accepts; how many went is added to `gone`.
// Made anew rather than erased from: an erase moves every later entry, and
// the entries come in key order, so each insert is at the end.
template <typename Keep>
QJsonObject entriesKept(const QJsonObject& all, Keep keep, int& gone) {
    QJsonObject kept;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (keep(it.key()))
            kept.insert(it.key(), it.value());
        else
            ++gone;
    }
    return kept;
}

void dropGoneNotes(QJsonObject& all) {
    int gone = 0;
    all = entriesKept(all, [](const QString& note) { return QFileInfo::exists(note); }, gone);
}

const QString kCause = QStringLiteral("cause");
const QString kSpeechSetup = QStringLiteral("speechSetup");
const QString kSentence = QStringLiteral("sentence");
const QString kPasses = QStringLiteral("passes");
const QString kBilled = QStringLiteral("billed");
const QString kFailures = QStringLiteral("failuresInARow");
const QString kFailedAt = QStringLiteral("failedAt");
const QString kStatusUnwritten = QStringLiteral("statusUnwritten");
const QString kUnapplied = QStringLiteral("unapplied");

CallFailures::Failure failureFrom(const QJsonObject& entry) {
    CallFailures::Failure failure;
    const QString name = entry.value(kCause).toString();
    for (CallFailures::Cause cause : {CallFailures::Cause::NoSpeechServer, CallFailures::Cause::NoAnalysisEngine})
        if (name == causeName(cause)) failure.cause = cause;
    failure.stage = entry.contains(kSpeechSetup) ? CallFailures::Stage::Transcription : CallFailures::Stage::Analysis;
    // Shown as outside text whoever wrote the file.
    failure.sentence = CallFailures::shownSentence(entry.value(kSentence).toString());
    failure.passes = entry.value(kPasses).toBool();
    failure.billed = entry.value(kBilled).toBool();
    failure.statusUnwritten = entry.value(kStatusUnwritten).toBool();
    return failure;
}

}  // namespace

std::chrono::minutes CallFailures::retrySpacing(int failures) {
    // 30 minutes, 2 hours, 8 hours, 32 hours.
    std::chrono::minutes spacing(30);
    for (int n = 1; n < failures && n < kRetries; ++n) spacing *= 4;
    return spacing;
}

CallFailures::Cause CallFailures::causeOf(const std::exception& error, bool analysis) {
    if (!analysis) return SpeechServerConfig::isNoServer(error) ? Cause::NoSpeechServer : Cause::Other;
    const auto* engine = dynamic_cast<const AIEngineError*>(&error);
    if (engine && engine->kind() == AIEngineError::Kind::NotConfigured) return Cause::NoAnalysisEngine;
    // The engine's connection failed (refused, or cut) while nothing listens
    // on the local language model's port: no engine answered, and the one on
    // this computer is not running; as opposed to a server that runs and
    // failed to answer.
    const auto* http = dynamic_cast<const HTTPClientError*>(&error);
    if (http && http->kind() == HTTPClientError::Kind::requestFailed &&
        ListenerOwner::listeners(OllamaServer::port()).empty())
        return Cause::NoAnalysisEngine;
    return Cause::Other;
}

bool CallFailures::passes(const std::exception& error) {
    if (const auto* wrapped = dynamic_cast<const std::nested_exception*>(&error); wrapped && wrapped->nested_ptr()) {
        try {
            std::rethrow_exception(wrapped->nested_ptr());
        } catch (const std::exception& within) {
            return passes(within);
        } catch (...) {
            return false;
        }
    }
    // A server on its set port that is not answering, or one that ran out of time.
    if (dynamic_cast<const SpeechServerError*>(&error)) return true;
    // A download that may go through later; not a model the hub does not
    // hold, a listing without checksums or a hub the setting may not name.
    if (const auto* fetch = dynamic_cast<const SpeechModelFetchError*>(&error)) {
        using Why = SpeechModelFetchError::Cause;
        switch (fetch->cause()) {
        case Why::Unreachable:
        case Why::Stalled:
        case Why::HttpStatus:
        case Why::Interrupted:
        case Why::TooSlow:
        case Why::WrongSize:
        case Why::Corrupt:
        case Why::DiskFull:
        case Why::NotPlaced:
        case Why::Stopped: return true;
        case Why::NotAModel:
        case Why::UnsafeHub:
        case Why::UnreadableList:
        case Why::NotOnHub:
        case Why::NoChecksum: return false;
        }
        return false;
    }
    if (const auto* loopback = dynamic_cast<const LoopbackHttp::Error*>(&error))
        return loopback->kind() != LoopbackHttp::Error::Kind::Protocol;
    // A connection that failed or broke off: the hub, or a cloud service.
    if (const auto* http = dynamic_cast<const HTTPClientError*>(&error))
        return http->kind() == HTTPClientError::Kind::requestFailed || http->kind() == HTTPClientError::Kind::stalled;
    // A transfer, an error status or a write that failed, or a file that came
    // short or garbled (a cut without a length shows only in the check); not
    // a file the hub does not hold, nor a listing without checksums.
    if (const auto* store = dynamic_cast<const ModelStoreError*>(&error))
        return store->kind() == ModelStoreError::Kind::Io || store->kind() == ModelStoreError::Kind::IntegrityCheckFailed;
    if (const auto* engine = dynamic_cast<const AIEngineError*>(&error)) return engine->status() >= 500;
    return false;
}

CallFailures::Failure CallFailures::of(const std::exception& error, Stage stage) {
    Failure failure;
    failure.stage = stage;
    failure.cause = causeOf(error, stage == Stage::Analysis);
    failure.sentence = shownSentence(sentenceOf(error, stage));
    failure.passes = stage == Stage::Transcription && passes(error);
    return failure;
}

QString CallFailures::sentenceOf(const std::exception& error, Stage stage) {
    const auto* http = dynamic_cast<const HTTPClientError*>(&error);
    if (!http) return QString::fromUtf8(error.what());
    // A language model's server or service; in a transcription, the cloud
    // speech service (a download fails with its own error).
    const QString who = stage == Stage::Analysis ? QStringLiteral("The AI engine") : QStringLiteral("The cloud speech service");
    switch (http->kind()) {
    case HTTPClientError::Kind::requestFailed: return who + QStringLiteral(" could not be reached: ") + http->detail();
    case HTTPClientError::Kind::stalled: return who + QStringLiteral(" stopped answering: ") + http->detail();
    case HTTPClientError::Kind::invalidURL: return who + QStringLiteral("'s address is not a valid web address");
    case HTTPClientError::Kind::unsupportedPlatform: return who + QStringLiteral(" cannot be reached from this computer");
    }
    return QString::fromUtf8(error.what());
}

QString CallFailures::shownSentence(const QString& text) { return ShownText::sentence(text, kSentenceLength); }

QString CallFailures::advice(Cause cause) {
    switch (cause) {
    case Cause::NoSpeechServer:
        return QStringLiteral("No speech server could be reached to transcribe it. Install whisper.cpp's server "
                              "program (whisper-server) and put a Whisper model in %1, or set the port of a speech "
                              "server that is already running; then press Regenerate.")
            .arg(SpeechServerConfig::modelCacheDir());
    case Cause::NoAnalysisEngine:
        return QStringLiteral("No AI engine could be reached to analyse it. Start Ollama or add a key in Settings, "
                              "AI & Privacy; then press Regenerate.");
    case Cause::Other: break;
    }
    return QStringLiteral("Press Regenerate to try again; Quillory's log has the details.");
}

CallFailures::CallFailures(QString file, Settings settings)
    : m_file(file.isEmpty() ? QuilloryConfig::dir() + QStringLiteral("/call-failures.json") : std::move(file)),
      m_settings(std::move(settings)) {}

void CallFailures::record(const QString& notePath, const Failure& failure, const QDateTime& at) const {
    QJsonObject entry{{kCause, causeName(failure.cause)}};
    const QString sentence = shownSentence(failure.sentence);
    if (!sentence.isEmpty()) entry.insert(kSentence, sentence);
    const bool transcription = failure.stage == Stage::Transcription;
    const QString setup = transcription ? SpeechServerConfig::setupDigest(m_settings) : QString();
    if (transcription) entry.insert(kSpeechSetup, setup);
    if (transcription && failure.billed) entry.insert(kBilled, true);
    if (failure.statusUnwritten) entry.insert(kStatusUnwritten, true);
    std::lock_guard lock(callFailuresMutex());
    QJsonObject all = readFailures(m_file);
    dropGoneNotes(all);
    if (transcription && failure.passes) {
        // Failures in a row with one setup space the tries out further.
        const QJsonObject before = all.value(notePath).toObject();
        const bool again = before.value(kPasses).toBool() && before.value(kSpeechSetup).toString() == setup;
        entry.insert(kPasses, true);
        entry.insert(kFailures, again ? qMax(1, before.value(kFailures).toInt()) + 1 : 1);
        entry.insert(kFailedAt, at.toUTC().toString(Qt::ISODate));
    }
    all.insert(notePath, entry);
    writeFailures(m_file, all);
}

void CallFailures::record(const QString& notePath, Cause cause, Stage stage) const {
    Failure failure;
    failure.cause = cause;
    failure.stage = stage;
    record(notePath, failure);
}

void CallFailures::clear(const QString& notePath) const {
    std::lock_guard lock(callFailuresMutex());
    QJsonObject all = readFailures(m_file);
    if (!all.contains(notePath)) return;
    all.remove(notePath);
    dropGoneNotes(all);
    writeFailures(m_file, all);
}

void CallFailures::recordUnapplied(const QString& notePath, const QString& sentence) const {
    std::lock_guard lock(callFailuresMutex());
    QJsonObject all = readFailures(m_file);
    dropGoneNotes(all);
    all.insert(notePath, QJsonObject{{kUnapplied, shownSentence(sentence)}});
    writeFailures(m_file, all);
}

std::optional<QString> CallFailures::unapplied(const QString& notePath) const {
    QJsonObject all;
    {
        std::lock_guard lock(callFailuresMutex());
        all = readFailures(m_file);
    }
    const QJsonValue sentence = all.value(notePath).toObject().value(kUnapplied);
    if (!sentence.isString()) return std::nullopt;
    return shownSentence(sentence.toString());
}

std::optional<CallFailures::Failure> CallFailures::failure(const QString& notePath) const {
    QJsonObject all;
    {
        std::lock_guard lock(callFailuresMutex());
        all = readFailures(m_file);
    }
    // A notice of a run that went through is no failure.
    const QJsonObject entry = all.value(notePath).toObject();
    if (!entry.contains(kCause)) return std::nullopt;
    return failureFrom(entry);
}

std::optional<CallFailures::Cause> CallFailures::cause(const QString& notePath) const {
    const std::optional<Failure> kept = failure(notePath);
    if (!kept) return std::nullopt;
    return kept->cause;
}

bool CallFailures::waitsForSpeechSetup(const QString& notePath) const {
    return waitingForSpeechSetup().contains(notePath);
}

QSet<QString> CallFailures::waitingForSpeechSetup() const {
    QJsonObject all;
    {
        std::lock_guard lock(callFailuresMutex());
        all = readFailures(m_file);
    }
    QSet<QString> waiting;
    if (all.isEmpty()) return waiting;
    const QString now = SpeechServerConfig::setupDigest(m_settings);
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        if (it.value().toObject().value(kSpeechSetup).toString() == now) waiting.insert(it.key());
    return waiting;
}

QHash<QString, CallFailures::Wait> CallFailures::waiting(const QDateTime& now) const {
    QJsonObject all;
    {
        std::lock_guard lock(callFailuresMutex());
        all = readFailures(m_file);
    }
    QHash<QString, Wait> waits;
    if (all.isEmpty()) return waits;
    const QString setup = SpeechServerConfig::setupDigest(m_settings);
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        const QJsonObject entry = it.value().toObject();
        if (entry.value(kSpeechSetup).toString() != setup) continue;
        const int failures = entry.value(kFailures).toInt();
        const QDateTime failedAt = QDateTime::fromString(entry.value(kFailedAt).toString(), Qt::ISODate);
        // A paid cloud transcription is never paid again without the owner.
        if (!entry.value(kPasses).toBool() || entry.value(kBilled).toBool() || failures < 1 || failures > kRetries ||
            !failedAt.isValid()) {
            waits.insert(it.key(), Wait{});
            continue;
        }
        const QDateTime due = failedAt.addSecs(std::chrono::seconds(retrySpacing(failures)).count());
        if (now < due) waits.insert(it.key(), Wait{due});
    }
    return waits;
}

int CallFailures::prune() const {
    // The notes are looked for without the lock, so a reader (the window's
    // processing box) never waits for a long file's worth of look-ups.
    QJsonObject all;
    quint64 writes = 0;
    {
        std::lock_guard lock(callFailuresMutex());
        all = readFailures(m_file);
        writes = failureWrites;
    }
    QSet<QString> gone;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it)
        if (!QFileInfo::exists(it.key())) gone.insert(it.key());
    if (gone.isEmpty()) return 0;
    std::lock_guard lock(callFailuresMutex());
    // Written meanwhile: read again, so that nothing recorded since is lost.
    if (failureWrites != writes) all = readFailures(m_file);
    int dropped = 0;
    const QJsonObject kept = entriesKept(
        all, [&gone](const QString& note) { return !gone.contains(note) || QFileInfo::exists(note); }, dropped);
    if (dropped > 0) writeFailures(m_file, kept);
    return dropped;
}
