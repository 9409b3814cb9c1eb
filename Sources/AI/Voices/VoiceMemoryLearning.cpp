#include "VoiceMemory.h"

#include "CaptureJournal.h"
#include "DateFormat.h"
#include "EntityPages.h"
#include "NoteParser.h"
#include "VoicePrintsFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace VoiceMemory {
namespace {

QString learnedGalleryName(const QString& name, const QString& root) {
    return VoiceBench::canonical(name, EntityPages::aliasMap(root));
}

struct VoiceBehind {
    VoicePrints::Sidecar sidecar;
    VoicePrints::Voice voice;
};

std::optional<VoiceBehind> voiceBehindLabel(const QString& label, const QString& before, const Env& env) {
    const auto prints = sidecar(before, env);
    if (!prints) return std::nullopt;
    const auto found = voice(label, *prints, before);
    if (!found) return std::nullopt;
    return VoiceBehind{*prints, *found};
}

// Every heard voice whose turns carry the label.
std::vector<VoicePrints::Voice> voicesBehind(const QString& label, const VoicePrints::Sidecar& prints,
                                             const QString& noteText) {
    std::vector<VoicePrints::Voice> found;
    for (const VoicePrints::Voice& v : prints.voices)
        if (v.inTranscript.value_or(true) && turnLabel(v, noteText) == label) found.push_back(v);
    return found;
}

// The other voices of the channel whose turns the owner already gave this
// person: with two labels of one voice named alike, each alone may be too
// short to learn. A name only the model gave is no owner's word.
std::vector<VoicePrints::Voice> namedAlike(const VoiceBehind& behind, const QString& person, const QString& noteText,
                                           const QString& root) {
    const QMap<QString, QString> namedBy = VoiceBench::namedBy(noteText);
    const QStringList automatic = NoteParser::listInline(noteText, QStringLiteral("participants_auto"));
    std::vector<VoicePrints::Voice> alike;
    for (const VoicePrints::Voice& v : behind.sidecar.voices) {
        if (v.channel != behind.voice.channel || v.label == behind.voice.label || !v.inTranscript.value_or(true)) continue;
        const std::optional<QString> label = turnLabel(v, noteText);
        if (!label || isRawLabel(*label) || *label == QStringLiteral("Mic")) continue;
        if (learnedGalleryName(*label, root) != person) continue;
        if (!isEnrollable(VoiceBench::evidence(*label, namedBy, automatic))) continue;
        alike.push_back(v);
    }
    return alike;
}

void enrollSkipped(const QString& reason, const Env& env) {
    CaptureJournal::append(QStringLiteral("voice-enroll-skipped"), {{QStringLiteral("reason"), reason}}, env.journal);
}

QString nowStamp() { return Iso8601::format(QDateTime::currentDateTimeUtc()); }

qint64 wholeSeconds(double seconds) { return qint64(std::trunc(seconds)); }

}  // namespace

std::optional<VoicePrints::Voice> voice(const QString& label, const VoicePrints::Sidecar& prints,
                                        const QString& noteText) {
    std::optional<VoicePrints::Voice> found;
    for (const VoicePrints::Voice& v : prints.voices) {
        if (!v.inTranscript.value_or(true) || turnLabel(v, noteText) != label) continue;
        if (found) return std::nullopt;
        found = v;
    }
    return found;
}

bool isVoiceSourced(const QString& id, const QString& name, const QString& noteText) {
    const QMap<QString, QString> marks = provenance(noteText);
    const auto it = marks.constFind(id + QStringLiteral(": ") + name);
    return it != marks.constEnd() && it->startsWith(QStringLiteral("voice "));
}

bool isEnrollableName(const QString& name, const VoiceBench::Owner& owner) {
    return VoiceBench::isRemoteName(name, owner) && name != QStringLiteral("Other");
}

QString callOf(const VoicePrints::Sidecar& prints) { return VoicePrints::recordingStem(prints.audio); }

VoiceGallery::Sample sample(const VoicePrints::Voice& v, const VoicePrints::Sidecar& prints, const QString& noteName,
                            VoiceGallery::Via via, std::optional<bool> voiceProposed) {
    VoiceGallery::Sample x;
    x.embedding = v.embedding;
    x.seconds = v.seconds;
    x.note = noteName;
    x.call = callOf(prints);
    x.label = v.label;
    x.channel = v.channel;
    x.via = via;
    x.added = nowStamp();
    x.voiceProposed = voiceProposed;
    if (!prints.diarizer.engine.isEmpty()) x.engine = prints.diarizer.engine;
    return x;
}

