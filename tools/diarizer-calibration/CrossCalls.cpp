#include "CrossCalls.h"

#include "ChannelLoader.h"
#include "SplitMix64.h"
#include "ToolRun.h"
#include "VoiceBench.h"
#include "VoiceGallery.h"
#include "VoiceMemory.h"
#include "VoicePrints.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <thread>

namespace CrossCalls {
namespace {

// Voices of one synthesiser that differ only in pitch lie 2 to 8.5
// semitones apart: closer, one voice would be two people. The last two of
// each family are heard in one call only.
const std::vector<Person> kPeople = {
    {QStringLiteral("espeak"), QStringLiteral("en-us+m1@40")},
    {QStringLiteral("espeak"), QStringLiteral("en-us+f1")},
    {QStringLiteral("espeak"), QStringLiteral("en-gb-scotland+m2@30")},
    {QStringLiteral("espeak"), QStringLiteral("en-029+f4")},
    {QStringLiteral("espeak"), QStringLiteral("en-gb-x-rp+m5")},
    {QStringLiteral("espeak"), QStringLiteral("en+f2@70")},
    {QStringLiteral("espeak"), QStringLiteral("en-us+Andy")},
    {QStringLiteral("espeak"), QStringLiteral("en-us+m3@45")},
    {QStringLiteral("espeak"), QStringLiteral("en-us+m4@43")},
    {QStringLiteral("espeak"), QStringLiteral("en+klatt3")},
    {QStringLiteral("espeak"), QStringLiteral("en-gb-x-gbclan+m7")},
    {QStringLiteral("espeak"), QStringLiteral("en-us+linda")},
    {QStringLiteral("festival"), QStringLiteral("festival:kal_diphone")},
    {QStringLiteral("festival"), QStringLiteral("festival:ked_diphone")},
    {QStringLiteral("festival"), QStringLiteral("festival:ked_diphone#-200")},
    {QStringLiteral("festival"), QStringLiteral("festival:cmu_us_slt_arctic_hts#+200")},
    {QStringLiteral("festival"), QStringLiteral("festival:cmu_us_slt_arctic_hts#-100")},
    {QStringLiteral("festival"), QStringLiteral("festival:kal_diphone#-300")},
    {QStringLiteral("festival"), QStringLiteral("festival:cmu_us_slt_arctic_hts#+500")},
    {QStringLiteral("flite"), QStringLiteral("flite:kal16#+250")},
    {QStringLiteral("flite"), QStringLiteral("flite:awb")},
    {QStringLiteral("flite"), QStringLiteral("flite:awb#+200")},
    {QStringLiteral("flite"), QStringLiteral("flite:rms")},
    {QStringLiteral("flite"), QStringLiteral("flite:rms#-250")},
    {QStringLiteral("flite"), QStringLiteral("flite:slt#-400")},
    {QStringLiteral("flite"), QStringLiteral("flite:kal16#-600")},
    {QStringLiteral("flite"), QStringLiteral("flite:slt#+850")},
};

// Sentences put together from parts, so that no two calls say the same:
// neither the tests' sentences nor the feature constants'.
std::vector<QString> sentences(std::uint64_t seed) {
    static const char* const openings[] = {
        "Yesterday afternoon", "As far as I know", "Before the holidays", "To be honest", "According to the schedule",
        "Last Tuesday", "If nothing changes", "Right after lunch", "Every other week", "In the new office",
        "Since the merger", "On the way back", "Once the budget is approved", "Between you and me", "Early this morning",
        "During the inspection", "For the third time", "Judging by the numbers", "When the snow came", "After the workshop"};
    static const char* const subjects[] = {
        "the delivery team", "our accountant", "the new intern", "my brother in law", "the landlord",
        "the marketing people", "a customer from Bristol", "the night shift", "the printer supplier", "our lawyer",
        "the whole committee", "the electrician", "the school choir", "the project manager", "two volunteers",
        "the neighbours upstairs", "the software vendor", "the head of finance", "a journalist", "the cleaning crew"};
    static const char* const predicates[] = {
        "checked the broken pallets", "rewrote the quarterly report", "lost the keys to the archive",
        "ordered twelve boxes of envelopes", "painted the meeting room green", "cancelled the trip to Madrid",
        "found a leak under the kitchen sink", "moved the servers to the basement", "complained about the parking rules",
        "signed the contract without reading it", "asked for a longer lunch break", "planted tomatoes behind the garage",
        "forgot the password for the router", "booked a table for fourteen people", "counted the chairs in the hall",
        "repaired the old bicycle", "sent the invoices twice", "measured the windows again", "brought cakes for everybody",
        "watched the football match on a laptop"};
    static const char* const endings[] = {
        "before anybody noticed.", "and nobody said a word.", "so we have to wait until Monday.",
        "which surprised the auditors.", "while it was raining outside.", "because the deadline moved again.",
        "and then went home early.", "without asking the manager.", "although it was a public holiday.",
        "just to be on the safe side.", "and the phone kept ringing.", "in less than an hour.",
        "which cost almost two thousand pounds.", "as the contract requires.", "so the visitors could park.",
        "and everybody laughed about it.", "until the lights went out.", "for the second year running.",
        "after a long discussion.", "and wrote it all down in the logbook."};
    SplitMix64 random(777 + seed);
    std::set<QString> seen;
    std::vector<QString> out;
    while (out.size() < 400) {
        const QString s = QStringLiteral("%1, %2 %3 %4")
                              .arg(QLatin1String(openings[random.below(20)]), QLatin1String(subjects[random.below(20)]),
                                   QLatin1String(predicates[random.below(20)]), QLatin1String(endings[random.below(20)]));
        if (seen.insert(s).second) out.push_back(s);
    }
    return out;
}

// The owner and the remote voices take turns of one to three sentences; the
// remote side speaks about 45 % of the call, each voice its share; a voice
// that repeats says one sentence of its own for about a third of its lines.
AudioFixtures::CallRecipe recipeOf(const Call& call, const std::vector<QString>& said) {
    SplitMix64 random(call.seed);
    AudioFixtures::CallRecipe recipe;
    recipe.ownerVoice = call.owner;
    recipe.sampleRate = 16000;
    recipe.leakDelay = call.leakDelay;
    recipe.leakGainDB = call.leakGainDB;
    recipe.reverb = call.reverb;
    recipe.noiseDBFS = call.noiseDBFS;
    recipe.gap = 0.5;
    const double remoteSeconds = call.minutes * 60 * 0.45;
    double shares = 0;
    for (const Part& p : call.parts) shares += p.share;
    std::vector<int> left, next, repeated, script;
    for (const Part& p : call.parts) {
        left.push_back(std::max(3, int(remoteSeconds * p.share / shares / 4.2)));
        next.push_back(int(random.below(said.size())));
        repeated.push_back(int(random.below(said.size())));
        script.push_back(p.rounds > 0 ? std::max(2, left.back() / p.rounds) : 0);
    }
    size_t previous = call.parts.size();
    recipe.lines.push_back({true, said[random.below(said.size())]});
    while (std::any_of(left.begin(), left.end(), [](int n) { return n > 0; })) {
        std::vector<size_t> choices;
        for (size_t v = 0; v < call.parts.size(); ++v)
            if (left[v] > 0 && v != previous) choices.push_back(v);
        if (choices.empty())
            for (size_t v = 0; v < call.parts.size(); ++v)
                if (left[v] > 0) choices.push_back(v);
        int total = 0;
        for (const size_t v : choices) total += left[v];
        int pick = int(random.below(std::uint64_t(std::max(2, total))));
        size_t v = choices.back();
        for (const size_t c : choices) {
            if (pick < left[c]) {
                v = c;
                break;
            }
            pick -= left[c];
        }
        const int count = 1 + int(random.below(3));
        for (int k = 0; k < count && left[v] > 0; ++k, --left[v]) {
            const bool repeat = call.parts[v].repeats && random.below(3) == 0;
            const int line = script[v] > 0 ? next[v] + (left[v] - 1) % script[v] : next[v]++;
            const QString text = repeat ? said[size_t(repeated[v])] : said[size_t(line) % said.size()];
            recipe.lines.push_back({false, text, {}, kPeople[size_t(call.parts[v].person)].voice});
        }
        recipe.lines.push_back({true, said[random.below(said.size())]});
        previous = v;
    }
    // Room enough for every line; the rest of the call is quiet.
    double estimate = recipe.lead;
    for (const auto& line : recipe.lines) estimate += 0.42 * double(line.text.count(QLatin1Char(' ')) + 1) + recipe.gap;
    recipe.seconds = std::ceil(estimate * 1.35 + 10);
    return recipe;
}

int personOf(const QString& voice) {
    for (size_t p = 0; p < kPeople.size(); ++p)
        if (kPeople[p].voice == voice) return int(p);
    return -1;
}

QString nameOf(int person) { return kPeople[size_t(person)].family + QLatin1Char(' ') + kPeople[size_t(person)].voice; }

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The person most of these spans are, and the share of the remote speech they cover.
std::pair<int, double> personOfSpans(const Call& call, const std::vector<std::array<double, 2>>& spans) {
    std::map<int, double> overlap;
    double total = 0;
    for (const auto& span : spans)
        for (const auto& line : call.made.lines) {
            if (line.owner) continue;
            const double o = std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
            overlap[personOf(line.voice)] += o;
            total += o;
        }
    int best = -1;
    double most = 0;
    for (const auto& [person, seconds] : overlap)
        if (seconds > most) most = seconds, best = person;
    return {best, total > 0 ? most / total : 0.0};
}

struct Sample {
    int call = 0;
    int person = 0;
    QString label;
    double seconds = 0;
    double purity = 0;
    std::vector<float> print;
};

// One query against the samples of every other call: each person's nearest
// print, nearest first.
struct Query {
    int person = 0;
    bool known = false;
    std::vector<std::pair<double, int>> ranked;  // (angle, person)
};

std::vector<Query> leaveOneCallOut(const std::vector<Sample>& samples) {
    std::vector<Query> out;
    for (const Sample& q : samples) {
        std::map<int, double> best;
        for (const Sample& g : samples) {
            if (g.call == q.call) continue;
            const double a = OfflineDiarizer::unitAngle(q.print, g.print);
            if (!best.count(g.person) || a < best[g.person]) best[g.person] = a;
        }
        Query query{q.person, best.count(q.person) > 0, {}};
        for (const auto& [p, a] : best) query.ranked.push_back({a, p});
        std::sort(query.ranked.begin(), query.ranked.end());
        out.push_back(std::move(query));
    }
    return out;
}

// The matcher's scale and thresholds picked on some queries: the spread that
// reads the median angle of two people's prints as 0; the candidate angle
// halfway between the nearest other person any query of them finds and the
// angle within which 95 % of them find their own person; the confident
// angle halfway between that and the candidate's.
struct Pick {
    double spread = 0;
    double candidateAngle = 0;
    double confidentAngle = 0;
    double score(double angle) const { return std::cos(std::min(std::numbers::pi, spread * angle)); }
};

template <typename Use>
Pick pickOn(const std::vector<Sample>& samples, const std::vector<Query>& queries, Use use) {
    std::vector<double> apart, right;
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t j = i + 1; j < samples.size(); ++j)
            if (samples[i].call != samples[j].call && samples[i].person != samples[j].person && use(samples[i].person) &&
                use(samples[j].person))
                apart.push_back(OfflineDiarizer::unitAngle(samples[i].print, samples[j].print));
    double nearestOther = std::numbers::pi;
    for (size_t q = 0; q < queries.size(); ++q) {
        if (!use(queries[q].person)) continue;
        for (const auto& [a, p] : queries[q].ranked) {
            if (p == queries[q].person) right.push_back(a);
            else nearestOther = std::min(nearestOther, a);
        }
    }
    Pick pick;
    pick.spread = std::numbers::pi / 2 / percentile(apart, 0.5);
    const double own = percentile(right, 0.95);
    pick.candidateAngle = (own + nearestOther) / 2;
    pick.confidentAngle = (own + pick.candidateAngle) / 2;
    return pick;
}

struct Reading {
    int queries = 0, known = 0, first = 0, named = 0, namedWrong = 0, wrongProposed = 0, openProposed = 0;
    std::vector<double> same, other;  // scores across calls
};

// What queries of `use` read at a pick: named (the confident first is
// right), named wrongly, any wrong name proposed (at the candidate score,
// among the names shown), a voice of no other call proposed.
template <typename Use>
Reading readAt(const std::vector<Sample>& samples, const std::vector<Query>& queries, const Pick& pick, Use use) {
    Reading r;
    const double candidate = pick.score(pick.candidateAngle), confident = pick.score(pick.confidentAngle);
    for (const Query& q : queries) {
        if (!use(q.person)) continue;
        ++r.queries;
        if (q.known) ++r.known;
        if (q.ranked.empty()) continue;
        if (q.ranked.front().second == q.person) ++r.first;
        if (pick.score(q.ranked.front().first) >= confident) (q.ranked.front().second == q.person ? r.named : r.namedWrong)++;
        for (size_t k = 0; k < q.ranked.size() && k < 3; ++k)
            if (pick.score(q.ranked[k].first) >= candidate && q.ranked[k].second != q.person) {
                ++r.wrongProposed;
                std::printf("      proposed wrongly: %s as %s at %.3f\n", qPrintable(nameOf(q.person)),
                            qPrintable(nameOf(q.ranked[k].second)), pick.score(q.ranked[k].first));
                break;
            }
        if (!q.known && pick.score(q.ranked.front().first) >= candidate) ++r.openProposed;
    }
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t j = i + 1; j < samples.size(); ++j) {
            if (samples[i].call == samples[j].call || (!use(samples[i].person) && !use(samples[j].person))) continue;
            (samples[i].person == samples[j].person ? r.same : r.other).push_back(pick.score(OfflineDiarizer::unitAngle(samples[i].print, samples[j].print)));
        }
    return r;
}

