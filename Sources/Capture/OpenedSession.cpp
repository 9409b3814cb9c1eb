#include "OpenedSession.h"

#include "AudioDeviceInfo.h"
#include "Settings.h"

#include <QElapsedTimer>

namespace {

class LiveCaptureRecording final : public CaptureRecording {
public:
    LiveCaptureRecording(const QString& label, MicCapturePath path) : m_session(label, path) {}

    QDateTime startedAt() const override { return m_session.startedAt(); }
    void relabel(const QString& label) override { m_session.relabel(label); }
    std::optional<SessionResult> finish(const QString& root, double discardBelow, double trimTailSeconds,
                                        bool requireMicSpeech) override {
        return m_session.finish(root, discardBelow, trimTailSeconds, std::nullopt, true, requireMicSpeech);
    }
    qint64 captureBytes() const override { return m_session.captureBytes(); }
    qint64 micBytes() const override { return m_session.micBytes(); }
    qint64 systemBytes() const override { return m_session.systemBytes(); }
    bool micChannelCarriedSignal() const override { return m_session.micChannelCarriedSignal(); }
    bool systemChannelCarriedSignal() const override { return m_session.systemChannelCarriedSignal(); }
    std::optional<SpeechActivityReading> micSpeechActivity() const override { return m_session.micSpeechActivity(); }
    std::optional<SpeechActivityReading> systemSpeechActivity() const override {
        return m_session.systemSpeechActivity();
    }
    std::optional<QString> micTapFormat() const { return m_session.micTapFormat(); }

private:
    RecordingSession m_session;
};

}  // namespace

OpenedSession OpenedSession::open(const QString& label) {
    QElapsedTimer uptime;
    uptime.start();
    const MicCapturePath path = MicCapturePaths::current(Settings::standard());
    auto live = std::make_shared<LiveCaptureRecording>(label, path);
    const AudioDeviceInfo::Defaults defaults = AudioDeviceInfo::currentDefaults();
    OpenedSession opened;
    opened.deviceFields = AudioDeviceInfo::startFields(defaults.input, defaults.output, live->micTapFormat(),
                                                       MicCapturePaths::rawValue(path), AudioDeviceInfo::buildNumber());
    opened.session = std::move(live);
    opened.startSeconds = double(uptime.nsecsElapsed()) / 1e9;
    return opened;
}
