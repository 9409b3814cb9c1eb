#pragma once

#include "CallRecognisers.h"
#include "ProbeReport.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The recognisers of one probe or bench run and the report lines that hold
// its measures. A run's recognisers are its own clients of the local speech
// servers (adopted or started as the speech layer does), made anew and
// dropped at its end; they never come from or go to the pipeline's cache.
namespace SpeechProbes {

// Tests put in their own; an empty factory restores clients of the servers.
using RecogniserFactory = std::function<std::shared_ptr<CallRecognisers>()>;
void setRecogniserFactory(RecogniserFactory factory);
std::shared_ptr<CallRecognisers> newRecognisers();

// A new client with the call model loaded; null when it cannot be, the reason
// going to the log.
std::shared_ptr<CallRecognisers> whisperForRun(const QString& tag, const QString& name);
// "<tag> <name>: Whisper speech server unavailable"
QString whisperUnavailableText(const QString& tag, const QString& name);

// One channel of the recording, whole; when it cannot be loaded the report
// gets the channel's "  <label>: cannot load" line and stops measuring.
std::optional<std::vector<float>> channelOrLine(ProbeReport& report, const QString& audio, const QString& label,
                                                int channel);

// What an engine's failure says; "unknown error" for something not an exception.
QString errorText(const std::exception_ptr& error);
// Seconds since `start` on the steady clock.
double secondsSince(std::chrono::steady_clock::time_point start);

// The ASR bench's line from its three times in seconds.
QString asrBenchLine(const QString& name, double minutes, const std::optional<QString>& language, double seq1,
                     double conc, double seq2);

// The engine bench's six lines.
struct EngineBenchFigures {
    double minutes = 0;
    std::optional<QString> language;
    double whisperSeconds = 0;
    int whisperWords = 0;
    double parakeetSeconds = 0;
    int parakeetWords = 0;
    int tokenTimings = 0;
    double agreement = 0;
    QString whisperText;
    QString parakeetText;
};
QString engineBenchText(const QString& name, const EngineBenchFigures& figures);

}  // namespace SpeechProbes