void printReading(const QString& label, const Pick& pick, const Reading& r) {
    std::printf("  %-10s spread %.2f, candidate %.3f, confident %.3f | %d queries (%d of a person in another call): "
                "first %d, named %d (%.0f %%), named wrongly %d, wrong names proposed %d, voices of no other call proposed %d | "
                "same person p25 %.2f p50 %.2f, other people p99 %.2f max %.2f\n",
                qPrintable(label), pick.spread, pick.score(pick.candidateAngle), pick.score(pick.confidentAngle), r.queries,
                r.known, r.first, r.named, r.known ? 100.0 * r.named / r.known : 0.0, r.namedWrong, r.wrongProposed,
                r.openProposed, percentile(r.same, 0.25), percentile(r.same, 0.5), percentile(r.other, 0.99),
                percentile(r.other, 1.0));
}

// Another owner, leak, room and noise for a call.
void drawRoom(Call& call, SplitMix64& random) {
    const QString owners[] = {QStringLiteral("en-us"), QStringLiteral("en-gb+m3"), QStringLiteral("en-us+f2"),
                              QStringLiteral("festival:kal_diphone")};
    call.owner = owners[random.below(4)];
    call.leakDelay = 0.02 + 0.01 * double(random.below(15));
    call.leakGainDB = -6 - double(random.below(18));
    call.reverb = random.below(2) == 0;
    if (random.below(3) == 0) call.noiseDBFS = -60 - double(random.below(15));
}

}  // namespace

