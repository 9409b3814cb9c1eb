#include "CallFailures.h"

#include "AIEngineError.h"
#include "AtomicFile.h"
#include "JsonWriter.h"
#include "QuilloryConfig.h"
#include "SpeechServerConfig.h"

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

const QString kSpeechSetup = QStringLiteral("speechSetup");

}  // namespace

CallFailures::Cause CallFailures::causeOf(const std::exception& error, bool analysis) {
    if (!analysis && SpeechServerConfig::isNoServer(error)) return Cause::NoSpeechServer;
    const auto* engine = dynamic_cast<const AIEngineError*>(&error);
    if (analysis && engine && engine->kind() == AIEngineError::Kind::NotConfigured) return Cause::NoAnalysisEngine;
    return Cause::Other;
}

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

void CallFailures::record(const QString& notePath, Cause cause, Stage stage) const {
    QJsonObject entry{{QStringLiteral("cause"), causeName(cause)}};
    if (stage == Stage::Transcription) entry.insert(kSpeechSetup, SpeechServerConfig::setupDigest(m_settings));
    std::lock_guard lock(callFailuresMutex());
    QJsonObject all = readFailures(m_file);
    dropGoneNotes(all);
    all.insert(notePath, entry);
    writeFailures(m_file, all);
}

void CallFailures::clear(const QString& notePath) const {
    std::lock_guard lock(callFailuresMutex());
    QJsonObject all = readFailures(m_file);
    if (!all.contains(notePath)) return;
    all.remove(notePath);
    dropGoneNotes(all);
    writeFailures(m_file, all);
}

std::optional<CallFailures::Cause> CallFailures::cause(const QString& notePath) const {
    QJsonObject all;
    {
        std::lock_guard lock(callFailuresMutex());
        all = readFailures(m_file);
    }
    if (!all.contains(notePath)) return std::nullopt;
    const QString name = all.value(notePath).toObject().value(QStringLiteral("cause")).toString();
    for (Cause cause : {Cause::NoSpeechServer, Cause::NoAnalysisEngine})
        if (name == causeName(cause)) return cause;
    return Cause::Other;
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
