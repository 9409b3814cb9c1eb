#pragma once

#include "MicUser.h"
#include "ProcessAudio.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QTimer;

// Decides from the outside when the owner is in a call: polls who records
// from a microphone, starts a call after `startPolls` busy polls in a row and
// ends it after `stopPolls` idle ones. After the owner stopped a recording
// mid-call it tells a new application joining (a re-arm) from the stopped
// ones reopening their microphone (an ignored join). It records nothing and
// only calls back, on the main thread, where it lives. The timer's polls ask
// on a worker thread, one at a time, unless what the audio server's
// connection already knows answers them, so a server that stops answering
// never holds up the main thread; a poll without an answer is unknown and
// changes nothing, neither starting nor ending a call.
// Asking the audio server itself, the timer rests while nothing can be a
// call: no call is on, and either the server's recording streams hold no
// possible user by what the server tells of them, or there is no server to
// ask. The server's next change to those streams (its first list, after a
// connection) starts it again with a poll at once. Other sources of users
// cannot say when they change, so the timer never rests on them.
class CallDetector {
public:
    struct Rearmed {
        MicUser user;
        QStringList stoppedWith;  // sorted
        bool operator==(const Rearmed&) const = default;
    };
    struct Ignored {
        QStringList joined;       // sorted
        QStringList stoppedWith;  // sorted
        bool operator==(const Ignored&) const = default;
    };
    using RearmEvent = std::variant<Rearmed, Ignored>;
    // Nothing when the question went unanswered. Called on a worker thread.
    using MicUsers = std::function<std::optional<std::vector<MicUser>>()>;

    // Without `micUsers` the detector asks the audio server, with `exclusions`.
    // `knownUsers`, on the main thread, answers a timer's poll at once when it
    // can without waiting (nothing: ask `micUsers` on the worker); without
    // `micUsers` it is what the audio server's connection already knows.
    CallDetector(double pollInterval, int startPolls, int stopPolls, ProcessAudio::Exclusions exclusions,
                 MicUsers micUsers = {}, MicUsers knownUsers = {});
    ~CallDetector();
    CallDetector(const CallDetector&) = delete;
    CallDetector& operator=(const CallDetector&) = delete;

    // The exclusions of the principal app: this program, speech and
    // dictation services, screen and audio recorders.
    static ProcessAudio::Exclusions defaultExclusions();

    std::function<void(const MicUser&)> onCallStart;
    std::function<void()> onCallEnd;
    std::function<void(const std::vector<MicUser>&)> onUsersChanged;
    std::function<void(const RearmEvent&)> onRearm;

    // (Re)starts polling; the first poll comes one interval later.
    void start();
    // Stops polling; the call state stays.
    void stop();
    // The owner stopped the recording while the call goes on.
    void userStopped();
    // One poll now, on this thread.
    void poll();
    // Applies one poll's answer (nothing: unanswered).
    void apply(const std::optional<std::vector<MicUser>>& users);
    // Whether a timer's poll is still waiting for its answer.
    bool pollInFlight() const { return m_inFlight; }
    // Polls that went unanswered in a row.
    int unansweredStreak() const { return m_unansweredStreak; }

    bool callActive() const { return m_callActive; }
    std::optional<MicUser> currentUser() const { return m_currentUser; }
    const std::vector<MicUser>& lastUsers() const { return m_lastUsers; }
    std::optional<QSet<QString>> stoppedWith() const { return m_stoppedWith; }
    // The timer runs: started, and not resting while nothing records.
    bool isPolling() const;
    double pollInterval() const { return m_pollInterval; }

private:
    struct Relay;
    void pollOnWorker();
    // Rests the timer after an idle poll when only a server change can make a call.
    void restIfNothingRecords(const std::vector<MicUser>& users);
    // Rests the timer after an unanswered poll while no server is connected.
    void restWhileNoServer();
    void wake();
    void noteIgnoredJoin(const std::vector<MicUser>& oldUsers, const std::vector<MicUser>& newUsers);
    void checkRearm(const std::vector<MicUser>& users);
    static QSet<QString> identities(const std::vector<MicUser>& users);
    static QStringList sorted(const QSet<QString>& set);

    MicUsers m_micUsers;
    MicUsers m_knownUsers;
    // The users come from the shared audio server, whose events can wake a
    // resting timer.
    bool m_fromServer = false;
    uint64_t m_subscription = 0;
    double m_pollInterval;
    int m_startPolls;
    int m_stopPolls;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<Relay> m_relay;
    bool m_inFlight = false;
    quint64 m_generation = 0;
    int m_unansweredStreak = 0;
    std::vector<MicUser> m_lastUsers;
    std::optional<QSet<QString>> m_stoppedWith;
    int m_rearmStreak = 0;
    int m_activeStreak = 0;
    int m_idleStreak = 0;
    bool m_callActive = false;
    std::optional<MicUser> m_currentUser;
};