const std::vector<Person>& people() { return kPeople; }

std::pair<int, int> splitVoices(const std::vector<Call>& calls, const Setting& setting) {
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    int split = 0, repeating = 0;
    for (const Call& call : calls) {
        const CallPipeline::ChannelDiarization d = CallPipeline::channelSpeakers(
            call.raw, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"), false, CallPipeline::systemMinClusterSeconds,
            setting.merge, setting.sameVoiceGain, setting.sameClasses, setting.nearest);
        std::map<int, int> labels;
        for (const VoicePrints::Voice& voice : d.voices)
            if (const int person = personOfSpans(call, voice.spans).first; person >= 0) ++labels[person];
        for (const Part& part : call.parts)
            if (labels[part.person] > 1) ++split, repeating += part.repeats ? 1 : 0;
    }
    return {split, repeating};
}

std::vector<Call> plan(std::uint64_t seed) {
    std::vector<Call> calls;
    std::map<QString, std::vector<int>> ofFamily;
    for (size_t p = 0; p < kPeople.size(); ++p) ofFamily[kPeople[p].family].push_back(int(p));
    std::set<int> heardOnce;
    for (const auto& [family, pool] : ofFamily) heardOnce.insert({pool.end()[-2], pool.end()[-1]});
    SplitMix64 random(2026 + seed * 7919);
    for (const auto& [family, pool] : ofFamily) {
        const std::vector<int> recurring(pool.begin(), pool.end() - 2);
        // Four rounds, each pairing the family's recurring voices anew.
        for (int round = 0; round < 4; ++round) {
            std::vector<int> order = recurring;
            random.shuffle(order);
            for (size_t i = 0; i + 1 < order.size(); i += 2) {
                Call call;
                call.index = int(calls.size());
                call.seed = 5000 + calls.size() * 17 + seed * 100003;
                call.minutes = 2 + double(random.below(11));
                drawRoom(call, random);
                std::vector<int> who{order[i], order[i + 1]};
                // Now and then a third voice of another family.
                if (random.below(3) == 0) {
                    std::vector<int> others;
                    for (const auto& [f, p] : ofFamily)
                        if (f != family)
                            for (const int o : p)
                                if (!heardOnce.count(o)) others.push_back(o);
                    who.push_back(others[random.below(others.size())]);
                }
                if (round == 3 && i < 4) who.push_back(pool.end()[-1 - int(i / 2)]);
                for (const int v : who) call.parts.push_back({v, 1.0 + double(random.below(200)) / 100.0, random.below(3) == 0});
                calls.push_back(std::move(call));
            }
        }
    }
    return calls;
}

