#include "CallDetector.h"

#include "CallerApps.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

// The way back from a worker's poll: set to null when the detector goes, and
// read only on the main thread, where the detector lives and the answer lands.
struct CallDetector::Relay {
    CallDetector* owner = nullptr;
    // Read on the server's event thread: only a resting detector is woken.
    std::atomic<bool> resting{false};
};

CallDetector::CallDetector(double pollInterval, int startPolls, int stopPolls, ProcessAudio::Exclusions exclusions,
                           MicUsers micUsers, MicUsers knownUsers)
    : m_micUsers(std::move(micUsers)), m_knownUsers(std::move(knownUsers)), m_pollInterval(pollInterval), m_startPolls(startPolls),
      m_stopPolls(stopPolls), m_relay(std::make_shared<Relay>()) {
    if (!m_micUsers) {
        m_fromServer = !m_knownUsers;
        m_micUsers = [exclusions] { return ProcessAudio::answeredProcessesUsingMic(exclusions); };
        if (!m_knownUsers)
            m_knownUsers = [exclusions = std::move(exclusions)] { return ProcessAudio::knownProcessesUsingMic(exclusions); };
    }
    m_relay->owner = this;
}

CallDetector::~CallDetector() {
    if (m_subscription) AudioServer::shared().unsubscribe(m_subscription);
    m_relay->owner = nullptr;
}

ProcessAudio::Exclusions CallDetector::defaultExclusions() {
    ProcessAudio::Exclusions e;
    e.bundlePrefixes = {
        QStringLiteral("com.quillory"),
        QStringLiteral("com.zembrik.quillory"),
        QStringLiteral("com.zembrik.murmlet"),
        QStringLiteral("com.apple.CoreSpeech"),
        QStringLiteral("com.apple.corespeech"),
        QStringLiteral("com.apple.siri"),
        QStringLiteral("com.apple.Siri"),
        QStringLiteral("com.apple.assistant"),
        QStringLiteral("com.apple.DictationIM"),
        QStringLiteral("com.apple.controlcenter"),
        QStringLiteral("com.apple.VoiceMemos"),
        QStringLiteral("com.apple.Sound-Settings"),
        QStringLiteral("com.obsproject.obs-studio"),
        QStringLiteral("com.apple.replayd"),
        // The same kinds of program on Linux desktops, by their Flatpak ids.
        QStringLiteral("com.obsproject.Studio"),
        QStringLiteral("org.gnome.SoundRecorder"),
        QStringLiteral("io.github.seadve.Kooha"),
        QStringLiteral("com.github.SeaDve.Kooha"),
        QStringLiteral("org.audacityteam.Audacity"),
        QStringLiteral("org.pulseaudio.pavucontrol"),
        QStringLiteral("org.gnome.Settings"),
    };
    e.executables = {
        QStringLiteral("obs"),
        QStringLiteral("gnome-sound-recorder"),
        QStringLiteral("kooha"),
        QStringLiteral("simplescreenrecorder"),
        QStringLiteral("audacity"),
        QStringLiteral("nerd-dictation"),
        QStringLiteral("numen"),
        QStringLiteral("speech-dispatcher"),
        QStringLiteral("pavucontrol"),
    };
    e.ownWords = {QStringLiteral("quillary"), QStringLiteral("quillory"), QStringLiteral("murmlet")};
    return e;
}

void CallDetector::start() {
    stop();
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(std::max(1, int(std::lround(m_pollInterval * 1000))));
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { pollOnWorker(); });
    m_timer->start();
    if (m_fromServer && !m_subscription) {
        m_subscription = AudioServer::shared().subscribe([relay = m_relay](const AudioServerEvent& event) {
            if (event.kind != AudioServerEvent::Kind::RecordingStreamsChanged || !relay->resting) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [relay] {
                    if (CallDetector* self = relay->owner) self->wake();
                },
                Qt::QueuedConnection);
        });
    }
}

void CallDetector::stop() {
    m_timer.reset();
    m_relay->resting = false;
    // An answer still on its way belongs to the polling that ended.
    ++m_generation;
    m_inFlight = false;
    m_rearmStreak = 0;
    m_activeStreak = 0;
    m_idleStreak = 0;
}

bool CallDetector::isPolling() const { return m_timer && m_timer->isActive(); }

void CallDetector::userStopped() {
    if (!m_callActive) return;
    m_stoppedWith = identities(m_lastUsers);
    m_rearmStreak = 0;
}

