#pragma once

#include "ASREngineChoice.h"
#include "DictationRedecode.h"
#include "DictationTranscription.h"
#include "ProbeReport.h"

#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

// Replays a saved dictation recording through the dictation speech path with
// the engine the dictation settings name now: the non-Latin re-decode, and
// the shadow comparison. They write no note.
namespace DictationProbes {

// What the probes run on; the program's own by default.
struct Context {
    std::function<std::vector<float>(const QString& path, int channel)> load;  // ChannelLoader::load
    std::function<ASREngineChoice::Value()> engine;  // the dictation engine, read anew each time
    std::function<DictationTranscription(std::span<const float>, ASREngineChoice::Value)> transcribe;
    std::function<DictationRedecode::Result(const QString& raw, std::span<const float>, ASREngineChoice::Value)> redecode;
    // ShadowCompare::runDictation: nothing, or why the shadow failed.
    std::function<std::optional<QString>(std::span<const float>, const QString& stem, const QString& liveEngine,
                                         const QString& liveText, qint64 msLive)>
        shadow;
    std::function<QString()> shadowDir;  // ShadowCompare::dictationShadowDir

    static Context standard();
};

// "-redecodeProbe": `raw` stands in for the live text when given (even empty).
// A recording that cannot be loaded or transcribed is a failure.
ProbeReport redecode(const QString& audio, const std::optional<QString>& raw, const Context& context = Context::standard());

// "-shadowProbe": the dictation shadow comparison at once, whatever the
// shadow setting says. A failed shadow is reported after the first line and
// makes the report a failure.
ProbeReport shadow(const QString& audio, const Context& context = Context::standard());

}  // namespace DictationProbes