std::vector<Call> roundsPlan(std::uint64_t seed) {
    std::vector<int> recurring;
    std::map<QString, std::vector<int>> ofFamily;
    for (size_t p = 0; p < kPeople.size(); ++p) ofFamily[kPeople[p].family].push_back(int(p));
    for (const auto& [family, pool] : ofFamily) recurring.insert(recurring.end(), pool.begin(), pool.end() - 2);
    SplitMix64 random(4049 + seed * 7919);
    std::vector<Call> calls;
    for (int c = 0; c < 8; ++c) {
        Call call;
        call.index = c;
        call.seed = 90000 + std::uint64_t(c) * 17 + seed * 100003;
        call.minutes = 5 + double(random.below(8));
        drawRoom(call, random);
        std::vector<int> order = recurring;
        random.shuffle(order);
        const size_t voices = random.below(3) == 0 ? 3 : 2;
        for (size_t v = 0; v < voices; ++v)
            call.parts.push_back({order[v], 1.0 + double(random.below(100)) / 100.0, false, 5 + int(random.below(4))});
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<ShortEvidence> shortEvidence(const Diarization& raw, const CallPipeline::ChannelDiarization& d) {
    std::map<QString, VoiceClassStats> classes;
    std::map<QString, FrameGaussian> frames;
    for (const auto& [id, root] : d.merged) {
        if (const auto it = raw.voiceClasses.find(id); it != raw.voiceClasses.end()) classes[root] += it->second;
        if (const auto it = raw.voicedFrames.find(id); it != raw.voicedFrames.end()) frames[root] += it->second;
    }
    std::set<QString> kept;
    for (const auto& [id, label] : d.labels) kept.insert(id);
    std::vector<ShortEvidence> out;
    for (const CallPipeline::ChannelDiarization::Short& s : d.shortSpeakers) {
        ShortEvidence e;
        e.id = s.id;
        e.seconds = s.seconds;
        e.voiced = frames[s.id].count();
        e.folded = s.folded;
        e.nearest = s.nearest.value_or(QString());
        e.distance = s.distance;
        for (const QString& other : kept) {
            if (other == s.id) continue;
            e.kept.push_back({other, OfflineDiarizer::unitAngle(classes[s.id].print(), classes[other].print()),
                              VoiceClassStats::distance(classes[s.id], classes[other]),
                              FrameGaussian::splitGain(frames[s.id], frames[other])});
        }
        out.push_back(std::move(e));
    }
    return out;
}

void addShortPairs(const std::vector<ShortEvidence>& shorts, const std::function<int(const QString&)>& personOf,
                   std::vector<ShortPair>& out) {
    for (const ShortEvidence& e : shorts) {
        const int person = personOf(e.id);
        if (person < 0) continue;
        for (const ShortEvidence::Against& k : e.kept) {
            const int other = personOf(k.id);
            if (other < 0) continue;
            out.push_back({person == other, e.seconds, e.voiced, k.id == e.nearest, k.id == e.nearest ? e.distance : 0, k});
        }
    }
}

void printShortPairs(const std::vector<ShortPair>& pairs, const char* title) {
    std::printf("%s: short speakers against kept ones\n", title);
    const char* bins[] = {"under 5 s", "5 to 15 s"};
    for (int b = 0; b < 2; ++b)
        for (const bool same : {true, false}) {
            std::vector<double> angle, classes, gain, distance;
            for (const ShortPair& p : pairs) {
                if (p.same != same || (p.seconds >= 5) != (b == 1)) continue;
                angle.push_back(p.against.angle);
                classes.push_back(p.against.classes);
                if (std::isfinite(p.against.gain)) gain.push_back(p.against.gain);
                if (p.nearest) distance.push_back(p.distance);
            }
            if (angle.empty()) continue;
            std::printf("  %-9s %-12s n=%3zu | print angle p5 %.3f p50 %.3f p95 %.3f max %.3f min %.3f | classes p5 %.2f p50 %.2f "
                        "p95 %.2f | gain (n=%zu) p5 %.2f p50 %.2f p95 %.2f | distance (nearest, n=%zu) p5 %.3f p50 %.3f p95 %.3f\n",
                        bins[b], same ? "one person" : "two people", angle.size(), percentile(angle, 0.05),
                        percentile(angle, 0.5), percentile(angle, 0.95), percentile(angle, 1.0), percentile(angle, 0.0),
                        percentile(classes, 0.05), percentile(classes, 0.5), percentile(classes, 0.95), gain.size(),
                        percentile(gain, 0.05), percentile(gain, 0.5), percentile(gain, 0.95), distance.size(),
                        percentile(distance, 0.05), percentile(distance, 0.5), percentile(distance, 0.95));
        }
}

Heard hear(const QString& path, const AudioFixtures::CallRecipe& recipe, const AudioFixtures::CallingApp& app) {
    Heard heard;
    const bool plain = app.codec == AudioFixtures::CallingApp::Codec::none && !(app.lost > 0);
    // A loaded machine can starve a step of the mix past its time limit: try again.
    for (int attempt = 1;; ++attempt) {
        try {
            heard.made = AudioFixtures::generatedCall(path, recipe);
            if (!plain)
                heard.made = AudioFixtures::throughApp(heard.made, path + QLatin1Char('.') + app.name() + QStringLiteral(".m4a"), app);
            break;
        } catch (const ToolRun::Error& error) {
            if (attempt == 3) throw;
            std::printf("  making %s again: %s\n", qPrintable(path), error.what());
        }
    }
    ChannelLoader::Pair pair = ChannelLoader::loadPair(heard.made.path);
    const std::vector<float> sys = CallPipeline::cancelEchoes(std::move(pair.first), std::move(pair.second)).sys;
    heard.frames = VoiceFeatures::frames(sys);
    heard.raw = OfflineDiarizer(CallPipeline::systemDiarizerConfig()).process(heard.frames);
    return heard;
}

void inParallel(size_t count, int workers, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) threads.emplace_back(run);
    for (std::thread& t : threads) t.join();
}

void make(std::vector<Call>& calls, const QDir& cache, int workers) {
    QDir().mkpath(cache.filePath(QStringLiteral("fixtures")));
    qputenv("QUILLORY_FIXTURE_CACHE", cache.filePath(QStringLiteral("fixtures")).toUtf8());
    std::map<std::uint64_t, std::vector<QString>> said;
    for (const Call& call : calls) said.emplace(call.seed / 100003, std::vector<QString>{});
    for (auto& [seed, list] : said) list = sentences(seed);
    std::mutex lock;
    inParallel(calls.size(), workers, [&](size_t c) {
        Call& call = calls[c];
        Heard heard = hear(cache.filePath(QStringLiteral("cross-call-%1.m4a").arg(call.seed)),
                           recipeOf(call, said.at(call.seed / 100003)));
        call.made = std::move(heard.made);
        call.frames = std::move(heard.frames);
        call.raw = std::move(heard.raw);
        std::lock_guard guard(lock);
        std::printf("  cross-call %zu of %zu: %.1f min, %zu voices\n", c + 1, calls.size(),
                    call.made.lines.empty() ? 0.0 : call.made.lines.back().end / 60, call.parts.size());
        std::fflush(stdout);
    });
}

void report(const std::vector<Call>& calls, const Setting& setting, const char* title) {
    std::printf("\n%s: %zu calls; merge %.2f, same-voice gain %.1f, same classes under %.2f, or %.2f with "
                "prints %.2f apart\n",
                title, calls.size(), double(setting.merge), setting.sameVoiceGain,
                setting.sameClasses.distance, setting.sameClasses.nearDistance, setting.sameClasses.printAngle);
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    std::vector<Sample> samples;
    int split = 0, repeating = 0, splitRepeating = 0;
    QStringList splitNames;
    // Raw clusters: the class distance of one voice's two against two people's, by the shorter's seconds.
    std::map<int, std::vector<double>> oneVoice, twoPeople, oneVoiceTelephone, twoPeopleTelephone;
    const auto bin = [](double seconds) { return seconds >= 15 ? 2 : seconds >= 5 ? 1 : 0; };
    for (const Call& call : calls) {
        const CallPipeline::ChannelDiarization d = CallPipeline::channelSpeakers(
            call.raw, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"), false, CallPipeline::systemMinClusterSeconds,
            setting.merge, setting.sameVoiceGain, setting.sameClasses, setting.nearest);
        std::map<int, int> labels;
        for (const VoicePrints::Voice& voice : d.voices) {
            const auto [person, purity] = personOfSpans(call, voice.spans);
            if (person < 0) continue;
            ++labels[person];
            if (voice.seconds >= VoiceBench::minSampleSeconds && purity >= 0.7 && !voice.embedding.empty())
                samples.push_back({call.index, person, voice.label, voice.seconds, purity, voice.embedding});
        }
        for (const Part& part : call.parts) {
            repeating += part.repeats ? 1 : 0;
            if (labels[part.person] < 2) continue;
            ++split;
            splitRepeating += part.repeats ? 1 : 0;
            splitNames << QStringLiteral("%1 (%2 min%3)").arg(nameOf(part.person)).arg(call.minutes, 0, 'f', 0)
                              .arg(part.repeats ? QStringLiteral(", repeats a sentence") : QString());
        }
        std::map<QString, double> seconds;
        std::map<QString, std::vector<std::array<double, 2>>> spans;
        for (const DiarizedSegment& s : call.raw.segments) {
            seconds[s.speakerId] += s.end - s.start;
            spans[s.speakerId].push_back({double(s.start), double(s.end)});
        }
        for (auto a = call.raw.voiceClasses.begin(); a != call.raw.voiceClasses.end(); ++a)
            for (auto b = std::next(a); b != call.raw.voiceClasses.end(); ++b) {
                const double distance = VoiceClassStats::distance(a->second, b->second);
                if (std::isnan(distance)) continue;
                const bool same = personOfSpans(call, spans[a->first]).first == personOfSpans(call, spans[b->first]).first;
                const int shorter = bin(std::min(seconds[a->first], seconds[b->first]));
                (same ? oneVoice : twoPeople)[shorter].push_back(distance);
                (same ? oneVoiceTelephone : twoPeopleTelephone)[shorter].push_back(
                    VoiceClassStats::distance(a->second, b->second, VoiceClassStats::Band::telephone));
            }
    }
    std::printf("voices split between labels of their own: %d of %zu heard (%d of the %d that repeat a sentence)\n", split,
                [&] {
                    size_t n = 0;
                    for (const Call& c : calls) n += c.parts.size();
                    return n;
                }(),
                splitRepeating, repeating);
    if (!splitNames.isEmpty()) std::printf("  split: %s\n", qPrintable(splitNames.join(QStringLiteral("; "))));
    const char* bins[] = {"under 5 s", "5 to 15 s", "15 s or more"};
    for (int b = 0; b < 3; ++b)
        std::printf("class distance of raw clusters, the shorter %s: one voice n=%zu p50 %.2f p95 %.2f max %.2f; "
                    "two people n=%zu min %.2f p1 %.2f p5 %.2f\n",
                    bins[b], oneVoice[b].size(), percentile(oneVoice[b], 0.5), percentile(oneVoice[b], 0.95),
                    percentile(oneVoice[b], 1.0), twoPeople[b].size(), percentile(twoPeople[b], 0.0),
                    percentile(twoPeople[b], 0.01), percentile(twoPeople[b], 0.05));
    for (int b = 0; b < 3; ++b)
        std::printf("the same in the telephone band, the shorter %s: one voice p50 %.2f p95 %.2f max %.2f; two people min %.2f "
                    "p1 %.2f p5 %.2f\n",
                    bins[b], percentile(oneVoiceTelephone[b], 0.5), percentile(oneVoiceTelephone[b], 0.95),
                    percentile(oneVoiceTelephone[b], 1.0), percentile(twoPeopleTelephone[b], 0.0),
                    percentile(twoPeopleTelephone[b], 0.01), percentile(twoPeopleTelephone[b], 0.05));

    std::map<int, QString> familyOf;
    QStringList families;
    for (size_t p = 0; p < kPeople.size(); ++p) {
        familyOf[int(p)] = kPeople[p].family;
        if (!families.contains(kPeople[p].family)) families << kPeople[p].family;
    }
    const std::vector<Query> queries = leaveOneCallOut(samples);
    std::printf("%zu samples (%.0f s or more, most of their speech one person's)\n", samples.size(), VoiceBench::minSampleSeconds);
    std::printf("identification, leave one call out, each family left out (scale and thresholds picked on the others):\n");
    for (const QString& family : families) {
        const Pick pick = pickOn(samples, queries, [&](int p) { return familyOf[p] != family; });
        printReading(family, pick, readAt(samples, queries, pick, [&](int p) { return familyOf[p] == family; }));
    }
    Pick all = pickOn(samples, queries, [](int) { return true; });
    std::printf("picked on every family: spread %.2f, candidate %.3f, confident %.3f\n", all.spread,
                all.score(all.candidateAngle), all.score(all.confidentAngle));
    all.spread = VoicePrints::kAngleSpread;
    std::printf("the same thresholds on the scale in use (spread %.2f): candidate %.3f, confident %.3f\n", all.spread,
                all.score(all.candidateAngle), all.score(all.confidentAngle));
    Pick inUse{VoicePrints::kAngleSpread, 0, 0};
    inUse.candidateAngle = std::acos(double(VoiceMemory::candidateScore)) / inUse.spread;
    inUse.confidentAngle = std::acos(double(VoiceMemory::confidentScore)) / inUse.spread;
    std::printf("in use (spread %.2f, candidate %.3f, confident %.3f), each family:\n", inUse.spread,
                double(VoiceMemory::candidateScore), double(VoiceMemory::confidentScore));
    for (const QString& family : families)
        printReading(family, inUse, readAt(samples, queries, inUse, [&](int p) { return familyOf[p] == family; }));

    // The real matcher over galleries of the other calls, at the scores in use.
    {
        int named = 0, known = 0, wrong = 0, proposedWrongly = 0, openProposed = 0;
        for (const Sample& q : samples) {
            VoiceGallery gallery;
            for (const Sample& g : samples) {
                if (g.call == q.call) continue;
                VoiceGallery::Sample s;
                s.embedding = g.print;
                s.call = QStringLiteral("call-%1").arg(g.call);
                s.label = g.label;
                gallery.enroll(s, nameOf(g.person));
            }
            const VoiceMemory::Match match = VoiceMemory::match(q.print, gallery, {});
            const bool inGallery = gallery.person(nameOf(q.person)) != nullptr;
            known += inGallery ? 1 : 0;
            if (match.confident) (match.candidates.front().person == nameOf(q.person) ? named : wrong)++;
            for (const VoiceMemory::Candidate& c : match.candidates)
                if (c.person != nameOf(q.person)) {
                    ++proposedWrongly;
                    break;
                }
            if (!inGallery && !match.candidates.empty()) ++openProposed;
        }
        std::printf("the matcher in use: %d of %d queries of a person in another call named confidently, %d named wrongly, "
                    "%d with a wrong name proposed, %d voices of no other call proposed\n",
                    named, known, wrong, proposedWrongly, openProposed);
    }

    // The voice bench's own report, over every family and over each alone.
    std::vector<VoiceBench::Sample> bench;
    for (const Sample& s : samples) {
        VoiceBench::Sample b;
        b.call = QStringLiteral("cross-call-%1").arg(calls[size_t(s.call)].seed);
        b.person = nameOf(s.person);
        b.evidence = VoiceBench::Evidence::manual;
        b.app = familyOf[s.person];
        b.label = s.label;
        b.seconds = s.seconds;
        b.purity = s.purity;
        b.embedding = s.print;
        bench.push_back(std::move(b));
    }
    VoiceBench::RunNotes notes;
    notes.dims = bench.empty() ? 0 : int(bench.front().embedding.size());
    notes.mergeDistance = setting.merge;
    std::printf("\nthe voice bench's report, every family:\n%s\n", qPrintable(VoiceBench::report(bench, notes)));
    for (const QString& family : families) {
        std::vector<VoiceBench::Sample> own;
        for (const VoiceBench::Sample& b : bench)
            if (b.app == family) own.push_back(b);
        std::printf("\nthe voice bench's report, %s alone:\n%s\n", qPrintable(family), qPrintable(VoiceBench::report(own, notes)));
    }
}

}  // namespace CrossCalls
