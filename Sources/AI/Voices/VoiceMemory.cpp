#include "VoiceMemory.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "Frontmatter.h"
#include "LaunchMode.h"
#include "Log.h"
#include "NoteEditor.h"
#include "NoteParser.h"
#include "Owner.h"
#include "QuilloryPaths.h"
#include "VoicePrintsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace VoiceMemory {
namespace {

const QString kProposalsKey = QStringLiteral("unconfirmed_speakers");

// An item's identity: both sides of its first colon trimmed; none without one.
std::optional<QString> proposalItemKey(const QString& item) {
    const auto pair = NoteEditor::proposalPair(item);
    if (!pair) return std::nullopt;
    return pair->id + QStringLiteral(": ") + pair->name;
}

std::optional<QString> proposalSpeakerId(const QString& item) {
    const auto pair = NoteEditor::proposalPair(item);
    if (!pair) return std::nullopt;
    return pair->id;
}

double roundedThousandths(float score) { return std::round(double(score) * 1000.0) / 1000.0; }

// Prints of other voice features score nothing against this call's, so a
// person known only by them is never proposed and their negatives veto
// nothing. Said once a run, so the owner learns why a known voice went
// unnamed; the next start makes them again from their recordings. Prints set
// aside for good are not counted.
void journalStalePrints(const VoiceGallery& gallery, const QString& engine, int dims, const Env& env) {
    int samples = 0, negatives = 0, people = 0;
    for (const VoiceGallery::Person& person : gallery.people) {
        const auto stale = [&](const VoiceGallery::Sample& x) { return !x.setAside && !x.scoresWith(engine, dims); };
        const auto ownSamples = std::count_if(person.samples.begin(), person.samples.end(), stale);
        const auto ownNegatives = std::count_if(person.negatives.begin(), person.negatives.end(), stale);
        samples += int(ownSamples);
        negatives += int(ownNegatives);
        people += ownSamples + ownNegatives > 0 ? 1 : 0;
    }
    if (samples + negatives == 0) return;
    Log::line(QStringLiteral("voice gallery: %1 samples and %2 negatives of %3 people were made with other voice "
                             "features (not %4 values); matching leaves them out until a start makes them again "
                             "from their recordings")
                  .arg(samples)
                  .arg(negatives)
                  .arg(people)
                  .arg(dims));
    CaptureJournal::append(QStringLiteral("voice-gallery-stale-prints"),
                           {{QStringLiteral("samples"), samples},
                            {QStringLiteral("negatives"), negatives},
                            {QStringLiteral("people"), people},
                            {QStringLiteral("dims"), dims}},
                           env.journal);
}

}  // namespace

std::optional<Env> Env::live() {
    if (LaunchMode::isTestRun()) return std::nullopt;
    return Env{QuilloryPaths::rawTranscriptDir(), QuilloryPaths::voiceGalleryURL(), {Owner::name(), Owner::fullName()},
               std::nullopt};
}

bool passesGate(const VoicePrints::Voice& voice) {
    return voice.seconds >= gateSeconds && voice.inTranscript.value_or(true) && !voice.embedding.empty();
}

bool isRawLabel(const QString& label) {
    static const QRegularExpression raw(
        QRegularExpression::anchoredPattern(QStringLiteral(R"((Remote|Speaker) \d+)")));
    return raw.match(label).hasMatch();
}

std::optional<QString> turnLabel(const VoicePrints::Voice& voice, const QString& noteText) {
    std::vector<VoiceBench::Span> spans;
    spans.reserve(voice.spans.size());
    for (const auto& span : voice.spans) spans.emplace_back(span[0], span[1]);
    const VoiceBench::Vote vote = VoiceBench::vote(spans, VoiceBench::turns(noteText));
    if (!vote.speaker) return std::nullopt;
    if (*vote.speaker == voice.label || vote.share >= 0.7) return vote.speaker;
    return std::nullopt;
}

Match match(const std::vector<float>& embedding, const VoiceGallery& gallery, const QSet<QString>& excluding,
            const std::optional<QSet<QString>>& invitees) {
    Match result;
    std::vector<Candidate> candidates;
    for (const VoiceGallery::Person& person : gallery.people) {
        if (person.samples.empty() || excluding.contains(person.name)) continue;
        if (invitees && !invitees->contains(person.name)) continue;
        float best = -2;
        for (const auto& sample : person.samples) best = std::max(best, VoicePrints::cosine(embedding, sample.embedding));
        if (best < candidateScore) continue;
        const bool vetoed = std::any_of(person.negatives.begin(), person.negatives.end(), [&](const auto& negative) {
            return VoicePrints::cosine(embedding, negative.embedding) >= vetoScore;
        });
        if (vetoed) {
            ++result.suppressed;
            continue;
        }
        candidates.push_back({person.name, best, int(person.samples.size())});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.person < b.person;
    });
    if (candidates.size() > 3) candidates.resize(3);
    result.confident = !candidates.empty() && candidates.front().score >= confidentScore && candidates.front().samples > 1;
    result.candidates = std::move(candidates);
    return result;
}

