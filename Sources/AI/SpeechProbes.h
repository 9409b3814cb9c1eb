#pragma once

#include "CallRecognisers.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CallPipeline;

// Diagnostic runs of the speech stages over one recording: which language each
// channel would be pinned to, how Whisper and Parakeet compare, where they
// disagree in silence, what two recognisers gain when decoding at once, how
// the diarizers split a channel. Each returns its report; none writes a file.
// The recognisers of a run are its own clients of the local speech servers,
// made anew and dropped at its end.
namespace SpeechProbes {

// The report, and whether it measured what it set out to (false after
// "cannot load", "unavailable" and the engines' failures).
struct Report {
    QString text;
    bool measured = true;
};

// The component the "unavailable" lines name.
inline constexpr char16_t whisperComponent[] = u"Whisper speech server";

// Makes the recognisers of one run; tests put in their own. An empty factory
// restores clients of the local speech servers.
using RecogniserFactory = std::function<std::shared_ptr<CallRecognisers>()>;
void setRecogniserFactory(RecogniserFactory factory);
std::shared_ptr<CallRecognisers> newRecognisers();

Report langProbe(CallPipeline& pipeline, const QString& audioPath);
Report asrBench(CallPipeline& pipeline, const QString& audioPath, const std::optional<QString>& language);
Report diarProbe(CallPipeline& pipeline, const QString& audioPath, int channel, const std::vector<double>& thresholds);

// The bench's line from its three times in seconds.
QString asrBenchLine(const QString& name, double minutes, const std::optional<QString>& language, double seq1,
                     double conc, double seq2);
// "<tag> <file>: <engine> failed on <channel>: <error>"
QString failureLine(const QString& tag, const QString& name, const QString& engine, const QString& channel,
                    const QString& error);

}  // namespace SpeechProbes
