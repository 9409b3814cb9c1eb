#include "CaptureController.h"

#include "LaunchMode.h"

// Nothing here starts a recording: the fields are set as a recording would
// set them, and in a deep-link run no capture service runs to change them.
void CaptureController::simulateBannerIfRequested(const QStringList& arguments) {
    if (!LaunchMode::isDeepLink(arguments)) return;
    const qsizetype at = arguments.indexOf(QStringLiteral("-showBanner"));
    if (at < 0 || at + 1 >= arguments.size()) return;
    const QString kind = arguments.at(at + 1);
    const QDateTime moment = now();
    m_bannerSimulated = true;

    if (kind == QStringLiteral("audioStuck")) {
        m_audioServerStuck = true;
        publish();
        m_audioServerStuckSince = moment.addSecs(-240);
        publish();
        return;
    }
    m_recordingLabel = QStringLiteral("Call WhatsApp");
    publish();
    m_recordingStartedAt = moment.addSecs(-660);
    publish();
    if (kind == QStringLiteral("stalled")) {
        m_captureStalled = true;
    } else if (kind == QStringLiteral("systemSilent")) {
        m_systemChannelSilent = true;
    } else if (kind == QStringLiteral("stillRecording")) {
        m_silencePrompt = SilencePrompt{moment.addSecs(-960), moment.addSecs(240)};
    }
    publish();
}

bool CaptureController::clearSimulatedBanner() {
    if (!m_bannerSimulated || m_session) return false;
    m_bannerSimulated = false;
    m_recordingLabel.reset();
    m_recordingStartedAt.reset();
    m_captureStalled = false;
    m_systemChannelSilent = false;
    m_silencePrompt.reset();
    publish();
    return true;
}