bool mayJoin(const VoicePrints::Voice& voice) {
    return voice.seconds >= joinSeconds && voice.inTranscript.value_or(true) && !voice.embedding.empty();
}

VoicePrints::Voice together(const VoicePrints::Voice& first, const std::vector<VoicePrints::Voice>& others) {
    VoicePrints::Voice whole = first;
    if (others.empty()) return whole;
    std::vector<std::vector<float>> vectors{first.embedding};
    std::vector<double> weights{first.seconds};
    double longest = first.seconds;
    for (const VoicePrints::Voice& v : others) {
        vectors.push_back(v.embedding);
        weights.push_back(v.seconds);
        whole.seconds += v.seconds;
        whole.segments += v.segments;
        whole.clusters.insert(whole.clusters.end(), v.clusters.begin(), v.clusters.end());
        whole.spans.insert(whole.spans.end(), v.spans.begin(), v.spans.end());
        if (v.seconds > longest) {
            longest = v.seconds;
            whole.label = v.label;
        }
    }
    std::sort(whole.spans.begin(), whole.spans.end());
    whole.embedding = VoicePrints::combine(vectors, weights);
    return whole;
}

namespace {

float bestScore(const std::vector<float>& embedding, const std::vector<VoiceGallery::Sample>& samples) {
    float best = -2;
    for (const auto& sample : samples) best = std::max(best, VoicePrints::cosine(embedding, sample.embedding));
    return best;
}

// A voice of the call with the label its turns carry.
struct Heard {
    const VoicePrints::Voice* voice = nullptr;
    QString label;
};

// The labels of `person`'s voice on one channel: the heard voices that may
// join, unnamed or already named after the person, whose prints lie near
// the person and nearer than anyone else's at the candidate score, none of
// them dismissed as the person, the nearest first and each next one taken
// while their speech together stays as near the person, but for the join
// loss. Empty when fewer than two are.
std::vector<Heard> personsLabels(const VoiceGallery::Person& person, const QString& channel, const std::vector<Heard>& heard,
                                 const VoiceGallery& gallery, const QSet<QString>& excluding,
                                 const std::optional<QSet<QString>>& invitees) {
    std::vector<std::pair<float, Heard>> near;
    for (const Heard& h : heard) {
        if (h.voice->channel != channel || (!isRawLabel(h.label) && h.label != person.name)) continue;
        const float own = bestScore(h.voice->embedding, person.samples);
        if (!(own >= joinScore)) continue;
        const bool dismissed = std::any_of(person.negatives.begin(), person.negatives.end(), [&](const auto& negative) {
            return VoicePrints::cosine(h.voice->embedding, negative.embedding) >= vetoScore;
        });
        if (dismissed) continue;
        const bool someoneElse = std::any_of(gallery.people.begin(), gallery.people.end(), [&](const VoiceGallery::Person& other) {
            if (other.name == person.name || other.samples.empty() || excluding.contains(other.name)) return false;
            if (invitees && !invitees->contains(other.name)) return false;
            const float score = bestScore(h.voice->embedding, other.samples);
            return score >= candidateScore && score > own;
        });
        if (!someoneElse) near.push_back({own, h});
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (near.size() < 2) return {};
    std::vector<Heard> labels{near.front().second};
    std::vector<VoicePrints::Voice> others;
    float score = near.front().first;
    for (size_t i = 1; i < near.size(); ++i) {
        others.push_back(*near[i].second.voice);
        const float joined = bestScore(together(*labels.front().voice, others).embedding, person.samples);
        if (joined >= score - joinLoss) {
            score = joined;
            labels.push_back(near[i].second);
        } else {
            others.pop_back();
        }
    }
    if (labels.size() < 2) return {};
    // In the call's order of its voices, as each is proposed.
    std::vector<Heard> inOrder;
    for (const Heard& h : heard)
        if (std::any_of(labels.begin(), labels.end(), [&](const Heard& l) { return l.voice == h.voice; })) inOrder.push_back(h);
    return inOrder;
}

// The candidate added to a label's match, in its place among the others; a
// label matched to the person on its own keeps its own score.
void addCandidate(Match& m, const Candidate& candidate) {
    if (std::any_of(m.candidates.begin(), m.candidates.end(), [&](const Candidate& c) { return c.person == candidate.person; }))
        return;
    m.candidates.push_back(candidate);
    std::stable_sort(m.candidates.begin(), m.candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.person < b.person;
    });
    if (m.candidates.size() > 3) m.candidates.resize(3);
    m.confident = m.candidates.front().score >= confidentScore && m.candidates.front().samples > 1;
}

}  // namespace

