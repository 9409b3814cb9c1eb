#include "VoiceGalleryRefresh.h"

#include "AtomicFile.h"
#include "CallPipeline.h"
#include "CaptureJournal.h"
#include "EntityPages.h"
#include "Frontmatter.h"
#include "Log.h"
#include "NoteFiles.h"
#include "OfflineDiarizer.h"
#include "QuilloryPaths.h"
#include "StalePrints.h"
#include "VoiceGalleryStore.h"
#include "VoiceMemory.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

struct CallNote {
    QString text;
    QString audio;  // the note's "audio" value
};

// The call notes by their recording's stem; the note a print names is
// tried first, so a library is read whole only for a renamed note.
class CallNotes {
public:
    explicit CallNotes(QString folder) : m_folder(std::move(folder)) {}

    std::optional<CallNote> of(const QString& call, const QString& noteName, std::stop_token stop) {
        if (!noteName.isEmpty() && !noteName.contains(QLatin1Char('/'))) {
            if (auto named = read(QDir(m_folder).filePath(noteName)); named && stemOf(*named) == call) return named;
        }
        if (!m_scanned) {
            m_scanned = true;
            for (const QString& path : NoteFiles::markdownFiles(m_folder, stop))
                if (auto note = read(path)) m_byCall.insert(stemOf(*note), *note);
        }
        if (const auto it = m_byCall.constFind(call); it != m_byCall.constEnd()) return *it;
        return std::nullopt;
    }

private:
    static std::optional<CallNote> read(const QString& path) {
        const std::optional<QString> text = AtomicFile::readText(path);
        if (!text) return std::nullopt;
        const std::optional<QString> audio = Frontmatter::value(*text, QStringLiteral("audio"));
        if (!audio || audio->isEmpty()) return std::nullopt;
        return CallNote{*text, *audio};
    }
    static QString stemOf(const CallNote& note) { return VoicePrints::recordingStem(note.audio); }

    QString m_folder;
    bool m_scanned = false;
    QHash<QString, CallNote> m_byCall;
};

bool recordingsAway(const QString& folder) {
    const QDir dir(folder);
    return !dir.exists() || dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::vector<StalePrints::Outcome> setAside(const std::vector<StalePrints::Print>& prints) {
    std::vector<StalePrints::Outcome> outcomes;
    for (const StalePrints::Print& print : prints) outcomes.push_back({print, std::nullopt});
    return outcomes;
}

}  // namespace

VoiceGalleryRefresh::Outcome VoiceGalleryRefresh::run(const Places& places, CallPipeline& pipeline,
                                                      const QString& engine, int dims, std::stop_token stop) {
    Outcome outcome;
    finishMoves(places);
    const VoiceGalleryStore store(places.galleryURL, places.journal);
    if (!QFileInfo::exists(places.galleryURL)) return outcome;
    const std::optional<VoiceGallery> gallery = store.load();
    if (!gallery) return outcome;
    const std::map<QString, std::vector<StalePrints::Print>> stale = StalePrints::byCall(*gallery, engine, dims);
    if (stale.empty()) return outcome;

    const QString callsFolder = QDir(places.root).filePath(QStringLiteral("Calls"));
    // A library that is not there (a drive not mounted) says nothing of its calls.
    if (!QFileInfo(callsFolder).isDir()) {
        for (const auto& [call, prints] : stale) outcome.left += int(prints.size());
        Log::line(QStringLiteral("voice gallery: %1 prints of earlier voice features wait for the library at %2")
                      .arg(outcome.left)
                      .arg(places.root));
        return outcome;
    }
    CallNotes notes(callsFolder);
    const QHash<QString, QString> aliases = EntityPages::aliasMap(places.root);

    for (const auto& [call, prints] : stale) {
        if (stop.stop_requested()) break;
        std::vector<StalePrints::Outcome> outcomes;
        const std::optional<CallNote> note = notes.of(call, prints.front().sample.note, stop);
        if (stop.stop_requested()) break;  // the library's listing may have been cut short
        const std::optional<QString> path = note ? QuilloryPaths::audioURL(note->audio, places.root) : std::nullopt;
        if (!path || !QFileInfo(*path).isFile()) {
            // The recording's folder missing, or holding nothing at all (the
            // mount point of a drive not mounted), is a drive away: the
            // prints wait for it rather than go for good.
            if (path && recordingsAway(QFileInfo(*path).absolutePath())) continue;
            outcomes = setAside(prints);
        } else {
            const std::optional<VoicePrints::Sidecar> sidecar = VoicePrints::read(note->audio, places.transcriptsDir);
            std::map<QString, std::vector<VoicePrints::Voice>> voices;
            bool readable = true;
            for (const StalePrints::Print& print : prints) {
                const QString& channel = print.sample.channel;
                if (voices.count(channel)) continue;
                std::optional<std::vector<VoicePrints::Voice>> made;
                try {
                    made = pipeline.callVoices(*path, channel, stop);
                } catch (const std::exception& error) {
                    Log::line(QStringLiteral("voice gallery: the prints of %1 wait for a later start: %2")
                                  .arg(call, QString::fromUtf8(error.what())));
                }
                if (!made) {
                    readable = false;
                    break;
                }
                voices[channel] = std::move(*made);
            }
            if (!readable) continue;
            for (const StalePrints::Print& print : prints) {
                const auto reference = StalePrints::reference(print, sidecar, note->text, aliases);
                outcomes.push_back({print, reference ? StalePrints::voiceOf(print, *reference, voices[print.sample.channel])
                                                     : std::nullopt});
            }
        }
        // Into the gallery as it is now: a print the owner moved meanwhile
        // still takes its voice, one they removed is gone.
        StalePrints::Applied applied;
        if (!store.update([&](VoiceGallery& g) { applied = StalePrints::apply(g, outcomes, engine); })) break;
        outcome.remade += applied.remade;
        outcome.setAside += applied.setAside;
    }
    if (const std::optional<VoiceGallery> after = store.load())
        for (const auto& [call, prints] : StalePrints::byCall(*after, engine, dims)) outcome.left += int(prints.size());
    Log::line(QStringLiteral("voice gallery: %1 prints of earlier voice features made again from their recordings, "
                             "%2 set aside for good, %3 left for a later start")
                  .arg(outcome.remade)
                  .arg(outcome.setAside)
                  .arg(outcome.left));
    CaptureJournal::append(QStringLiteral("voice-gallery-refreshed"),
                           {{QStringLiteral("remade"), outcome.remade},
                            {QStringLiteral("setAside"), outcome.setAside},
                            {QStringLiteral("left"), outcome.left}},
                           places.journal);
    return outcome;
}

