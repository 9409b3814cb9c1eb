#include "RecordedCalls.h"

#include "SplitMix64.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace RecordedCalls {
namespace {

// Each folder of recordings is one speaker. A language of every third in
// their sorted order is kept out of the calibration, with all its people.
std::vector<Person> findPeople() {
    std::vector<Person> out;
    const auto add = [&](const QString& name, const QString& language, const QString& folder) {
        QStringList files;
        for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.ogg")}, QDir::Files, QDir::Name))
            files << file.absoluteFilePath();
        // Too few recordings would say the same few over and over.
        if (files.size() >= 10) out.push_back({name, language, files, false});
    };
    const QString letters = QStringLiteral("/usr/share/klettres");
    for (const QString& language : QDir(letters).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        for (const QString& part : {QStringLiteral("alpha"), QStringLiteral("syllab")})
            add(QStringLiteral("klettres %1/%2").arg(language, part), language, letters + QLatin1Char('/') + language + QLatin1Char('/') + part);
    const QString words = QStringLiteral("/usr/share/ktuberling/sounds");
    // The Serbian scripts' folders hold one set of recordings.
    for (const QString& language : QDir(words).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!language.contains(QLatin1Char('@'))) add(QStringLiteral("ktuberling %1").arg(language), language, words + QLatin1Char('/') + language);
    std::set<QString> languages;
    for (const Person& p : out) languages.insert(p.language);
    std::set<QString> keptOut;
    int n = 0;
    for (const QString& language : languages)
        if (n++ % 3 == 2) keptOut.insert(language);
    for (Person& p : out) p.keptOut = keptOut.count(p.language) > 0;
    return out;
}

// Draws the remote people of a call and its owner: no two of one language.
std::vector<int> drawPeople(const std::vector<int>& pool, size_t count, SplitMix64& random) {
    std::vector<int> order = pool;
    random.shuffle(order);
    std::vector<int> out;
    std::set<QString> languages;
    for (const int p : order) {
        if (out.size() == count) break;
        if (languages.insert(people()[size_t(p)].language).second) out.push_back(p);
    }
    return out;
}

// One line of `items` recordings of a person, drawn without repeats within it.
AudioFixtures::CallLine recordedLine(bool owner, int person, int items, double gainDB, SplitMix64& random) {
    const Person& p = people()[size_t(person)];
    std::vector<int> order(size_t(p.recordings.size()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    random.shuffle(order);
    AudioFixtures::CallLine line(owner, QString(), {}, p.name, p.language);
    QStringList said;
    for (int i = 0; i < items && i < int(order.size()); ++i) {
        const QString file = p.recordings[order[size_t(i)]];
        line.recordings << file;
        said << QFileInfo(file).completeBaseName();
    }
    line.text = said.join(QLatin1Char(' '));
    line.gainDB = gainDB;
    return line;
}

// About a second a recording with its pause.
constexpr double kItemSeconds = 0.95;

// The remote people take turns of one or two lines; the owner answers after
// two turns in three, otherwise the next remote person answers at once.
AudioFixtures::CallRecipe recipeOf(const Call& call) {
    SplitMix64 random(call.seed);
    AudioFixtures::CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.ownerVoice = people()[size_t(call.owner)].name;
    recipe.leakDelay = 0.02 + 0.01 * double(random.below(15));
    recipe.leakGainDB = -6 - double(random.below(18));
    recipe.reverb = random.below(2) == 0;
    if (random.below(3) == 0) recipe.noiseDBFS = -60 - double(random.below(15));
    recipe.gap = 0.4 + 0.1 * double(random.below(6));
    std::vector<double> left;
    for (const Part& part : call.parts) left.push_back(part.seconds);
    const auto owner = [&] { recipe.lines.push_back(recordedLine(true, call.owner, 1 + int(random.below(3)), 0, random)); };
    owner();
    size_t previous = call.parts.size();
    while (std::any_of(left.begin(), left.end(), [](double s) { return s > 0; })) {
        std::vector<size_t> choices;
        for (size_t v = 0; v < call.parts.size(); ++v)
            if (left[v] > 0 && v != previous) choices.push_back(v);
        if (choices.empty())
            for (size_t v = 0; v < call.parts.size(); ++v)
                if (left[v] > 0) choices.push_back(v);
        double total = 0;
        for (const size_t v : choices) total += left[v];
        double pick = total * double(random.below(1000)) / 1000.0;
        size_t v = choices.back();
        for (const size_t c : choices) {
            if (pick < left[c]) {
                v = c;
                break;
            }
            pick -= left[c];
        }
        const bool brief = call.kind == Kind::shortSpeaker && v + 1 == call.parts.size();
        const int lines = brief ? 1 : 1 + int(random.below(2));
        for (int k = 0; k < lines && left[v] > 0; ++k) {
            const int items = brief ? 3 + int(random.below(3)) : 2 + int(random.below(6));
            recipe.lines.push_back(recordedLine(false, call.parts[v].person, items, call.parts[v].gainDB, random));
            left[v] -= items * kItemSeconds;
        }
        if (random.below(3) != 0) owner();
        previous = v;
    }
    owner();
    double estimate = recipe.lead;
    for (const auto& line : recipe.lines) estimate += 1.2 * double(line.recordings.size()) + recipe.gap;
    recipe.seconds = std::ceil(estimate * 1.3 + 10);
    return recipe;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return std::nan("");
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

}  // namespace

const std::vector<Person>& people() {
    static const std::vector<Person> found = findPeople();
    return found;
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::one: return "one";
    case Kind::two: return "two";
    case Kind::three: return "three";
    case Kind::shortSpeaker: return "short speaker";
    }
    return "";
}

std::vector<Call> plan(bool keptOut) {
    std::vector<int> pool;
    for (size_t p = 0; p < people().size(); ++p)
        if (people()[p].keptOut == keptOut) pool.push_back(int(p));
    std::vector<Call> calls;
    if (pool.size() < 4) return calls;
    SplitMix64 random(keptOut ? 7007 : 6006);
    // Levels of the quieter person of two: most of them 11 to 20 dB under.
    const double quieter[] = {0, -4, -8, -11, -13, -15, -15, -17, -19, -20};
    const auto add = [&](Kind kind, size_t voices) {
        const std::vector<int> who = drawPeople(pool, voices + 1, random);
        if (who.size() < voices + 1) return;
        Call call;
        call.index = int(calls.size());
        call.kind = kind;
        call.seed = (keptOut ? 700000 : 600000) + calls.size() * 31;
        call.owner = who.back();
        for (size_t v = 0; v < voices; ++v) {
            Part part{who[v], 0, 50 + double(random.below(40))};
            if (kind == Kind::two && v == 1) part.gainDB = quieter[random.below(std::size(quieter))];
            if (kind == Kind::three && v > 0) part.gainDB = -3.0 * double(random.below(6));
            if (kind == Kind::shortSpeaker && v + 1 == voices) {
                part.gainDB = -6.0 * double(random.below(3));
                part.seconds = 8 + double(random.below(5));
            }
            call.parts.push_back(part);
        }
        // The quieter one is not always the one who speaks first.
        if (random.below(2) == 0 && kind == Kind::two) std::swap(call.parts[0], call.parts[1]);
        call.recipe = recipeOf(call);
        calls.push_back(std::move(call));
    };
    for (int i = 0; i < 6; ++i) add(Kind::one, 1);
    for (int i = 0; i < 20; ++i) add(Kind::two, 2);
    for (int i = 0; i < 12; ++i) add(Kind::three, 3);
    for (int i = 0; i < 8; ++i) add(Kind::shortSpeaker, 2 + random.below(2));
    return calls;
}

void make(std::vector<Call>& calls, const QDir& cache, int workers) {
    QDir().mkpath(cache.filePath(QStringLiteral("fixtures")));
    qputenv("QUILLORY_FIXTURE_CACHE", cache.filePath(QStringLiteral("fixtures")).toUtf8());
    std::mutex lock;
    CrossCalls::inParallel(calls.size(), workers, [&](size_t c) {
        Call& call = calls[c];
        call.heard = CrossCalls::hear(cache.filePath(QStringLiteral("recorded-call-%1.m4a").arg(call.seed)), call.recipe);
        std::lock_guard guard(lock);
        std::printf("  recorded call %zu of %zu: %.1f min, %zu voices\n", c + 1, calls.size(),
                    call.heard.made.lines.empty() ? 0.0 : call.heard.made.lines.back().end / 60, call.parts.size());
        std::fflush(stdout);
    });
}

Reading read(const std::vector<Call>& calls, const CrossCalls::Setting& setting, const DiarizerConfig* config) {
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    Reading r;
    for (const Call& call : calls) {
        const Diarization raw = config ? OfflineDiarizer(*config).process(call.heard.frames) : call.heard.raw;
        const CallPipeline::ChannelDiarization d = CallPipeline::channelSpeakers(
            raw, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"), false, CallPipeline::systemMinClusterSeconds,
            setting.merge, setting.keepApart, setting.sameVoiceGain, setting.sameClasses, setting.shortFold);
        std::map<QString, int> personOf;
        for (const Part& part : call.parts) personOf[people()[size_t(part.person)].name] = part.person;
        std::map<int, std::map<QString, double>> overlap;
        std::map<int, double> total;
        for (const AudioFixtures::PlacedLine& line : call.heard.made.lines) {
            if (line.owner) continue;
            const int person = personOf.at(line.voice);
            total[person] += line.end - line.start;
            for (const DiarizedSegment& s : d.segments) {
                const auto label = d.labels.find(s.speakerId);
                if (label == d.labels.end()) continue;
                overlap[person][label->second] +=
                    std::max(0.0, std::min(double(s.end), line.end) - std::max(double(s.start), line.start));
            }
        }
        std::map<QString, int> mainOf;
        std::set<QString> labels;
        for (const auto& [id, label] : d.labels) labels.insert(label);
        for (const QString& label : labels) {
            double most = 0;
            for (const auto& [person, byLabel] : overlap)
                if (const auto it = byLabel.find(label); it != byLabel.end() && it->second > most)
                    most = it->second, mainOf[label] = person;
        }
        double loudest = -1000;
        for (const Part& part : call.parts) loudest = std::max(loudest, part.gainDB);
        bool right = labels.size() == call.parts.size();
        QStringList faults;
        for (size_t v = 0; v < call.parts.size(); ++v) {
            const Part& part = call.parts[v];
            int own = 0;
            double ownSeconds = 0;
            for (const auto& [label, person] : mainOf)
                if (person == part.person) {
                    ++own;
                    ownSeconds = std::max(ownSeconds, overlap[person][label]);
                }
            const double share = total[part.person] > 0 ? ownSeconds / total[part.person] : 0;
            double anySeconds = 0;
            for (const auto& [label, seconds] : overlap[part.person]) anySeconds += seconds;
            const double covered = total[part.person] > 0 ? anySeconds / total[part.person] : 0;
            ++r.voices;
            if (own > 1) ++r.split;
            if (own == 0) ++r.joined;
            right = right && own == 1;
            r.own.push_back({part.gainDB - loudest, share, covered});
            const bool isShort = call.kind == Kind::shortSpeaker && v + 1 == call.parts.size();
            if (isShort) {
                ++r.shortSpeakers;
                if (own > 0) ++r.shortKept;
            }
            if (own != 1 || share < 0.9)
                faults << QStringLiteral("%1%2 at %3 dB: %4 labels, %5 % own, %6 % under any")
                              .arg(people()[size_t(part.person)].name, isShort ? QStringLiteral(" (short)") : QString())
                              .arg(part.gainDB - loudest, 0, 'f', 0)
                              .arg(own)
                              .arg(100 * share, 0, 'f', 0)
                              .arg(100 * covered, 0, 'f', 0);
        }
        // The person most of a merged speaker's raw speech is.
        const auto mostOf = [&](const QString& id) {
            std::map<int, double> seconds;
            for (const DiarizedSegment& s : raw.segments) {
                if (!d.merged.count(s.speakerId) || d.merged.at(s.speakerId) != id) continue;
                for (const AudioFixtures::PlacedLine& line : call.heard.made.lines)
                    if (!line.owner)
                        seconds[personOf.at(line.voice)] +=
                            std::max(0.0, std::min(double(s.end), line.end) - std::max(double(s.start), line.start));
            }
            int best = -1;
            double most = 0;
            for (const auto& [person, s] : seconds)
                if (s > most) most = s, best = person;
            return best;
        };
        CrossCalls::addShortPairs(CrossCalls::shortEvidence(raw, d), mostOf, r.shortPairs);
        ++r.calls;
        if (right) ++r.labelsRight;
        if (!right || !faults.isEmpty()) {
            // Each raw cluster's people and the speaker it went to: a person
            // under another's label was mixed by the clustering or joined after.
            std::map<QString, std::map<int, double>> rawPeople;
            for (const DiarizedSegment& s : raw.segments)
                for (const AudioFixtures::PlacedLine& line : call.heard.made.lines)
                    if (!line.owner)
                        rawPeople[s.speakerId][personOf.at(line.voice)] +=
                            std::max(0.0, std::min(double(s.end), line.end) - std::max(double(s.start), line.start));
            std::map<QString, QString> folded;
            for (const auto& decision : d.shortSpeakers)
                if (decision.folded && decision.nearest) folded[decision.id] = *decision.nearest;
            QStringList clusters;
            for (const auto& [id, byPerson] : rawPeople) {
                QStringList who;
                for (const auto& [person, seconds] : byPerson)
                    if (seconds >= 1) who << QStringLiteral("%1 %2 s").arg(people()[size_t(person)].name).arg(seconds, 0, 'f', 0);
                const auto merged = d.merged.find(id);
                const QString root = merged == d.merged.end() ? id : merged->second;
                const auto host = folded.find(root);
                clusters << QStringLiteral("%1 to %2%3: %4")
                                .arg(id, root, host == folded.end() ? QString() : QStringLiteral(" folded into ") + host->second,
                                     who.join(QStringLiteral(", ")));
            }
            r.faults << QStringLiteral("call %1 (%2, %3 labels): %4\n      raw clusters: %5")
                            .arg(call.index)
                            .arg(QString::fromUtf8(kindName(call.kind)))
                            .arg(labels.size())
                            .arg(faults.join(QStringLiteral("; ")), clusters.join(QStringLiteral("; ")));
        }
    }
    return r;
}

void print(const Reading& r, const char* title) {
    std::printf("%s: %d calls, labels equal voices in %d (%.0f %%); %d voices, %d split, %d joined to another; short "
                "speakers kept %d of %d\n",
                title, r.calls, r.labelsRight, r.calls ? 100.0 * r.labelsRight / r.calls : 0.0, r.voices, r.split, r.joined,
                r.shortKept, r.shortSpeakers);
    const struct {
        const char* name;
        double from, to;
    } bins[] = {{"as loud", -0.5, 1}, {"1-10 dB under", -10.5, -0.5}, {"11-14 dB under", -14.5, -10.5},
                {"15-20 dB under", -20.5, -14.5}};
    for (const auto& bin : bins) {
        std::vector<double> shares, covered;
        for (const Reading::Own& o : r.own)
            if (o.dB > bin.from && o.dB <= bin.to) shares.push_back(o.share), covered.push_back(o.covered);
        const long atLeast90 = std::count_if(shares.begin(), shares.end(), [](double s) { return s >= 0.9; });
        std::printf("  %-15s n=%3zu own share min %5.1f %% p10 %5.1f %% p50 %5.1f %%, at least 90 %% in %ld; under any label "
                    "min %5.1f %% p50 %5.1f %%\n",
                    bin.name, shares.size(), 100 * percentile(shares, 0), 100 * percentile(shares, 0.1),
                    100 * percentile(shares, 0.5), atLeast90, 100 * percentile(covered, 0), 100 * percentile(covered, 0.5));
    }
    for (const QString& fault : r.faults) std::printf("    %s\n", qPrintable(fault));
    CrossCalls::printShortPairs(r.shortPairs, title);
}

}  // namespace RecordedCalls
