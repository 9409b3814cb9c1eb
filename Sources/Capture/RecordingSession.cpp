#include "RecordingSession.h"

#include "AtomicFile.h"
#include "CallNoteWriter.h"
#include "CaptureJournal.h"
#include "Completeness.h"
#include "ContextIndexer.h"
#include "DateFormat.h"
#include "Log.h"
#include "Owner.h"
#include "QuilloryPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <limits>

namespace {

const QString kMicFile = QStringLiteral("mic.caf");
const QString kSystemFile = QStringLiteral("system.caf");
const QString kMixedFile = QStringLiteral("mixed.m4a");

class SessionFileError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Whole seconds toward zero, as the journal rows carry them; a length too
// large for a whole number (the "always discard" minimum) is null.
QJsonValue wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9e15) return QJsonValue(QJsonValue::Null);
    return QJsonValue(qint64(std::trunc(seconds)));
}

void moveFile(const QString& from, const QString& to) {
    QFile file(from);
    if (!file.rename(to))
        throw SessionFileError(QStringLiteral("could not move %1 to %2: %3").arg(from, to, file.errorString()));
}

void makeFolder(const QString& path) {
    if (!AtomicFile::makeFolders(path) || !QFileInfo(path).isDir())
        throw SessionFileError(QStringLiteral("could not create the folder %1").arg(path));
}

bool anyCaptureLeft(const QString& folder) {
    for (const QString& name : {kMicFile, kSystemFile, kMixedFile})
        if (QFileInfo::exists(QDir(folder).filePath(name))) return true;
    return false;
}

}  // namespace

RecordingSession::RecordingSession(const QString& label, MicCapturePath micPath)
    : m_label(label), m_micPath(micPath) {
    m_tap = std::make_unique<SystemAudioTap>();
    m_deviceWatch = CaptureDeviceWatch::make();
    m_startedAt = QDateTime::currentDateTimeUtc();
    m_mic = MicCapturePaths::makeRecorder(micPath);
    m_tempDir = QDir(QDir::tempPath()).filePath(QStringLiteral("quillory-") +
                                                 QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    makeFolder(m_tempDir);
    // The system output first, so the microphone never runs without it.
    try {
        m_tap->start(sysURL());
    } catch (...) {
        QDir(m_tempDir).removeRecursively();
        throw;
    }
    try {
        m_mic->start(micURL());
    } catch (...) {
        m_tap->stop();
        QDir(m_tempDir).removeRecursively();
        throw;
    }
    m_deviceWatch->start();
}

RecordingSession::~RecordingSession() {
    // Dropped without being finished: stop writing, but leave the channel
    // files where they are.
    if (m_finished) return;
    m_tap->stop();
    m_mic->stop();
    m_deviceWatch->stop();
}

QString RecordingSession::micURL() const { return QDir(m_tempDir).filePath(kMicFile); }
QString RecordingSession::sysURL() const { return QDir(m_tempDir).filePath(kSystemFile); }

QString RecordingSession::label() const {
    std::lock_guard lock(m_labelLock);
    return m_label;
}

void RecordingSession::relabel(const QString& label) {
    std::lock_guard lock(m_labelLock);
    m_label = label;
}

bool RecordingSession::micChannelCarriedSignal() const { return m_mic->everCarriedSignal(); }
bool RecordingSession::systemChannelCarriedSignal() const { return m_tap->everCarriedSignal(); }
std::optional<SpeechActivityReading> RecordingSession::micSpeechActivity() const { return m_mic->speechActivity(); }
std::optional<SpeechActivityReading> RecordingSession::systemSpeechActivity() const { return m_tap->speechActivity(); }
std::optional<QString> RecordingSession::micTapFormat() const { return m_mic->tapFormatDescription(); }
qint64 RecordingSession::captureBytes() const { return bytes({micURL(), sysURL()}); }
qint64 RecordingSession::micBytes() const { return bytes({micURL()}); }
qint64 RecordingSession::systemBytes() const { return bytes({sysURL()}); }

qint64 RecordingSession::bytes(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.exists() && info.isFile()) total += info.size();
    }
    return total;
}