ProposalRun proposals(const VoicePrints::Sidecar& sidecar, const QString& noteText, const VoiceGallery& gallery,
                      const VoiceBench::Owner& owner, const std::optional<QSet<QString>>& invitees) {
    ProposalRun run;
    run.stats.voices = int(sidecar.voices.size());
    const QSet<QString> owners{owner.first, owner.full};
    std::vector<Heard> heard;
    for (const VoicePrints::Voice& voice : sidecar.voices) {
        if (voice.label == QStringLiteral("Mic")) continue;
        const bool eligible = passesGate(voice);
        if (!eligible && !mayJoin(voice)) continue;
        const std::optional<QString> label = turnLabel(voice, noteText);
        if (label && !owners.contains(*label)) heard.push_back({&voice, *label});
        if (!eligible) continue;
        ++run.stats.eligible;
        const bool taken = label && std::any_of(run.proposals.begin(), run.proposals.end(),
                                                [&](const Proposal& p) { return p.id == *label; });
        if (!label || !isRawLabel(*label) || taken) {
            ++run.stats.bound;
            continue;
        }
        Match m = match(voice.embedding, gallery, owners, invitees);
        run.stats.suppressed += m.suppressed;
        if (m.candidates.empty()) continue;
        run.proposals.push_back({*label, std::move(m)});
    }

    // A person heard under several labels is matched on their speech
    // together, and proposed under each unnamed one of them.
    QStringList channels;
    for (const Heard& h : heard)
        if (!channels.contains(h.voice->channel)) channels << h.voice->channel;
    for (const VoiceGallery::Person& person : gallery.people) {
        if (person.samples.empty() || owners.contains(person.name)) continue;
        if (invitees && !invitees->contains(person.name)) continue;
        for (const QString& channel : channels) {
            const std::vector<Heard> labels = personsLabels(person, channel, heard, gallery, owners, invitees);
            if (labels.empty()) continue;
            std::vector<VoicePrints::Voice> others;
            for (size_t i = 1; i < labels.size(); ++i) others.push_back(*labels[i].voice);
            const VoicePrints::Voice whole = together(*labels.front().voice, others);
            if (!passesGate(whole)) continue;
            const Match m = match(whole.embedding, gallery, owners, invitees);
            const auto found = std::find_if(m.candidates.begin(), m.candidates.end(),
                                            [&](const Candidate& c) { return c.person == person.name; });
            if (found == m.candidates.end()) continue;
            for (const Heard& h : labels) {
                if (!isRawLabel(h.label)) continue;
                auto proposal = std::find_if(run.proposals.begin(), run.proposals.end(),
                                             [&](const Proposal& p) { return p.id == h.label; });
                if (proposal == run.proposals.end()) {
                    run.proposals.push_back({h.label, {}});
                    proposal = std::prev(run.proposals.end());
                }
                addCandidate(proposal->match, *found);
            }
        }
    }

    for (const Proposal& proposal : run.proposals) {
        ++run.stats.proposed;
        if (proposal.match.confident) ++run.stats.confident;
        run.stats.cosines.push_back(roundedThousandths(proposal.match.candidates.front().score));
    }
    return run;
}

QString marker(const Candidate& candidate) {
    return QStringLiteral("voice %1 (%2 sample%3)")
        .arg(QString::number(double(candidate.score), 'f', 2))
        .arg(candidate.samples)
        .arg(candidate.samples == 1 ? QString() : QStringLiteral("s"));
}

QMap<QString, QString> provenance(const QString& noteText) { return NoteEditor::proposalProvenance(noteText); }

QString withProposals(const QStringList& items, const QMap<QString, QString>& provenance, const QString& noteText) {
    return NoteEditor::withProposals(items, provenance, noteText);
}