namespace {

std::function<void(VoiceGalleryRefresh::MoveStep)>& moveStepHook() {
    static std::function<void(VoiceGalleryRefresh::MoveStep)> hook;
    return hook;
}

void reached(VoiceGalleryRefresh::MoveStep step) {
    if (moveStepHook()) moveStepHook()(step);
}

// The call's move, its record on disk or else `held` (a move that could not
// be kept), carried out: its sidecar written where the run did not get to
// it, then the gallery's prints moved. Planned under the gallery's lock and
// kept before the gallery is written, so a kill after the write finds what
// the move did and only the row left to write; the plan moves each print
// from where it was, so carrying it out again moves nothing twice.
StalePrints::Applied finishMove(const VoiceGalleryRefresh::Places& places, const QString& audio,
                                const std::optional<VoiceGalleryMove>& held) {
    const QString& dir = places.transcriptsDir;
    std::optional<VoiceGalleryMove> move = VoiceGalleryMove::read(audio, dir);
    bool onDisk = move.has_value();
    if (!move) move = held;
    if (!move) return {};
    // A call trashed since (its recording with it) gets no sidecar and no
    // move of its prints; one whose folder is not there (a drive not
    // mounted) waits for it.
    const QString recording =
        move->recording.isEmpty() ? QuilloryPaths::audioURL(audio, places.root).value_or(QString()) : move->recording;
    if (!recording.isEmpty() && !QFileInfo(recording).isFile()) {
        if (!QFileInfo(recording).absoluteDir().exists()) return {};
        Log::line(QStringLiteral("voice gallery: %1 is gone; the move of its prints is dropped").arg(VoicePrints::recordingStem(audio)));
        VoiceGalleryMove::remove(audio, dir);
        return {};
    }
    const VoicePrints::Sidecar& after = move->after;
    const std::optional<VoicePrints::Sidecar> kept = VoicePrints::read(audio, dir);
    if ((!kept || VoicePrints::encode(*kept) != VoicePrints::encode(after)) && !VoicePrints::persist(after, dir, places.journal)) {
        // The old sidecar stays, and the prints learnt from it with it.
        VoiceGalleryMove::remove(audio, dir);
        return {};
    }
    if (!QFileInfo::exists(places.galleryURL)) {
        VoiceGalleryMove::remove(audio, dir);
        return {};
    }
    const QHash<QString, QString> aliases = EntityPages::aliasMap(places.root);
    const VoiceGalleryStore store(places.galleryURL, places.journal);
    bool plannedBefore = false;
    bool present = false;
    const auto carryOut = [&](VoiceGallery& g) {
        return StalePrints::apply(g, StalePrints::rerunOutcomes(*move->prints, move->before, after, move->noteBefore, aliases),
                                  after.diarizer.engine, StalePrints::Labels::taken);
    };
    store.update(
        [&](VoiceGallery& g) {
            // Another process may have finished it meanwhile.
            if (onDisk) {
                move = VoiceGalleryMove::read(audio, dir);
                onDisk = move.has_value();
            }
            present = move.has_value();
            if (!present) return;
            plannedBefore = move->prints.has_value();
            if (plannedBefore) {
                carryOut(g);
                return;
            }
            const VoiceGallery was = g;
            move->prints = StalePrints::ofCall(g, VoicePrints::recordingStem(audio));
            move->applied = carryOut(g);
            move->changed = g != was;
            if (!onDisk || !move->changed) return;
            try {
                move->write(dir);
            } catch (const std::exception& error) {
                // Without its plan on disk, a kill after the write would move the prints again.
                Log::line(QStringLiteral("voice gallery: the move of %1's prints is not kept: %2")
                              .arg(audio, QString::fromUtf8(error.what())));
                VoiceGalleryMove::remove(audio, dir);
                onDisk = QFileInfo::exists(VoiceGalleryMove::url(audio, dir));
                if (onDisk) g = was;
            }
        },
        [&] {
            if (present && move->changed) {
                reached(VoiceGalleryRefresh::MoveStep::galleryWritten);
                if (!plannedBefore ||
                    !CaptureJournal::holds(QStringLiteral("voice-gallery-rerun"), QStringLiteral("move"), move->id, places.journal)) {
                    Log::line(QStringLiteral("voice gallery: %1 run again, its prints follow their voices: %2 under another "
                                             "label, %3 set aside")
                                  .arg(VoicePrints::recordingStem(audio))
                                  .arg(move->applied.relabelled)
                                  .arg(move->applied.setAside));
                    CaptureJournal::append(QStringLiteral("voice-gallery-rerun"),
                                           {{QStringLiteral("audio"), audio},
                                            {QStringLiteral("move"), move->id},
                                            {QStringLiteral("remade"), move->applied.remade},
                                            {QStringLiteral("relabelled"), move->applied.relabelled},
                                            {QStringLiteral("setAside"), move->applied.setAside}},
                                           places.journal);
                }
                reached(VoiceGalleryRefresh::MoveStep::journaled);
            }
            if (onDisk) VoiceGalleryMove::remove(audio, dir);
        });
    return present ? move->applied : StalePrints::Applied{};
}

}  // namespace