QJsonObject RecordingSession::writersJournalRow(const QString& label, double wallSeconds,
                                                const std::vector<CaptureWriterStats>& stats,
                                                const std::optional<CaptureDeviceTotals>& devices) {
    QJsonObject row{{QStringLiteral("label"), label},
                    {QStringLiteral("wallSeconds"), qint64(std::round(wallSeconds))}};
    if (devices) {
        const QJsonObject fields = devices->journalFields();
        for (auto it = fields.begin(); it != fields.end(); ++it) row.insert(it.key(), it.value());
    }
    for (const CaptureWriterStats& s : stats) {
        row.insert(s.channel + QStringLiteral("Frames"), qint64(s.frames));
        row.insert(s.channel + QStringLiteral("Dropped"), s.dropped);
        row.insert(s.channel + QStringLiteral("Converted"), s.didConvert);
        if (s.fileRate && *s.fileRate > 0) {
            row.insert(s.channel + QStringLiteral("Rate"), qint64(std::round(*s.fileRate)));
            const double gap = wallSeconds - double(s.frames) / *s.fileRate;
            row.insert(s.channel + QStringLiteral("GapSeconds"), std::round(gap * 10) / 10);
        }
    }
    return row;
}

std::optional<double> RecordingSession::capturedSeconds(const QStringList& channels) {
    std::optional<double> longest;
    for (const QString& channel : channels)
        if (const auto seconds = Completeness::audioSeconds(channel)) longest = std::max(longest.value_or(0), *seconds);
    return longest;
}

QString RecordingSession::defaultRescueRoot() { return QDir(QuilloryConfigDir::path()).filePath(QStringLiteral("rescue")); }

