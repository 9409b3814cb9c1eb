#pragma once

#include "CloudMeter.h"
#include "Env.h"
#include "ProbeReport.h"
#include "ScribeTranscriber.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Sends one channel of a call recording to the cloud speech-to-text service
// and reports what came back, metered as a call transcription: the owner's
// check of the key, the model setting and the service on a real recording.
// Never retries, never falls back to a local engine, writes no file.
// PipelineProbes::scribeProbe runs it with the program's own context.
namespace ScribeProbe {

// What the probe reads and where it meters; the program's own by default.
struct Context {
    Env env = Env::process();
    ScribeTranscriber client;
    std::function<std::vector<float>(const QString& path, int channel)> load;  // ChannelLoader::load
    CloudMeter::Journal journal = CloudMeter::defaultJournal();
    const HttpSession* session = nullptr;  // nullptr: HttpSession::shared()

    static Context standard();
};

// `channel`: 0 the microphone ("mic"), 1 the system output ("sys"). An
// answer without words is a finding; a failed load or request is not.
ProbeReport run(const QString& audio, int channel, const std::optional<QString>& language,
            const Context& context = Context::standard());

}  // namespace ScribeProbe
