#pragma once

#include "AsyncAudioFileWriter.h"
#include "CaptureDeviceWatch.h"
#include "MicCapturePath.h"
#include "MicCapturing.h"
#include "QuilloryError.h"
#include "SystemAudioTap.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What filing a recording gives back.
struct SessionResult {
    QString audioRelativePath;  // the file's name in the recordings folder (or the override's full path)
    QString notePath;           // empty when no note was written
    double duration = 0;        // the recording's length after the tail trim
    bool operator==(const SessionResult&) const = default;
};

// One call's recording, from its start until it is filed or thrown away: a
// temporary folder with the two channel files, the system-output capture and
// the microphone recorder that write them, and the device watch. Finishing
// mixes the channels into one audio file, moves it into the recordings folder
// and writes the call note; whatever fails on that road leaves the channel
// files in the rescue folder, so no recording is lost silently.
class RecordingSession {
public:
    // An error of mixing or measuring with ffmpeg, in the domain "Quillory".
    class MixError : public QuilloryError {
    public:
        MixError(int code, const QString& sentence) : QuilloryError(sentence), m_code(code) {}
        int code() const { return m_code; }
        static constexpr int ffmpegMissing = 2;
        static constexpr int noAudio = 3;
        static constexpr int notStarted = -1;
        static constexpr int timedOut = 124;

    private:
        int m_code;
    };

    // Starts the system-output capture, then the microphone, then the device
    // watch. Throws the first error; a failed open leaves nothing behind.
    RecordingSession(const QString& label, MicCapturePath micPath);
    ~RecordingSession();
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    QDateTime startedAt() const { return m_startedAt; }
    QString label() const;
    void relabel(const QString& label);
    MicCapturePath micPath() const { return m_micPath; }
    QString tempDir() const { return m_tempDir; }

    // Called once. Absent when the recording was discarded (too short, or
    // no speech on the microphone when speech is required). Throws when
    // mixing, moving or writing the note failed, after rescuing the files.
    std::optional<SessionResult> finish(const QString& root, double discardBelow, double trimTailSeconds,
                                        const std::optional<QString>& overrideOutput, bool writeNote,
                                        bool requireMicSpeech);

    bool micChannelCarriedSignal() const;
    bool systemChannelCarriedSignal() const;
    std::optional<SpeechActivityReading> micSpeechActivity() const;
    std::optional<SpeechActivityReading> systemSpeechActivity() const;
    std::optional<QString> micTapFormat() const;
    qint64 captureBytes() const;
    qint64 micBytes() const;
    qint64 systemBytes() const;

    // Moves whichever of "mic.caf", "system.caf" and "mixed.m4a" exist into a
    // new folder of the rescue root named by the local time. Absent when there
    // was nothing to move or the move failed (then the files not moved stay).
    static std::optional<QString> rescueCaptures(const QString& from, const QString& label,
                                                 const std::optional<QString>& rescueRoot = std::nullopt);
    static QString defaultRescueRoot();
    // The audio the channel files themselves hold (the longer of them);
    // what truncation is judged by, since the mix is padded to the call's length.
    static std::optional<double> capturedSeconds(const QStringList& channels);
    static qint64 bytes(const QStringList& paths);
    static QJsonObject writersJournalRow(const QString& label, double wallSeconds,
                                         const std::vector<CaptureWriterStats>& stats,
                                         const std::optional<CaptureDeviceTotals>& devices);

    // Channel mixing through the ffmpeg tool: the microphone on the left and
    // the system output on the right, each mono and loudness-normalised.
    static void mix(const QString& mic, const QString& system, const QString& into,
                    std::optional<double> limitSeconds);
    // The arguments of that mix, for files whose lengths are known (`lengths`
    // holds the measured seconds of the files that exist, absent when unknown).
    struct MixPlan {
        QStringList arguments;
        double expectedSeconds = 0;  // what the tool has to process, for its time limit
    };
    static MixPlan mixPlan(const std::optional<QString>& mic, const std::optional<QString>& system,
                           const QString& into, std::optional<double> limitSeconds,
                           std::optional<double> micSeconds, std::optional<double> systemSeconds);
    // The overall RMS level of a file in dB (minus infinity for digital
    // silence); absent when it cannot be measured.
    static std::optional<double> channelRMS(const QString& path);
    static std::optional<double> parseOverallRMS(const QString& text);
    // How long ffmpeg may take over this much audio.
    static std::chrono::milliseconds toolTimeLimit(double audioSeconds);

    static const QString& loudnessFilter();
    // "ffmpeg" next to the program: <prefix>/libexec/quillory/ffmpeg.
    static QString bundledFFmpegPath();
    static std::optional<QString> resolveFFmpeg(const QString& bundled, const QStringList& fallbacks,
                                                const std::function<bool(const QString&)>& exists = {});
    // The tool to run: the "ffmpegPath" setting when it names a program,
    // else the bundled one, else the first on PATH.
    static std::optional<QString> ffmpegPath();
    static QString ffmpegMissingMessage();

private:
    QString micURL() const;
    QString sysURL() const;
    void journalFinishError(const QString& label, double duration, const QString& error);

    QDateTime m_startedAt;
    mutable std::mutex m_labelLock;
    QString m_label;
    std::unique_ptr<SystemAudioTap> m_tap;
    MicCapturePath m_micPath;
    std::shared_ptr<MicCapturing> m_mic;
    std::shared_ptr<CaptureDeviceWatch> m_deviceWatch;
    QString m_tempDir;
    bool m_finished = false;
};