std::optional<VoiceGalleryMove> VoiceGalleryRefresh::beforeRerun(const Places& places, const QString& recording,
                                                                  const VoicePrints::Sidecar& after, const QString& noteBefore) {
    const QString& dir = places.transcriptsDir;
    if (QFileInfo::exists(VoiceGalleryMove::url(after.audio, dir))) finishMove(places, after.audio, std::nullopt);
    VoiceGalleryMove move;
    move.audio = after.audio;
    move.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    move.recording = recording;
    move.before = VoicePrints::read(after.audio, dir);
    move.noteBefore = noteBefore;
    move.after = after;
    // A sidecar without voices is not written, so nothing follows it.
    if (after.voices.empty() || !QFileInfo::exists(places.galleryURL)) return move;
    try {
        move.write(dir);
        return std::nullopt;
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("voice gallery: the move of %1's prints is not kept: %2")
                      .arg(after.audio, QString::fromUtf8(error.what())));
    }
    return move;
}

StalePrints::Applied VoiceGalleryRefresh::followRerun(const Places& places, const QString& audio,
                                                      const std::optional<VoiceGalleryMove>& unkept) {
    reached(MoveStep::sidecarKept);
    return finishMove(places, audio, unkept);
}

int VoiceGalleryRefresh::finishMoves(const Places& places) {
    const QStringList left = VoiceGalleryMove::left(places.transcriptsDir);
    for (const QString& audio : left) finishMove(places, audio, std::nullopt);
    if (!left.isEmpty()) Log::line(QStringLiteral("voice gallery: %1 moves of a call's prints cut short finished").arg(left.size()));
    return int(left.size());
}

void VoiceGalleryRefresh::setMoveStepHook(std::function<void(MoveStep)> hook) { moveStepHook() = std::move(hook); }

VoiceGalleryRefresh::~VoiceGalleryRefresh() { stop(); }

void VoiceGalleryRefresh::start(Places places) {
    if (m_thread.joinable()) return;
    m_thread = std::jthread([places = std::move(places)](std::stop_token stop) {
        // Behind the interface: nobody waits on it.
        const id_t self = static_cast<id_t>(::gettid());
        ::setpriority(PRIO_PROCESS, self, std::min(19, ::getpriority(PRIO_PROCESS, self) + kNiceness));
        try {
            run(places, CallPipeline::shared(), OfflineDiarizer::engineName(), VoiceClassStats::kPrintDims, stop);
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("voice gallery not carried forward: %1").arg(QString::fromUtf8(error.what())));
        }
    });
}

void VoiceGalleryRefresh::stop() {
    m_thread.request_stop();
    if (m_thread.joinable()) m_thread.join();
}
