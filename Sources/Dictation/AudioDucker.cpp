#include "AudioDucker.h"

#include "DictationMicSelector.h"
#include "Settings.h"

bool AudioRoute::inputIsExternalWired() const {
    using DictationMicSelector::fourCC;
    return inputTransport == fourCC('u', 's', 'b', ' ') || inputTransport == fourCC('1', '3', '9', '4') ||
           inputTransport == fourCC('t', 'h', 'u', 'n');
}

std::optional<AudioRoute> AudioRoute::current(AudioServer& server) {
    const auto info = server.serverInfo();
    if (!info) return std::nullopt;
    AudioRoute route;
    if (const auto source = server.source(info->defaultSourceName))
        route.inputTransport = DictationMicSelector::transportOf(*source);
    return route;
}

AudioDucker::AudioDucker(std::shared_ptr<VolumeBackend> backend, std::function<std::optional<AudioRoute>()> probe,
                         std::function<bool()> isEnabled)
    : m_backend(std::move(backend)), m_probe(std::move(probe)), m_isEnabled(std::move(isEnabled)) {
    // Watched for the ducker's whole life, never under its lock: the
    // backend's thread may be waiting for that lock inside the callback.
    m_backend->watchNewStreams([this](uint32_t index) { lowerNew(index); });
}

AudioDucker::~AudioDucker() {
    m_backend->stopWatching();
    restoreNow();
}

AudioDucker& AudioDucker::shared() {
    static AudioDucker ducker(
        [] {
            PulseVolumeBackend::restoreLeftovers();
            return std::make_shared<PulseVolumeBackend>(AudioServer::shared(), PulseVolumeBackend::installedGuard());
        }(),
        [] { return AudioRoute::current(); }, &AudioDucker::preferenceEnabled);
    return ducker;
}

bool AudioDucker::preferenceEnabled() {
    return Settings::standard().boolean(QStringLiteral("duckAudioWhileRecording"), true);
}

void AudioDucker::begin(const QString& recordedSource) {
    std::lock_guard lock(m_lock);
    const int before = m_openSessions++;
    if (before != 0 || m_ducked || !m_isEnabled()) return;
    if (const auto route = m_probe(); route && !route->shouldDuck()) return;
    m_recordedSinks = m_backend->sinksFeeding(recordedSource);
    duckLocked();
}

void AudioDucker::end() {
    std::lock_guard lock(m_lock);
    if (m_openSessions < 1) return;
    if (--m_openSessions == 0) restoreLocked();
}

void AudioDucker::restoreNow() {
    std::lock_guard lock(m_lock);
    m_openSessions = 0;
    restoreLocked();
}

int AudioDucker::openSessions() const {
    std::lock_guard lock(m_lock);
    return m_openSessions;
}

bool AudioDucker::isDucked() const {
    std::lock_guard lock(m_lock);
    return m_ducked;
}

void AudioDucker::duckLocked() {
    m_ducked = true;
    m_saved.clear();
    std::map<uint32_t, VolumeBackend::Stream> lowered;
    for (const VolumeBackend::Stream& s : m_backend->streams())
        if (s.percent > duckedPercent && !m_recordedSinks.count(s.sink)) lowered[s.index] = s;
    // Saved before anything is lowered: a crash in between still restores.
    m_saved = lowered;
    m_backend->keepSaved(m_saved);
    for (const auto& [index, s] : lowered) m_backend->setVolume(s, duckedPercent);
}

void AudioDucker::lowerNew(uint32_t index) {
    std::lock_guard lock(m_lock);
    if (!m_ducked || m_saved.count(index)) return;
    for (const VolumeBackend::Stream& s : m_backend->streams()) {
        if (s.index != index || s.percent <= duckedPercent || m_recordedSinks.count(s.sink)) continue;
        m_saved[index] = s;
        m_backend->keepSaved(m_saved);
        m_backend->setVolume(s, duckedPercent);
    }
}

void AudioDucker::restoreLocked() {
    if (!m_ducked) return;
    m_ducked = false;
    for (const auto& [index, s] : m_saved) m_backend->setVolume(s, s.percent);
    m_saved.clear();
    m_backend->keepSaved(m_saved);
}
