#include "SplitVoices.h"

#include "VoiceGallery.h"
#include "VoiceMemory.h"
#include "VoicePrints.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace SplitVoices {
namespace {

struct Label {
    VoicePrints::Voice voice;
    QString person;  // most of its speech, 70 % or more; empty when mixed
};

struct CallVoices {
    int index = 0;
    std::vector<Label> labels;
    std::vector<DiarizedSegment> segments;
    std::map<QString, QString> labelOf;  // speaker id to label
};

CallVoices hear(const Heard& call) {
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    const CallPipeline::ChannelDiarization d = CallPipeline::channelSpeakers(
        *call.raw, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"), false, CallPipeline::systemMinClusterSeconds,
        CallPipeline::systemMergeDistance, CallPipeline::systemSameVoiceGain, CallPipeline::systemSameClasses,
        CallPipeline::systemShortNearest);
    CallVoices out;
    out.index = call.index;
    out.segments = d.segments;
    out.labelOf = d.labels;
    for (const VoicePrints::Voice& voice : d.voices) {
        std::map<QString, double> heard;
        double all = 0;
        for (const auto& span : voice.spans)
            for (const AudioFixtures::PlacedLine& line : call.made->lines) {
                if (line.owner) continue;
                const double o = std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
                heard[line.voice] += o;
                all += o;
            }
        QString most;
        for (const auto& [person, seconds] : heard)
            if (most.isEmpty() || seconds > heard[most]) most = person;
        Label label{voice, {}};
        label.voice.inTranscript = true;
        if (!most.isEmpty() && heard[most] >= 0.7 * all) label.person = most;
        out.labels.push_back(std::move(label));
    }
    return out;
}

// A person's labels of one call as one voice, as the owner naming them alike teaches it.
VoicePrints::Voice together(const std::vector<const Label*>& labels) {
    VoicePrints::Voice whole = labels.front()->voice;
    std::vector<std::vector<float>> vectors;
    std::vector<double> weights;
    whole.seconds = 0;
    double longest = -1;
    for (const Label* l : labels) {
        vectors.push_back(l->voice.embedding);
        weights.push_back(l->voice.seconds);
        whole.seconds += l->voice.seconds;
        if (l->voice.seconds > longest) longest = l->voice.seconds, whole.label = l->voice.label;
    }
    whole.embedding = VoicePrints::combine(vectors, weights);
    return whole;
}

std::map<QString, std::vector<const Label*>> byPerson(const CallVoices& call) {
    std::map<QString, std::vector<const Label*>> out;
    for (const Label& l : call.labels)
        if (!l.person.isEmpty() && !l.voice.embedding.empty()) out[l.person].push_back(&l);
    return out;
}

QString stamp(double seconds) {
    const int s = int(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The call's conversation as a note gives it: a turn for each run of one label's segments.
QString noteOf(const CallVoices& call) {
    std::vector<DiarizedSegment> segments = call.segments;
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    QString text = QStringLiteral("---\ntype: call\n---\n\n## Conversation\n\n");
    QString last;
    for (const DiarizedSegment& s : segments) {
        const auto label = call.labelOf.find(s.speakerId);
        if (label == call.labelOf.end() || label->second == last) continue;
        last = label->second;
        text += QStringLiteral("**%1** [%2]: words\n\n").arg(label->second, stamp(s.start));
    }
    return text;
}

float bestOf(const std::vector<float>& print, const VoiceGallery::Person& person) {
    float best = -2;
    for (const auto& x : person.samples) best = std::max(best, VoicePrints::cosine(print, x.embedding));
    return best;
}

}  // namespace

void report(const std::vector<Heard>& heard, const char* title, const QString& dump) {
    std::vector<CallVoices> calls;
    for (const Heard& h : heard) calls.push_back(hear(h));
    QFile out(dump);
    const bool dumping = !dump.isEmpty() && out.open(QIODevice::Append | QIODevice::Text);

    int splitPeople = 0, splitLabels = 0, splitAlone = 0, splitTogether = 0;
    struct Count {
        int labels = 0, right = 0, wrongFirst = 0, wrongListed = 0, missed = 0;
    } known, split;
    int unknownLabels = 0, unknownProposed = 0, mixedLabels = 0, mixedProposed = 0;
    std::vector<double> ownScores, otherScores, unionScores;
    // A label offered to the best-scoring label of a person of the call:
    // another piece of that person, or someone else's label.
    struct Offer {
        bool same = false;
        double own = 0;        // its print against the person
        bool elsewhere = false;  // someone else scores at the candidate score and above it
        double change = 0;     // of the score of the person's best label with it, against without
    };
    std::vector<Offer> offers;

    for (const CallVoices& call : calls) {
        // The gallery of the other calls: each person's labels of a call as one sample.
        VoiceGallery gallery;
        for (const CallVoices& other : calls) {
            if (other.index == call.index) continue;
            for (const auto& [person, labels] : byPerson(other)) {
                const VoicePrints::Voice whole = together(labels);
                if (!VoiceMemory::passesGate(whole)) continue;
                VoiceGallery::Sample x;
                x.embedding = whole.embedding;
                x.seconds = whole.seconds;
                x.call = QStringLiteral("call-%1").arg(other.index);
                x.label = whole.label;
                x.channel = QStringLiteral("sys");
                gallery.enroll(x, person);
            }
        }
        const auto people = byPerson(call);
        for (const auto& [person, labels] : people) {
            const VoiceGallery::Person* known = gallery.person(person);
            if (!known) continue;
            const Label* best = nullptr;
            for (const Label* l : labels)
                if (!best || bestOf(l->voice.embedding, *known) > bestOf(best->voice.embedding, *known)) best = l;
            const float alone = bestOf(best->voice.embedding, *known);
            for (const Label& l : call.labels) {
                if (&l == best || !VoiceMemory::mayJoin(l.voice)) continue;
                Offer offer;
                offer.same = l.person == person;
                offer.own = bestOf(l.voice.embedding, *known);
                for (const VoiceGallery::Person& p : gallery.people) {
                    const float other = bestOf(l.voice.embedding, p);
                    if (p.name != person && other >= VoiceMemory::candidateScore && other > offer.own) offer.elsewhere = true;
                }
                offer.change = bestOf(together({best, &l}).embedding, *known) - alone;
                offers.push_back(offer);
            }
        }
        for (const auto& [person, labels] : people) {
            const VoiceGallery::Person* known = gallery.person(person);
            if (labels.size() < 2 || !known) continue;
            ++splitPeople;
            const VoicePrints::Voice whole = together(labels);
            const float unionScore = bestOf(whole.embedding, *known);
            unionScores.push_back(unionScore);
            splitTogether += VoiceMemory::passesGate(whole) && unionScore >= VoiceMemory::candidateScore ? 1 : 0;
            for (const Label* l : labels) {
                ++splitLabels;
                const float own = bestOf(l->voice.embedding, *known);
                float other = -2;
                QString otherName;
                for (const VoiceGallery::Person& p : gallery.people)
                    if (p.name != person && bestOf(l->voice.embedding, p) > other)
                        other = bestOf(l->voice.embedding, p), otherName = p.name;
                ownScores.push_back(own);
                otherScores.push_back(other);
                splitAlone += VoiceMemory::passesGate(l->voice) && own >= VoiceMemory::candidateScore ? 1 : 0;
                std::printf("  call %3d %-9s %-28s %5.1f s: own %6.3f, best other %6.3f (%s); together %5.1f s: %6.3f\n",
                            call.index, qPrintable(l->voice.label), qPrintable(person.left(28)), l->voice.seconds,
                            double(own), double(other), qPrintable(otherName.left(24)), whole.seconds, double(unionScore));
            }
        }

        VoicePrints::Sidecar sidecar(QStringLiteral("call-%1.m4a").arg(call.index), QStringLiteral("2026-01-01T00:00:00Z"),
                                     {}, {});
        for (const Label& l : call.labels) sidecar.voices.push_back(l.voice);
        sidecar.dims = VoicePrints::Sidecar::printLength(sidecar.voices);
        const VoiceMemory::ProposalRun run =
            VoiceMemory::proposals(sidecar, noteOf(call), gallery, {QStringLiteral("Owner"), QStringLiteral("Owner Person")});
        for (const Label& l : call.labels) {
            if (l.voice.embedding.empty()) continue;
            const auto proposal = std::find_if(run.proposals.begin(), run.proposals.end(),
                                               [&](const VoiceMemory::Proposal& p) { return p.id == l.voice.label; });
            const bool proposed = proposal != run.proposals.end();
            if (dumping) {
                QStringList candidates;
                if (proposed)
                    for (const auto& c : proposal->match.candidates)
                        candidates << QStringLiteral("%1=%2").arg(c.person).arg(double(c.score), 0, 'f', 3);
                out.write(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\n")
                              .arg(QString::fromUtf8(title))
                              .arg(call.index)
                              .arg(l.voice.label, l.person)
                              .arg(l.voice.seconds, 0, 'f', 1)
                              .arg(people.count(l.person) ? int(people.at(l.person).size()) : 0)
                              .arg(candidates.join(QLatin1Char(' ')))
                              .toUtf8());
            }
            if (l.person.isEmpty()) {
                ++mixedLabels;
                mixedProposed += proposed ? 1 : 0;
                continue;
            }
            if (!gallery.person(l.person) || gallery.person(l.person)->samples.empty()) {
                ++unknownLabels;
                unknownProposed += proposed ? 1 : 0;
                continue;
            }
            const bool isSplit = people.at(l.person).size() > 1;
            for (Count* c : {&known, isSplit ? &split : nullptr}) {
                if (!c) continue;
                ++c->labels;
                if (!proposed) {
                    ++c->missed;
                    continue;
                }
                const auto& candidates = proposal->match.candidates;
                if (candidates.front().person == l.person) ++c->right;
                else ++c->wrongFirst;
                c->wrongListed += std::any_of(candidates.begin(), candidates.end(),
                                              [&](const VoiceMemory::Candidate& x) { return x.person != l.person; })
                                      ? 1
                                      : 0;
            }
        }
    }
    const auto median = [](std::vector<double> v) {
        if (v.empty()) return std::nan("");
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto least = [](const std::vector<double>& v) { return v.empty() ? std::nan("") : *std::min_element(v.begin(), v.end()); };
    const auto most = [](const std::vector<double>& v) { return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end()); };
    std::printf("%s: %zu calls; %d people the gallery knows under two labels or more of one call, %d labels\n", title,
                calls.size(), splitPeople, splitLabels);
    std::printf("  their labels against their person: min %.3f, median %.3f; against the best other person: median %.3f, "
                "max %.3f; their labels together: min %.3f, median %.3f\n",
                least(ownScores), median(ownScores), median(otherScores), most(otherScores), least(unionScores),
                median(unionScores));
    std::printf("  labels that would be proposed alone (gate and candidate score): %d of %d; people together: %d of %d\n",
                splitAlone, splitLabels, splitTogether, splitPeople);
    std::printf("  proposals, labels of people the gallery knows: %d, right first %d, wrong first %d, a wrong name listed %d, "
                "missed %d\n",
                known.labels, known.right, known.wrongFirst, known.wrongListed, known.missed);
    std::printf("    of them labels of a person under two or more: %d, right first %d, wrong first %d, a wrong name listed %d, "
                "missed %d\n",
                split.labels, split.right, split.wrongFirst, split.wrongListed, split.missed);
    std::printf("  labels of people the gallery does not know: %d, proposed %d; labels of mixed speech: %d, proposed %d\n",
                unknownLabels, unknownProposed, mixedLabels, mixedProposed);
    std::printf("  labels of 15 s or more offered to a person's best label of the call, taken at a least score and a "
                "least change of the score together (pieces of that person / someone else's):\n");
    for (const double floor : {-1.0, 0.0, 0.2, 0.3, 0.4, 0.5}) {
        std::printf("    score %4.1f:", floor);
        for (const double drop : {0.0, -0.02, -0.05, -0.1, -0.2, -2.0}) {
            int same = 0, sameAll = 0, other = 0, otherAll = 0;
            for (const Offer& o : offers) {
                const bool taken = o.own >= floor && !o.elsewhere && o.change >= drop;
                (o.same ? sameAll : otherAll)++;
                (o.same ? same : other) += taken ? 1 : 0;
            }
            std::printf("  %+.2f %2d/%d %2d/%d", drop, same, sameAll, other, otherAll);
        }
        std::printf("\n");
    }
    for (const Offer& o : offers)
        if (!o.same && o.own >= 0 && !o.elsewhere)
            std::printf("    someone else's label at %.3f, change %+.3f\n", o.own, o.change);
    std::fflush(stdout);
}

}  // namespace SplitVoices