std::optional<QString> RecordingSession::rescueCaptures(const QString& from, const QString& /*label*/,
                                                        const std::optional<QString>& rescueRoot) {
    QStringList kept;
    for (const QString& name : {kMicFile, kSystemFile, kMixedFile})
        if (QFileInfo::exists(QDir(from).filePath(name))) kept << name;
    if (kept.isEmpty()) return std::nullopt;
    const QDir root(rescueRoot.value_or(defaultRescueRoot()));
    const QString stamp = FixedDate::format(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd_HHmmss"));
    // Two rescues in one second get folders of their own.
    QString destination = root.filePath(stamp);
    for (int n = 2; QFileInfo::exists(destination); ++n) destination = root.filePath(stamp + QStringLiteral("-%1").arg(n));
    try {
        makeFolder(destination);
        for (const QString& name : kept) moveFile(QDir(from).filePath(name), QDir(destination).filePath(name));
    } catch (const QuilloryError& e) {
        Log::line(QStringLiteral("rescue failed: %1").arg(e.sentence()));
        return std::nullopt;
    }
    return destination;
}

void RecordingSession::journalFinishError(const QString& label, double duration, const QString& error) {
    const std::optional<QString> rescued = rescueCaptures(m_tempDir, label);
    QJsonObject row{{QStringLiteral("label"), label},
                    {QStringLiteral("duration"), wholeSeconds(duration)},
                    {QStringLiteral("error"), error}};
    if (rescued) {
        row.insert(QStringLiteral("rescued"), *rescued);
    } else if (anyCaptureLeft(m_tempDir)) {
        // The rescue failed: the temporary folder stays, and the row says where.
        row.insert(QStringLiteral("rescued"), QStringLiteral("rescue failed"));
        row.insert(QStringLiteral("kept"), m_tempDir);
    } else {
        row.insert(QStringLiteral("rescued"), QStringLiteral("nothing to rescue"));
    }
    CaptureJournal::append(QStringLiteral("finish-error"), row);
}

std::optional<SessionResult> RecordingSession::finish(const QString& root, double discardBelow, double trimTailSeconds,
                                                      const std::optional<QString>& overrideOutput, bool writeNote,
                                                      bool requireMicSpeech) {
    if (m_finished) throw SessionFileError(QStringLiteral("this recording was already finished"));
    m_finished = true;
    m_tap->stop();
    m_mic->stop();
    m_deviceWatch->stop();

    const double wallSeconds = double(m_startedAt.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    std::vector<CaptureWriterStats> stats;
    if (auto s = m_mic->lastWriterStats()) stats.push_back(*s);
    if (auto s = m_tap->lastWriterStats()) stats.push_back(*s);
    const QString label = this->label();
    CaptureJournal::append(QStringLiteral("capture-writers"),
                           writersJournalRow(label, wallSeconds, stats, m_deviceWatch->totals()));

    // Every way out removes the temporary folder, unless it is all that is
    // left of a recording whose rescue failed.
    bool keepTempDir = false;
    struct Cleanup {
        const QString& dir;
        const bool& keep;
        ~Cleanup() {
            if (!keep) QDir(dir).removeRecursively();
        }
    } cleanup{m_tempDir, keepTempDir};

    const double duration = std::max(0.0, wallSeconds - trimTailSeconds);
    if (duration < discardBelow) {
        CaptureJournal::append(QStringLiteral("discard-short"), {{QStringLiteral("label"), label},
                                                                  {QStringLiteral("duration"), wholeSeconds(duration)},
                                                                  {QStringLiteral("minimum"), wholeSeconds(discardBelow)}});
        return std::nullopt;
    }
    if (requireMicSpeech) {
        const std::optional<double> rms = channelRMS(micURL());
        if (rms && *rms < -45) {
            Log::line(QString::asprintf("discarded captured audio, mic silent throughout (RMS %.1f dB)", *rms));
            // Minus infinity has no JSON number: the journal writes it as null.
            CaptureJournal::append(QStringLiteral("discard-silent"), {{QStringLiteral("label"), label},
                                                                       {QStringLiteral("duration"), wholeSeconds(duration)},
                                                                       {QStringLiteral("micRMSdB"), *rms}});
            return std::nullopt;
        }
    }

    const CallNoteWriter::Names names = CallNoteWriter::names(m_startedAt, label);
    const QString mixed = QDir(m_tempDir).filePath(kMixedFile);
    QString audioPath;
    QString notePath;
    try {
        mix(micURL(), sysURL(), mixed, trimTailSeconds > 0 ? std::optional(duration) : std::nullopt);
        if (overrideOutput) {
            QFile::remove(*overrideOutput);
            moveFile(mixed, *overrideOutput);
            return SessionResult{QFileInfo(*overrideOutput).absoluteFilePath(), QString(), duration};
        }
        const QString audioDir = QuilloryPaths::audioDir();
        makeFolder(audioDir);
        audioPath = QDir(audioDir).filePath(names.audioFile);
        const std::optional<double> captured = capturedSeconds({micURL(), sysURL()});
        moveFile(mixed, audioPath);
        const double audioSeconds =
            captured ? std::min(*captured, duration) : Completeness::audioSeconds(audioPath).value_or(duration);
        if (Completeness::captureTruncated(duration, audioSeconds)) {
            Log::line(QString::asprintf("capture truncated, %.0fs of call produced %.0fs of audio", duration,
                                        audioSeconds));
            CaptureJournal::append(QStringLiteral("capture-truncated"),
                                   {{QStringLiteral("label"), label},
                                    {QStringLiteral("audio"), names.audioFile},
                                    {QStringLiteral("callSeconds"), wholeSeconds(duration)},
                                    {QStringLiteral("audioSeconds"), wholeSeconds(audioSeconds)}});
        }
        if (writeNote) {
            const QString calls = QDir(root).filePath(QStringLiteral("Calls"));
            makeFolder(calls);
            notePath = CallNoteWriter::writeNew(
                calls, names.noteFile,
                CallNoteWriter::stubNote(m_startedAt, audioSeconds, label, names.audioFile, audioPath, duration));
        }
    } catch (const std::exception& e) {
        journalFinishError(label, duration, QString::fromUtf8(e.what()));
        keepTempDir = anyCaptureLeft(m_tempDir);
        throw;
    } catch (...) {
        journalFinishError(label, duration, QStringLiteral("unknown error"));
        keepTempDir = anyCaptureLeft(m_tempDir);
        throw;
    }

    try {
        ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
    } catch (...) {
    }
    CaptureJournal::append(QStringLiteral("filed"), {{QStringLiteral("label"), label},
                                                     {QStringLiteral("duration"), wholeSeconds(duration)},
                                                     {QStringLiteral("audio"), names.audioFile}});
    return SessionResult{names.audioFile, notePath, duration};
}