void CallDetector::pollOnWorker() {
    // A poll still waiting is not joined by another: they would only queue up
    // behind a server that does not answer.
    if (m_inFlight) return;
    // An idle program wakes once a poll, not three times, when no waiting is needed.
    if (m_knownUsers) {
        if (const std::optional<std::vector<MicUser>> users = m_knownUsers()) {
            apply(users);
            return;
        }
    }
    m_inFlight = true;
    const quint64 generation = m_generation;
    QThreadPool::globalInstance()->start([ask = m_micUsers, relay = m_relay, generation] {
        std::optional<std::vector<MicUser>> users = ask();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [relay, generation, users = std::move(users)] {
                CallDetector* self = relay->owner;
                if (!self || generation != self->m_generation) return;
                self->m_inFlight = false;
                self->apply(users);
            },
            Qt::QueuedConnection);
    });
}

void CallDetector::poll() { apply(m_micUsers()); }

void CallDetector::restIfNothingRecords(const std::vector<MicUser>& users) {
    if (!m_fromServer || m_callActive || !users.empty() || !isPolling()) return;
    // Listening before looking: a change after the look wakes the timer again.
    m_relay->resting = true;
    // Only streams the server's events tell all about: one whose user is
    // judged by reading its process may change without a word from the server.
    const std::optional<std::vector<MicUser>> known = m_knownUsers();
    if (!known || !known->empty()) {
        m_relay->resting = false;
        return;
    }
    m_timer->stop();
}

void CallDetector::restWhileNoServer() {
    if (!m_fromServer || m_callActive || !isPolling()) return;
    // Listening before looking, as above: the connection's first list of
    // streams comes after it counts as connected, and wakes the timer.
    m_relay->resting = true;
    if (AudioServer::shared().isConnected()) {
        m_relay->resting = false;
        return;
    }
    m_timer->stop();
}

void CallDetector::wake() {
    // Resting is a started detector whose timer stands.
    if (!m_timer || m_timer->isActive()) return;
    m_relay->resting = false;
    m_timer->start();
    pollOnWorker();
}

void CallDetector::apply(const std::optional<std::vector<MicUser>>& answer) {
    if (!answer) {
        ++m_unansweredStreak;
        restWhileNoServer();
        return;
    }
    m_unansweredStreak = 0;
    const std::vector<MicUser>& users = *answer;
    if (users != m_lastUsers) {
        const std::vector<MicUser> old = std::move(m_lastUsers);
        m_lastUsers = users;
        if (onUsersChanged) onUsersChanged(users);
        noteIgnoredJoin(old, users);
    }
    const std::optional<MicUser> best = CallerApps::best(users);
    if (!best) {
        ++m_idleStreak;
        m_activeStreak = 0;
        m_rearmStreak = 0;
        if (m_callActive && m_idleStreak >= m_stopPolls) {
            m_callActive = false;
            m_currentUser.reset();
            m_stoppedWith.reset();
            if (onCallEnd) onCallEnd();
        }
        restIfNothingRecords(users);
        return;
    }
    ++m_activeStreak;
    m_idleStreak = 0;
    if (!m_callActive) {
        if (m_activeStreak >= m_startPolls) {
            m_callActive = true;
            m_currentUser = best;
            if (onCallStart) onCallStart(*best);
        }
        return;
    }
    checkRearm(users);
}

void CallDetector::noteIgnoredJoin(const std::vector<MicUser>& oldUsers, const std::vector<MicUser>& newUsers) {
    if (!m_stoppedWith) return;
    const QSet<QString> joined = identities(newUsers) - identities(oldUsers);
    if (joined.isEmpty()) return;
    for (const QString& id : joined)
        if (!m_stoppedWith->contains(id)) return;
    if (onRearm) onRearm(Ignored{sorted(joined), sorted(*m_stoppedWith)});
}

void CallDetector::checkRearm(const std::vector<MicUser>& users) {
    if (!m_stoppedWith) return;
    std::vector<MicUser> fresh;
    for (const MicUser& user : users)
        if (!m_stoppedWith->contains(user.identity())) fresh.push_back(user);
    const std::optional<MicUser> best = CallerApps::best(fresh);
    if (!best) {
        m_rearmStreak = 0;
        return;
    }
    if (++m_rearmStreak < m_startPolls) return;
    const QSet<QString> stopped = *m_stoppedWith;
    m_stoppedWith.reset();
    m_rearmStreak = 0;
    m_currentUser = best;
    if (onRearm) onRearm(Rearmed{*best, sorted(stopped)});
}

QSet<QString> CallDetector::identities(const std::vector<MicUser>& users) {
    QSet<QString> set;
    for (const MicUser& user : users) set.insert(user.identity());
    return set;
}

QStringList CallDetector::sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}
