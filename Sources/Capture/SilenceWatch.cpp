#include "SilenceWatch.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

SilenceWatch::SilenceWatch(const QDateTime& startedAt, bool manual, Policy policy)
    : m_manual(manual), m_policy(policy), m_silentSince(startedAt) {}

double SilenceWatch::seconds(const QDateTime& from, const QDateTime& to) { return double(from.msecsTo(to)) / 1000.0; }

int SilenceWatch::roundedSeconds(const QDateTime& from, const QDateTime& to) {
    return int(std::lround(seconds(from, to)));
}

SilenceWatch::Hearing SilenceWatch::hearing(const std::optional<SpeechActivityReading>& reading,
                                            const SpeechActivityReading& last) {
    if (!reading || !(reading->audioSeconds > last.audioSeconds)) return Hearing::blind;
    if (reading->speechBursts > last.speechBursts) return Hearing::speech;
    return Hearing::silence;
}

std::optional<SilenceWatch::Transition> SilenceWatch::observe(const QDateTime& now,
                                                              const std::optional<SpeechActivityReading>& mic,
                                                              const std::optional<SpeechActivityReading>& system) {
    if (m_phase.kind == Phase::Kind::stopped) return std::nullopt;
    const Hearing micHearing = hearing(mic, m_lastMic);
    const Hearing systemHearing = hearing(system, m_lastSystem);
    if (mic) m_lastMic = *mic;
    if (system) m_lastSystem = *system;

    const bool speech = micHearing == Hearing::speech || systemHearing == Hearing::speech;
    const bool blind = micHearing == Hearing::blind || systemHearing == Hearing::blind;
    if (speech || blind) {
        const int silent = roundedSeconds(m_silentSince, now);
        m_silentSince = now;
        if (m_phase.kind == Phase::Kind::prompted) {
            m_phase = Phase{};
            return Transition{Transition::Kind::cleared, silent, !speech};
        }
        return std::nullopt;
    }

    const int silent = roundedSeconds(m_silentSince, now);
    if (m_phase.kind == Phase::Kind::listening) {
        if (seconds(m_silentSince, now) < m_policy.promptAfter) return std::nullopt;
        m_phase = Phase{Phase::Kind::prompted, now};
        return Transition{Transition::Kind::prompt, silent, false};
    }
    // Prompted: a manual recording is asked again; an automatic one stops.
    if (m_manual) {
        if (seconds(m_phase.at, now) < m_policy.promptAfter) return std::nullopt;
        m_phase = Phase{Phase::Kind::prompted, now};
        return Transition{Transition::Kind::prompt, silent, false};
    }
    if (seconds(m_phase.at, now) < m_policy.graceAfterPrompt) return std::nullopt;
    m_phase = Phase{Phase::Kind::stopped, QDateTime()};
    return Transition{Transition::Kind::autoStop, silent, false};
}

std::optional<SilenceWatch::Transition> SilenceWatch::keep(const QDateTime& now) {
    if (m_phase.kind != Phase::Kind::prompted) return std::nullopt;
    const int silent = roundedSeconds(m_silentSince, now);
    m_phase = Phase{};
    m_silentSince = now;
    return Transition{Transition::Kind::kept, silent, false};
}

std::optional<QDateTime> SilenceWatch::autoStopAt() const {
    if (m_manual || m_phase.kind != Phase::Kind::prompted) return std::nullopt;
    return m_phase.at.addMSecs(qint64(std::llround(m_policy.graceAfterPrompt * 1000.0)));
}

std::optional<double> SilenceWatch::acceptableSeconds(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front()))) return std::nullopt;
    // strtod follows the process locale; the setting is read in the C locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
    return value;
}

SilenceWatch::Policy SilenceWatch::Policy::resolve(const Env& environment) {
    Policy policy;
    if (const auto v = environment.value(QStringLiteral("QUILLORY_SILENCE_PROMPT_SECONDS")))
        policy.promptAfter = acceptableSeconds(*v).value_or(policy.promptAfter);
    if (const auto v = environment.value(QStringLiteral("QUILLORY_SILENCE_GRACE_SECONDS")))
        policy.graceAfterPrompt = acceptableSeconds(*v).value_or(policy.graceAfterPrompt);
    return policy;
}

const SilenceWatch::Policy& SilenceWatch::Policy::current() {
    static const Policy policy = resolve(Env::process());
    return policy;
}
