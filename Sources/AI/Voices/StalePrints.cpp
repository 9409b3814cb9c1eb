#include "StalePrints.h"

#include "VoiceMemory.h"
#include "VoicePrintsFile.h"

#include <algorithm>

namespace StalePrints {
namespace {

bool samePlace(const VoiceGallery::Sample& a, const VoiceGallery::Sample& b) {
    return a.call == b.call && a.label == b.label && a.channel == b.channel && a.embedding == b.embedding;
}

// The sidecar's voice the print was taken from.
const VoicePrints::Voice* origin(const Print& print, const VoicePrints::Sidecar& sidecar) {
    const VoicePrints::Voice* sameLength = nullptr;
    for (const VoicePrints::Voice& voice : sidecar.voices) {
        if (voice.channel != print.sample.channel || voice.label != print.sample.label) continue;
        if (voice.embedding == print.sample.embedding) return &voice;
        if (!sameLength && voice.embedding.size() == print.sample.embedding.size()) sameLength = &voice;
    }
    return sameLength;
}

double overlapWith(const VoicePrints::Voice& voice, const Reference& reference) {
    double total = 0;
    for (const auto& span : voice.spans)
        for (const VoiceBench::TimedTurn& turn : reference.turns)
            if (reference.speakers.contains(turn.speaker))
                total += std::max(0.0, std::min(span[1], turn.end) - std::max(span[0], turn.start));
    return total;
}

// The prints not set aside that `wanted` keeps, in the gallery's order.
template <typename Wanted>
std::vector<Print> printsWhere(const VoiceGallery& gallery, Wanted wanted) {
    std::vector<Print> prints;
    for (const VoiceGallery::Person& person : gallery.people)
        for (const bool negative : {false, true})
            for (const VoiceGallery::Sample& sample : negative ? person.negatives : person.samples)
                if (!sample.setAside && wanted(sample)) prints.push_back({person.name, negative, sample});
    return prints;
}

}  // namespace

std::map<QString, std::vector<Print>> byCall(const VoiceGallery& gallery, const QString& engine, int dims) {
    std::map<QString, std::vector<Print>> calls;
    for (Print& print : printsWhere(gallery, [&](const VoiceGallery::Sample& s) { return !s.scoresWith(engine, dims); }))
        calls[print.sample.call].push_back(std::move(print));
    return calls;
}

std::vector<Print> ofCall(const VoiceGallery& gallery, const QString& call) {
    return printsWhere(gallery, [&](const VoiceGallery::Sample& s) { return s.call == call; });
}

std::optional<Reference> reference(const Print& print, const std::optional<VoicePrints::Sidecar>& sidecar,
                                   const std::optional<QString>& noteText, const QHash<QString, QString>& aliases) {
    if (sidecar) {
        if (origin(print, *sidecar)) {
            Reference found;
            for (const VoicePrints::Voice& voice : sidecar->voices) {
                if (voice.channel != print.sample.channel) continue;
                for (const auto& span : voice.spans) found.turns.push_back({voice.label, span[0], span[1], {}});
            }
            found.speakers << print.sample.label;
            return found;
        }
    }
    if (!noteText) return std::nullopt;
    // One person under two spellings is one speaker to the vote.
    Reference found;
    found.turns = VoiceBench::turns(*noteText);
    const QString ours = print.negative ? VoiceBench::canonical(print.sample.label, aliases) : print.person;
    bool spoke = false;
    for (VoiceBench::TimedTurn& turn : found.turns) {
        turn.speaker = VoiceBench::canonical(turn.speaker, aliases);
        spoke = spoke || turn.speaker == ours;
    }
    if (!spoke) return std::nullopt;
    found.speakers << ours;
    return found;
}

std::optional<VoicePrints::Voice> voiceOf(const Print& print, const Reference& reference,
                                          const std::vector<VoicePrints::Voice>& voices) {
    const VoicePrints::Voice* best = nullptr;
    double bestOverlap = 0;
    for (const VoicePrints::Voice& voice : voices) {
        if (voice.channel != print.sample.channel) continue;
        std::vector<VoiceBench::Span> spans;
        for (const auto& span : voice.spans) spans.emplace_back(span[0], span[1]);
        const VoiceBench::Vote vote = VoiceBench::vote(spans, reference.turns);
        if (!vote.speaker || !reference.speakers.contains(*vote.speaker) || vote.share < kPurity) continue;
        const double overlap = overlapWith(voice, reference);
        if (!best || overlap > bestOverlap) {
            best = &voice;
            bestOverlap = overlap;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

Applied apply(VoiceGallery& gallery, const std::vector<Outcome>& outcomes, const QString& engine, Labels labels) {
    Applied applied;
    for (VoiceGallery::Person& person : gallery.people) {
        for (const bool negative : {false, true}) {
            for (VoiceGallery::Sample& sample : negative ? person.negatives : person.samples) {
                // A person's print and another's negative of one voice may
                // stand in one place, each with its own outcome.
                const auto it = std::find_if(outcomes.begin(), outcomes.end(), [&](const Outcome& o) {
                    return o.print.negative == negative && samePlace(o.print.sample, sample);
                });
                if (it == outcomes.end() || sample.setAside) continue;
                if (!it->voice || (!it->asItWas && !VoiceMemory::passesGate(*it->voice))) {
                    sample.setAside = true;
                    ++applied.setAside;
                    continue;
                }
                if (!it->asItWas) {
                    sample.embedding = it->voice->embedding;
                    sample.seconds = it->voice->seconds;
                    sample.engine = engine;
                }
                ++applied.remade;
                if (labels == Labels::taken && sample.label != it->voice->label) {
                    sample.label = it->voice->label;
                    ++applied.relabelled;
                }
            }
        }
    }
    return applied;
}

std::vector<Outcome> rerunOutcomes(const std::vector<Print>& prints, const std::optional<VoicePrints::Sidecar>& before,
                                   const VoicePrints::Sidecar& after, const std::optional<QString>& noteText,
                                   const QHash<QString, QString>& aliases) {
    std::vector<Outcome> outcomes;
    for (const Print& print : prints) {
        const std::optional<Reference> found = reference(print, before, noteText, aliases);
        std::optional<VoicePrints::Voice> voice = found ? voiceOf(print, *found, after.voices) : std::nullopt;
        const VoicePrints::Voice* was = before ? origin(print, *before) : nullptr;
        const bool asItWas = voice && was && voice->spans == was->spans && voice->embedding == was->embedding;
        outcomes.push_back({print, std::move(voice), asItWas});
    }
    return outcomes;
}

Applied rerun(VoiceGallery& gallery, const std::optional<VoicePrints::Sidecar>& before,
              const VoicePrints::Sidecar& after, const std::optional<QString>& noteText,
              const QHash<QString, QString>& aliases) {
    const std::vector<Print> prints = ofCall(gallery, VoicePrints::recordingStem(after.audio));
    return apply(gallery, rerunOutcomes(prints, before, after, noteText, aliases), after.diarizer.engine, Labels::taken);
}

}  // namespace StalePrints
