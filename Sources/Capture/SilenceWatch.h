#pragma once

#include "Env.h"
#include "SilencePrompt.h"
#include "SpeechActivityMeter.h"

#include <QDateTime>

#include <optional>


// For one recording: when nobody has spoken on either channel long enough to
// ask whether it should go on, when an unanswered automatic recording is
// stopped, and when an open question has lapsed. A plain value without a
// clock: the health check feeds it the channels' readings.
class SilenceWatch {
public:
    struct Policy {
        double promptAfter = 900;       // silence before the question (and between repeats, manual)
        double graceAfterPrompt = 300;  // unanswered question before an automatic recording stops

        // "QUILLORY_SILENCE_PROMPT_SECONDS" and "QUILLORY_SILENCE_GRACE_SECONDS",
        // each used only when it is a finite number above zero.
        static Policy resolve(const Env& environment);
        // This process's policy, read once.
        static const Policy& current();
        bool operator==(const Policy&) const = default;
    };

    struct Phase {
        enum class Kind { listening, prompted, stopped };
        Kind kind = Kind::listening;
        QDateTime at;  // when the latest question was raised (prompted only)
        bool operator==(const Phase&) const = default;
    };

    struct Transition {
        enum class Kind { prompt, cleared, kept, autoStop };
        Kind kind = Kind::prompt;
        int silentSeconds = 0;
        bool blind = false;  // cleared only: no speech, but a channel stopped advancing
        bool operator==(const Transition&) const = default;
    };

    SilenceWatch(const QDateTime& startedAt, bool manual, Policy policy);

    std::optional<Transition> observe(const QDateTime& now, const std::optional<SpeechActivityReading>& mic,
                                      const std::optional<SpeechActivityReading>& system);
    // The owner chose to keep recording.
    std::optional<Transition> keep(const QDateTime& now);
    std::optional<QDateTime> autoStopAt() const;

    bool manual() const { return m_manual; }
    const Policy& policy() const { return m_policy; }
    const Phase& phase() const { return m_phase; }
    QDateTime silentSince() const { return m_silentSince; }

    // Whole seconds between two moments, halves away from zero.
    static int roundedSeconds(const QDateTime& from, const QDateTime& to);
    // A setting's text as a number when it is one whole finite number above zero (C locale).
    static std::optional<double> acceptableSeconds(const QString& text);

private:
    enum class Hearing { speech, silence, blind };
    static Hearing hearing(const std::optional<SpeechActivityReading>& reading, const SpeechActivityReading& last);
    static double seconds(const QDateTime& from, const QDateTime& to);

    bool m_manual;
    Policy m_policy;
    Phase m_phase;
    QDateTime m_silentSince;
    SpeechActivityReading m_lastMic;
    SpeechActivityReading m_lastSystem;
};
