#pragma once

#include "StalePrints.h"
#include "VoiceGalleryMove.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

class CallPipeline;

// The voice gallery carried forward to today's voice prints, once a start:
// prints made by earlier voice features, samples and negatives alike, are
// made again from their calls' recordings as a call run makes them today.
// A print that names no engine is one of them: its features are not
// known. A print whose voice cannot be made again (its note or recording
// gone, or its voice no longer passing the enrolment gate) is set aside for
// good: kept with its person, whose page says it can no longer be matched,
// never scored, never made again nor counted as stale. A recording that
// cannot be read now is left for a later start, and so is every recording of
// a recordings folder that is missing or empty (a drive not mounted). Every
// write goes through the gallery's locked update, a call at a time, so a
// stop leaves a whole gallery with the calls done so far.
class VoiceGalleryRefresh {
public:
    struct Places {
        QString root;            // the notes library
        QString transcriptsDir;  // the voice-print sidecars
        QString galleryURL;
        std::optional<QString> journal;  // absent: the default journal
    };
    struct Outcome {
        int remade = 0;
        int setAside = 0;
        int left = 0;  // stale prints left for a later start
        bool operator==(const Outcome&) const = default;
    };

    // Blocking, on the calling thread. `engine` and `dims` are today's
    // features: OfflineDiarizer::engineName() and VoiceClassStats::kPrintDims.
    static Outcome run(const Places& places, CallPipeline& pipeline, const QString& engine, int dims,
                       std::stop_token stop = {});

    // A call run again, before its new sidecar `after` replaces the old one:
    // the move of the gallery's prints of the call, with what they were
    // learnt from (the sidecar there now; the note's turns `noteBefore`
    // where it does not tell), kept on disk while there is a gallery. A move
    // of the call a kill left is finished first. The move when it could not
    // be kept, for followRerun to carry out in memory. A move whose
    // `recording` has gone by the time it is finished (its call trashed) is
    // dropped: no sidecar is written for it and the gallery stays.
    static std::optional<VoiceGalleryMove> beforeRerun(const Places& places, const QString& recording,
                                                       const VoicePrints::Sidecar& after, const QString& noteBefore);
    // Once the run has written the new sidecar, or failed to: the move's
    // sidecar kept where the run did not, then the gallery's prints of the
    // call follow their voices onto it, in one locked update, logged and
    // journaled ("voice-gallery-rerun", with the move's id) when anything
    // changed; then the move's record goes. A first run, with no prints of
    // its call, changes nothing.
    static StalePrints::Applied followRerun(const Places& places, const QString& audio,
                                            const std::optional<VoiceGalleryMove>& unkept);
    // Every move a kill left beside the sidecars, finished; how many. The
    // start's carry-forward begins with it.
    static int finishMoves(const Places& places);

    // The steps of a move once the new sidecar is kept, for a test to stop a
    // process at one. Not for use while a move is under way.
    enum class MoveStep { sidecarKept, galleryWritten, journaled };
    static void setMoveStepHook(std::function<void(MoveStep)> hook);

    VoiceGalleryRefresh() = default;
    ~VoiceGalleryRefresh();
    VoiceGalleryRefresh(const VoiceGalleryRefresh&) = delete;
    VoiceGalleryRefresh& operator=(const VoiceGalleryRefresh&) = delete;

    // Returns at once: today's features over the shared pipeline, on a
    // thread of its own behind the window. Once per object.
    void start(Places places);
    // Asks a run under way to end at its next block, and waits for it. Also
    // what the destructor does.
    void stop();

    // How much higher the thread's nice value is than its starter's.
    static constexpr int kNiceness = 10;

private:
    std::jthread m_thread;
};
