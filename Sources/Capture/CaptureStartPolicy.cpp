#include "CaptureStartPolicy.h"

#include "AudioServer.h"
#include "CaptureControlling.h"
#include "TapError.h"

#include <QLocale>

#include <cerrno>
#include <cmath>
#include <system_error>

namespace CaptureStartFailureKind {

QString rawValue(CaptureStartFailure kind) {
    return kind == CaptureStartFailure::audioServer ? QStringLiteral("audio-server") : QStringLiteral("other");
}

CaptureStartFailure classify(int status) {
    // libpulse: PA_ERR_CONNECTIONREFUSED 6, PA_ERR_TIMEOUT 8.
    constexpr int paConnectionRefused = 6;
    constexpr int paTimeout = 8;
    static_assert(paConnectionRefused == AudioServerError::connectionRefused);
    if (status == paConnectionRefused || status == paTimeout || status == ETIMEDOUT) return CaptureStartFailure::audioServer;
    return CaptureStartFailure::other;
}

CaptureStartFailure classify(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CaptureStartError&) {
        return CaptureStartFailure::audioServer;
    } catch (const TapError& tap) {
        return tap.kind() == TapError::Kind::audioServer ? classify(tap.status()) : CaptureStartFailure::other;
    } catch (const std::system_error& system) {
        // Only POSIX codes count; any other category is not the audio server's.
        if (system.code().category() == std::generic_category() || system.code().category() == std::system_category())
            return classify(static_cast<int>(static_cast<uint32_t>(system.code().value())));
        return CaptureStartFailure::other;
    } catch (...) {
        return CaptureStartFailure::other;
    }
    return CaptureStartFailure::other;
}

}  // namespace CaptureStartFailureKind

CaptureStartError::CaptureStartError(double seconds) : QuilloryError(describe(seconds)), m_seconds(seconds) {}

QString CaptureStartError::describe(double seconds) {
    return QStringLiteral("The audio server did not answer within ") +
           QString::number(AudioServerAlert::roundedSeconds(seconds)) + QStringLiteral(" s");
}

namespace CaptureStartPolicy {

bool mayBegin(bool pending, const std::optional<QDateTime>& hungSince, const QDateTime& now) {
    if (pending) return false;
    if (!hungSince) return true;
    return double(hungSince->msecsTo(now)) / 1000.0 >= hungGateSeconds;
}

AfterFailure afterFailure(CaptureStartFailure kind, int attempt, bool manual) {
    if (kind == CaptureStartFailure::audioServer) return {AfterFailure::Kind::flagAudioServer, 0};
    if (manual) return {AfterFailure::Kind::stop, 0};
    if (attempt >= maxAttempt) return {AfterFailure::Kind::giveUp, 0};
    return {AfterFailure::Kind::retry, retryAfterSeconds};
}

ResultAction afterStartResult(bool succeeded, bool sessionOpen, bool stillWanted) {
    const bool wanted = !sessionOpen && stillWanted;
    if (succeeded) return wanted ? ResultAction::adopt : ResultAction::release;
    return wanted ? ResultAction::retry : ResultAction::drop;
}

double notifyDelay(bool timedOut) { return timedOut ? 60 : 0; }

bool shouldNotify(const std::optional<QDateTime>& lastNotifiedAt, const QDateTime& now) {
    if (!lastNotifiedAt) return true;
    return double(lastNotifiedAt->msecsTo(now)) / 1000.0 >= notifyPacingSeconds;
}

}  // namespace CaptureStartPolicy

namespace AudioServerAlert {

qint64 roundedSeconds(double seconds) { return qint64(std::llround(seconds)); }

QString fixCommand(bool pipewire) { return CaptureControlling::audioServerFixCommand(pipewire); }

QString fixCommand() { return CaptureControlling::audioServerFixCommand(); }

QString notificationBody(double timeoutSeconds) {
    return QStringLiteral("The audio server did not answer for ") + QString::number(roundedSeconds(timeoutSeconds)) +
           QStringLiteral(" s, so this call is not being recorded. ") +
           QStringLiteral("If a permission prompt is open, answer it. Otherwise open a terminal and run: ") + fixCommand();
}

QString bannerHint(const std::optional<QDateTime>& since) {
    QString text = QStringLiteral("Calls are not being recorded");
    if (since) text += QStringLiteral(" since ") + QLocale().toString(since->toLocalTime().time(), QStringLiteral("HH:mm"));
    return text + QStringLiteral(". Run ") + fixCommand() + QStringLiteral(" in a terminal, then start again.");
}

}  // namespace AudioServerAlert