void ownerNamed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                VoiceGallery::Via via, const QString& root, const std::optional<Env>& env) {
    if (!env || !isEnrollableName(name, env->owner)) return;
    const auto behind = voiceBehindLabel(id, before, *env);
    if (!behind) return enrollSkipped(QStringLiteral("no-voice"), *env);
    const QString person = learnedGalleryName(name, root);
    const std::vector<VoicePrints::Voice> alike = namedAlike(*behind, person, before, root);
    const VoicePrints::Voice whole = together(behind->voice, alike);
    if (!passesGate(whole)) return enrollSkipped(QStringLiteral("under-gate"), *env);
    const bool proposed = via == VoiceGallery::Via::confirmed && isVoiceSourced(id, name, before);
    const VoiceGallery::Sample learned = sample(whole, behind->sidecar, QFileInfo(notePath).fileName(), via,
                                                proposed ? std::optional<bool>(true) : std::nullopt);
    const QString call = callOf(behind->sidecar);
    int samples = 0;
    const bool stored = env->store().update([&](VoiceGallery& gallery) {
        // What was learnt of the other labels is part of this one sample now.
        for (const VoicePrints::Voice& v : alike) gallery.retract(call, v.label, person);
        gallery.enroll(learned, person);
        const VoiceGallery::Person* p = gallery.person(person);
        samples = p ? int(p->samples.size()) : 0;
    });
    if (!stored) return;
    CaptureJournal::append(QStringLiteral("voice-enrolled"),
                           {{QStringLiteral("via"), VoiceGallery::rawValue(via)},
                            {QStringLiteral("seconds"), wholeSeconds(whole.seconds)},
                            {QStringLiteral("samples"), samples},
                            {QStringLiteral("voiceProposed"), proposed}},
                           env->journal);
}

void ownerRenamed(const QString& notePath, const QString& before, const QString& from, const QString& to,
                  const QString& root, const std::optional<Env>& env) {
    if (!env || from == to) return;
    if (isRawLabel(from) || from == QStringLiteral("Mic"))
        return ownerNamed(notePath, before, from, to, VoiceGallery::Via::renamed, root, env);
    if (!isEnrollableName(from, env->owner)) return;
    const std::optional<VoicePrints::Sidecar> prints = sidecar(before, *env);
    if (!prints) return;
    // A person named on several labels of the call was learnt from them together.
    const std::vector<VoicePrints::Voice> named = voicesBehind(from, *prints, before);
    if (named.empty()) return;
    const QString oldPerson = learnedGalleryName(from, root);
    const std::optional<QString> target =
        isEnrollableName(to, env->owner) ? std::optional<QString>(learnedGalleryName(to, root)) : std::nullopt;
    if (target == oldPerson) return;

    const QString call = callOf(*prints);
    const QString noteName = QFileInfo(notePath).fileName();
    size_t taken = 0;
    const bool stored = env->store().update([&](VoiceGallery& gallery) {
        std::vector<VoiceGallery::Sample> removed;
        for (const VoicePrints::Voice& v : named) {
            const std::vector<VoiceGallery::Sample> own = gallery.retract(call, v.label, oldPerson);
            removed.insert(removed.end(), own.begin(), own.end());
        }
        taken = removed.size();
        if (!target) return;
        for (const VoiceGallery::Sample& old : removed) {
            VoiceGallery::Sample moved = old;
            moved.note = noteName;
            moved.via = VoiceGallery::Via::renamed;
            moved.added = nowStamp();
            moved.voiceProposed.reset();
            gallery.enroll(moved, *target);
        }
    });
    // Only what reached the file is reported.
    if (!stored || taken == 0) return;
    CaptureJournal::append(target ? QStringLiteral("voice-moved") : QStringLiteral("voice-retracted"),
                           {{QStringLiteral("samples"), qint64(taken)}}, env->journal);
}

void ownerDismissed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                    const QString& root, const std::optional<Env>& env) {
    if (!env || !isVoiceSourced(id, name, before)) return;
    const auto behind = voiceBehindLabel(id, before, *env);
    // A voice under the gate was proposed with the person's other labels of
    // the call: dismissed, it is no part of their voice there again.
    if (!behind || !mayJoin(behind->voice)) return;
    const QString person = learnedGalleryName(name, root);
    const VoiceGallery::Sample negative =
        sample(behind->voice, behind->sidecar, QFileInfo(notePath).fileName(), VoiceGallery::Via::dismissed, std::nullopt);
    if (!env->store().update([&](VoiceGallery& gallery) { gallery.addNegative(negative, person); })) return;
    CaptureJournal::append(QStringLiteral("voice-negative"),
                           {{QStringLiteral("seconds"), wholeSeconds(behind->voice.seconds)}}, env->journal);
}

}  // namespace VoiceMemory
