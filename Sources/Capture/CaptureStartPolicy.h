#pragma once

#include "QuilloryError.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>

// What kind of failure a recording start met: the audio server not answering
// (or not running), or anything else. The raw value goes into journal rows.
enum class CaptureStartFailure { audioServer, other };

namespace CaptureStartFailureKind {
QString rawValue(CaptureStartFailure kind);
// Bounded-start time-outs, and audio-server errors whose code says the server
// refused the connection or timed out, are the audio server's.
CaptureStartFailure classify(const std::exception_ptr& error);
// libpulse's PA_ERR_CONNECTIONREFUSED and PA_ERR_TIMEOUT, and POSIX ETIMEDOUT.
CaptureStartFailure classify(int status);
}  // namespace CaptureStartFailureKind

// A recording start that ran past its deadline.
class CaptureStartError : public QuilloryError {
public:
    explicit CaptureStartError(double seconds);
    double seconds() const { return m_seconds; }
    bool operator==(const CaptureStartError& other) const { return m_seconds == other.m_seconds; }
    static QString describe(double seconds);

private:
    double m_seconds;
};

// The pure decisions of the start road: may a start begin, what to do after a
// failure or with a result, and how often to tell the owner about a hung
// audio server. All state is the caller's and passed in.
namespace CaptureStartPolicy {

struct AfterFailure {
    enum class Kind { flagAudioServer, stop, giveUp, retry };
    Kind kind = Kind::stop;
    double after = 0;  // retry only
    bool operator==(const AfterFailure&) const = default;
};

enum class ResultAction { adopt, release, retry, drop };

inline constexpr double hungGateSeconds = 900;
inline constexpr double notifyPacingSeconds = 1800;
inline constexpr int maxAttempt = 20;
inline constexpr double retryAfterSeconds = 3;

bool mayBegin(bool pending, const std::optional<QDateTime>& hungSince, const QDateTime& now);
AfterFailure afterFailure(CaptureStartFailure kind, int attempt, bool manual);
ResultAction afterStartResult(bool succeeded, bool sessionOpen, bool stillWanted);
double notifyDelay(bool timedOut);
bool shouldNotify(const std::optional<QDateTime>& lastNotifiedAt, const QDateTime& now);

}  // namespace CaptureStartPolicy

// The owner-facing texts about a hung audio server.
namespace AudioServerAlert {
// The command that restarts the audio server of this session.
QString fixCommand();
QString fixCommand(bool pipewire);
QString notificationBody(double timeoutSeconds);
QString bannerHint(const std::optional<QDateTime>& since);
// Whole seconds, halves away from zero.
qint64 roundedSeconds(double seconds);
}  // namespace AudioServerAlert