std::optional<QString> applying(const std::vector<Proposal>& list, const QString& noteText) {
    const QStringList startItems = NoteParser::listInline(noteText, kProposalsKey);
    const QMap<QString, QString> startProvenance = provenance(noteText);
    QStringList items = startItems;
    QMap<QString, QString> marks = startProvenance;

    auto sameKey = [](const QString& listed, const QString& key) { return proposalItemKey(listed) == key; };
    auto sameId = [](const QString& listed, const QString& id) { return proposalSpeakerId(listed) == id; };
    for (const Proposal& proposal : list) {
        for (size_t position = 0; position < proposal.match.candidates.size(); ++position) {
            const Candidate& candidate = proposal.match.candidates[position];
            if (candidate.person.contains(QLatin1Char(',')) || candidate.person.contains(QLatin1Char('[')) ||
                candidate.person.contains(QLatin1Char(']')))
                continue;
            const QString item = proposal.id + QStringLiteral(": ") + candidate.person;
            const QString key = proposalItemKey(item).value_or(item);
            const std::optional<QString> id = proposalSpeakerId(item);
            marks.insert(key, marker(candidate));
            if (position == 0 && proposal.match.confident) {
                items.removeIf([&](const QString& listed) { return sameKey(listed, key); });
                const auto first = std::find_if(items.begin(), items.end(), [&](const QString& l) { return id && sameId(l, *id); });
                items.insert(first, item);
            } else if (std::none_of(items.begin(), items.end(), [&](const QString& l) { return sameKey(l, key); })) {
                qsizetype at = items.size();
                for (qsizetype i = items.size() - 1; i >= 0; --i) {
                    if (id && sameId(items[i], *id)) {
                        at = i + 1;
                        break;
                    }
                }
                items.insert(at, item);
            }
        }
    }
    QSet<QString> listedKeys;
    for (const QString& item : items) {
        if (auto key = proposalItemKey(item)) listedKeys.insert(*key);
    }
    for (auto it = marks.begin(); it != marks.end();) {
        it = listedKeys.contains(it.key()) ? std::next(it) : marks.erase(it);
    }
    if (items == startItems && marks == startProvenance) return std::nullopt;
    try {
        return withProposals(items, marks, noteText);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<VoicePrints::Sidecar> sidecar(const QString& noteText, const Env& env) {
    if (Frontmatter::value(noteText, QStringLiteral("attribution")) == QStringLiteral("cloud")) return std::nullopt;
    const std::optional<QString> audio = Frontmatter::value(noteText, QStringLiteral("audio"));
    if (!audio || audio->isEmpty()) return std::nullopt;
    return VoicePrints::read(*audio, env.transcriptsDir);
}

int proposeAfterAnalysis(const QString& notePath, const std::optional<VoicePrints::Sidecar>& given,
                         const std::optional<Env>& env, const std::optional<QSet<QString>>& invitees) {
    if (!env) return 0;
    const std::optional<QString> text = AtomicFile::readText(notePath);
    if (!text) return 0;
    const std::optional<VoicePrints::Sidecar> prints = given ? given : sidecar(*text, *env);
    if (!prints) return 0;
    const std::optional<VoiceGallery> gallery = env->store().load();
    if (!gallery) return 0;
    if (prints->dims > 0) journalStalePrints(*gallery, prints->diarizer.engine, prints->dims, *env);

    // Prints of other features, or set aside, neither score nor count as a person's samples.
    const VoiceGallery scoring = gallery->scoringWith(prints->diarizer.engine, prints->dims);
    const ProposalRun run = proposals(*prints, *text, scoring, env->owner, invitees);
    // The owner may have edited the note since it was read: the proposals go
    // into the note as it is when they are written.
    int added = 0;
    try {
        QString current;
        if (const std::optional<QString> rewritten = AtomicFile::rewriteText(notePath, [&](const QString& now) {
                current = now;
                return applying(run.proposals, now);
            }))
            added = int(NoteParser::listInline(*rewritten, kProposalsKey).size() -
                        NoteParser::listInline(current, kProposalsKey).size());
    } catch (const std::exception& error) {
        CaptureJournal::append(QStringLiteral("voice-match-write-failed"),
                               {{QStringLiteral("audio"), prints->audio},
                                {QStringLiteral("error"), QString::fromUtf8(error.what())}},
                               env->journal);
    }
    QJsonArray cosines;
    for (double c : run.stats.cosines) cosines.append(c);
    CaptureJournal::append(QStringLiteral("voice-match"),
                           {{QStringLiteral("audio"), prints->audio},
                            {QStringLiteral("voices"), run.stats.voices},
                            {QStringLiteral("eligible"), run.stats.eligible},
                            {QStringLiteral("bound"), run.stats.bound},
                            {QStringLiteral("proposed"), run.stats.proposed},
                            {QStringLiteral("confident"), run.stats.confident},
                            {QStringLiteral("suppressed"), run.stats.suppressed},
                            {QStringLiteral("added"), added},
                            {QStringLiteral("galleryPeople"), int(gallery->people.size())},
                            {QStringLiteral("cosines"), cosines}},
                           env->journal);
    return added;
}

}  // namespace VoiceMemory
