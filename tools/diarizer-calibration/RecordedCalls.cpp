#include "RecordedCalls.h"

#include "SplitMix64.h"
#include "VoiceBench.h"
#include "VoiceClassStats.h"
#include "VoiceGallery.h"
#include "VoiceMemory.h"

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

// The telephony prompt packages' voices, each one person reading whole
// sentences: their prompts of 1 to 10 s (not the digits and letters of
// their subfolders, nor tones). Allison's English and Spanish folders are
// one person. Three of the seven are kept out, one of them at 8 kHz.
void addPromptVoices(std::vector<Person>& out) {
    const QString root = QStringLiteral("/usr/share/asterisk/sounds/");
    const struct {
        const char* name;
        std::vector<const char*> folders;
        const char* pattern;
        double bytesPerSecond;
        bool keptOut;
    } voices[] = {
        {"Allison", {"en_US_f_Allison", "es_MX_f_Allison"}, "*.g722", 8000, false},
        {"IvrvoiceRU", {"ru_RU_f_IvrvoiceRU"}, "*.g722", 8000, false},
        {"Armelle", {"fr"}, "*.gsm", 1650, false},
        {"Menardi", {"it_IT_f_Menardi"}, "*.wav", 16000, false},
        {"June", {"fr_CA_f_June"}, "*.g722", 8000, true},
        {"Carlo", {"it_IT_m_Carlo"}, "*.g722", 8000, true},
        {"es_CO", {"es"}, "*.gsm", 1650, true},
    };
    for (const auto& voice : voices) {
        Person person{QStringLiteral("prompts %1").arg(QString::fromUtf8(voice.name)),
                      QStringLiteral("prompts %1").arg(QString::fromUtf8(voice.name)), {}, voice.keptOut, true, {}};
        for (const char* folder : voice.folders)
            for (const QFileInfo& file : QDir(root + QString::fromUtf8(folder))
                                             .entryInfoList({QString::fromUtf8(voice.pattern)}, QDir::Files, QDir::Name)) {
                const QString name = file.completeBaseName();
                if (name.contains(QStringLiteral("tone")) || name.contains(QStringLiteral("beep")) ||
                    name.contains(QStringLiteral("monkeys")))
                    continue;
                const double seconds = double(file.size()) / voice.bytesPerSecond;
                if (seconds < 1 || seconds > 10) continue;
                person.recordings << file.absoluteFilePath();
                person.seconds.push_back(seconds);
            }
        if (person.recordings.size() >= 50) out.push_back(std::move(person));
    }
}

// Each folder of recordings is one speaker. A language of every third in
// their sorted order is kept out of the calibration, with all its people.
std::vector<Person> findPeople() {
    std::vector<Person> out;
    const auto add = [&](const QString& name, const QString& language, const QString& folder) {
        QStringList files;
        for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.ogg")}, QDir::Files, QDir::Name))
            files << file.absoluteFilePath();
        // Too few recordings would say the same few over and over.
        if (files.size() >= 10) out.push_back({name, language, files, false, false, {}});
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
    addPromptVoices(out);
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

// About a second a recording of letters or words with its pause.
constexpr double kItemSeconds = 0.95;

// One line of `items` recordings of a person, drawn without repeats within
// it; `seconds`, when given, gets its recordings' length.
AudioFixtures::CallLine recordedLine(bool owner, int person, int items, double gainDB, SplitMix64& random,
                                     double* seconds = nullptr) {
    const Person& p = people()[size_t(person)];
    std::vector<int> order(size_t(p.recordings.size()));
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    random.shuffle(order);
    AudioFixtures::CallLine line(owner, QString(), {}, p.name, p.language);
    QStringList said;
    for (int i = 0; i < items && i < int(order.size()); ++i) {
        const QString file = p.recordings[order[size_t(i)]];
        if (seconds) *seconds += p.seconds.empty() ? kItemSeconds : p.seconds[size_t(order[size_t(i)])];
        line.recordings << file;
        said << QFileInfo(file).completeBaseName();
    }
    line.text = said.join(QLatin1Char(' '));
    line.gainDB = gainDB;
    return line;
}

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
        const bool sentences = people()[size_t(call.parts[v].person)].sentences;
        for (int k = 0; k < lines && left[v] > 0; ++k) {
            if (sentences) {
                // One to three sentences a line.
                double said = 0;
                recipe.lines.push_back(recordedLine(false, call.parts[v].person, 1 + int(random.below(3)), call.parts[v].gainDB,
                                                    random, &said));
                left[v] -= said;
                continue;
            }
            const int items = brief ? 3 + int(random.below(3)) : 2 + int(random.below(6));
            recipe.lines.push_back(recordedLine(false, call.parts[v].person, items, call.parts[v].gainDB, random));
            left[v] -= items * kItemSeconds;
        }
        if (random.below(3) != 0) owner();
        previous = v;
    }
    owner();
    double estimate = recipe.lead;
    std::map<QString, double> lengthOf;
    for (const Part& part : call.parts) {
        const Person& p = people()[size_t(part.person)];
        for (qsizetype i = 0; i < p.recordings.size() && size_t(i) < p.seconds.size(); ++i)
            lengthOf[p.recordings[i]] = p.seconds[size_t(i)];
    }
    for (const auto& line : recipe.lines) {
        for (const QString& file : line.recordings) {
            const auto known = lengthOf.find(file);
            estimate += known == lengthOf.end() ? 1.2 : known->second + 0.3;
        }
        estimate += recipe.gap;
    }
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
        if (people()[p].keptOut == keptOut && !people()[p].sentences) pool.push_back(int(p));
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

std::vector<Call> sentencePlan(bool keptOut) {
    std::vector<int> pool, owners;
    for (size_t p = 0; p < people().size(); ++p)
        if (people()[p].keptOut == keptOut) (people()[p].sentences ? pool : owners).push_back(int(p));
    std::vector<Call> calls;
    if (pool.size() < 3 || owners.empty()) return calls;
    SplitMix64 random(keptOut ? 9009 : 8008);
    const double quieter[] = {0, -4, -8, -11, -13, -15, -15, -17, -19, -20};
    const auto add = [&](Kind kind, size_t voices) {
        std::vector<int> who = pool;
        random.shuffle(who);
        who.resize(voices);
        Call call;
        call.index = int(calls.size());
        call.kind = kind;
        call.seed = (keptOut ? 900000 : 800000) + calls.size() * 31;
        call.owner = owners[random.below(owners.size())];
        // 3 to 8 minutes, about two thirds of it the remote side's speech.
        const double remote = 60 * (3 + double(random.below(6))) * 0.65;
        for (size_t v = 0; v < voices; ++v) {
            Part part{who[v], 0, remote / double(voices)};
            if (kind == Kind::two && v == 1) part.gainDB = quieter[random.below(std::size(quieter))];
            if (kind == Kind::three && v > 0) part.gainDB = -3.0 * double(random.below(6));
            call.parts.push_back(part);
        }
        if (random.below(2) == 0 && kind == Kind::two) std::swap(call.parts[0], call.parts[1]);
        call.recipe = recipeOf(call);
        calls.push_back(std::move(call));
    };
    for (int i = 0; i < 8; ++i) add(Kind::one, 1);
    for (int i = 0; i < 10; ++i) add(Kind::two, 2);
    for (int i = 0; i < 6; ++i) add(Kind::three, 3);
    return calls;
}

std::vector<std::vector<Call>> throughApps(const std::vector<Call>& calls) {
    using Codec = AudioFixtures::CallingApp::Codec;
    std::vector<std::vector<Call>> out(4, calls);
    for (size_t c = 0; c < calls.size(); ++c) {
        out[1][c].app = {Codec::opus, 12 + 4 * int(calls[c].seed / 31 % 4), 0};
        out[2][c].app = {Codec::g711, 0, 0};
        out[3][c].app = {Codec::opus, 24, 0.02};
    }
    return out;
}

QString appName(const std::vector<Call>& calls) {
    if (calls.empty()) return {};
    const AudioFixtures::CallingApp& app = calls.front().app;
    if (app.codec != AudioFixtures::CallingApp::Codec::opus || app.lost > 0) return app.name();
    int least = 1000, most = 0;
    for (const Call& call : calls) least = std::min(least, call.app.kbps), most = std::max(most, call.app.kbps);
    return QStringLiteral("opus-%1-%2k").arg(least).arg(most);
}

void make(std::vector<Call>& calls, const QDir& cache, int workers) {
    QDir().mkpath(cache.filePath(QStringLiteral("fixtures")));
    qputenv("QUILLORY_FIXTURE_CACHE", cache.filePath(QStringLiteral("fixtures")).toUtf8());
    std::mutex lock;
    CrossCalls::inParallel(calls.size(), workers, [&](size_t c) {
        Call& call = calls[c];
        call.heard = CrossCalls::hear(cache.filePath(QStringLiteral("recorded-call-%1.m4a").arg(call.seed)), call.recipe, call.app);
        std::lock_guard guard(lock);
        std::printf("  recorded call %zu of %zu: %.1f min, %zu voices, %s\n", c + 1, calls.size(),
                    call.heard.made.lines.empty() ? 0.0 : call.heard.made.lines.back().end / 60, call.parts.size(),
                    qPrintable(call.app.name()));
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
            setting.merge, setting.sameVoiceGain, setting.sameClasses, setting.nearest);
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
        {
            std::map<QString, double> rawSeconds;
            for (const DiarizedSegment& s : raw.segments) rawSeconds[s.speakerId] += s.end - s.start;
            const auto rawPerson = [&](const QString& id) {
                std::map<int, double> seconds;
                for (const DiarizedSegment& s : raw.segments)
                    if (s.speakerId == id)
                        for (const AudioFixtures::PlacedLine& line : call.heard.made.lines)
                            if (!line.owner)
                                seconds[personOf.at(line.voice)] +=
                                    std::max(0.0, std::min(double(s.end), line.end) - std::max(double(s.start), line.start));
                int best = -1;
                double most = 0, all = 0;
                for (const auto& [person, s] : seconds) {
                    all += s;
                    if (s > most) most = s, best = person;
                }
                return most >= 0.8 * all ? best : -1;
            };
            for (auto a = raw.voiceClasses.begin(); a != raw.voiceClasses.end(); ++a)
                for (auto b = std::next(a); b != raw.voiceClasses.end(); ++b) {
                    if (rawSeconds[a->first] < 5 || rawSeconds[b->first] < 5) continue;
                    const int pa = rawPerson(a->first), pb = rawPerson(b->first);
                    if (pa < 0 || pb < 0) continue;
                    r.rawPairs.push_back({pa == pb, VoiceClassStats::distance(a->second, b->second),
                                          VoiceClassStats::distance(a->second, b->second, VoiceClassStats::Band::telephone)});
                }
        }
        {
            // Every two speakers kept for their length: their clusters' frames pooled.
            std::map<QString, VoiceClassStats> classes;
            std::map<QString, FrameGaussian> frames;
            for (const auto& [id, root] : d.merged) {
                if (const auto it = raw.voiceClasses.find(id); it != raw.voiceClasses.end()) classes[root] += it->second;
                if (const auto it = raw.voicedFrames.find(id); it != raw.voicedFrames.end()) frames[root] += it->second;
            }
            std::map<QString, double> seconds;
            for (const DiarizedSegment& s : raw.segments)
                if (const auto it = d.merged.find(s.speakerId); it != d.merged.end()) seconds[it->second] += s.end - s.start;
            for (auto a = d.labels.begin(); a != d.labels.end(); ++a)
                for (auto b = std::next(a); b != d.labels.end(); ++b) {
                    if (seconds[a->first] < CallPipeline::systemMinClusterSeconds ||
                        seconds[b->first] < CallPipeline::systemMinClusterSeconds)
                        continue;
                    const int pa = mostOf(a->first), pb = mostOf(b->first);
                    if (pa < 0 || pb < 0) continue;
                    r.longPairs.push_back({pa == pb, std::min(seconds[a->first], seconds[b->first]),
                                           VoiceClassStats::distance(classes[a->first], classes[b->first]),
                                           OfflineDiarizer::unitAngle(classes[a->first].print(), classes[b->first].print()),
                                           FrameGaussian::splitGain(frames[a->first], frames[b->first])});
                }
        }
        ++r.calls;
        if (right) ++r.labelsRight;
        ++r.rightOfKind[call.kind].second;
        if (right) ++r.rightOfKind[call.kind].first;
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
    std::printf("  labels equal voices by kind:");
    for (const auto& [kind, counts] : r.rightOfKind) std::printf(" %s %d of %d;", kindName(kind), counts.first, counts.second);
    std::printf("\n");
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
    for (const bool same : {true, false}) {
        std::vector<double> whole, telephone;
        for (const Reading::RawPair& p : r.rawPairs)
            if (p.same == same) whole.push_back(p.whole), telephone.push_back(p.telephone);
        std::printf("  raw clusters of 5 s or more, %-10s n=%3zu: class distance whole band min %5.2f p5 %5.2f p50 %5.2f "
                    "p95 %5.2f max %5.2f; telephone band min %5.2f p5 %5.2f p50 %5.2f p95 %5.2f max %5.2f\n",
                    same ? "one voice" : "two people", whole.size(), percentile(whole, 0), percentile(whole, 0.05),
                    percentile(whole, 0.5), percentile(whole, 0.95), percentile(whole, 1), percentile(telephone, 0),
                    percentile(telephone, 0.05), percentile(telephone, 0.5), percentile(telephone, 0.95),
                    percentile(telephone, 1));
    }
    for (const QString& fault : r.faults) std::printf("    %s\n", qPrintable(fault));
    CrossCalls::printShortPairs(r.shortPairs, title);
}

void printLongPairs(const std::vector<Reading::LongPair>& pairs, const char* title) {
    std::printf("%s: two speakers kept for their length in one call\n", title);
    for (const bool same : {true, false}) {
        std::vector<double> classes, angle, gain, shorter;
        for (const Reading::LongPair& p : pairs)
            if (p.same == same) {
                classes.push_back(p.classes);
                angle.push_back(p.angle);
                gain.push_back(p.gain);
                shorter.push_back(p.shorter);
            }
        std::printf("  %-10s n=%3zu | class distance min %5.2f p10 %5.2f p50 %5.2f p90 %5.2f max %5.2f | print angle min %.2f "
                    "p50 %.2f max %.2f | split gain min %5.2f p50 %5.2f max %5.2f | shorter p50 %.0f s\n",
                    same ? "one voice" : "two people", classes.size(), percentile(classes, 0), percentile(classes, 0.1),
                    percentile(classes, 0.5), percentile(classes, 0.9), percentile(classes, 1), percentile(angle, 0),
                    percentile(angle, 0.5), percentile(angle, 1), percentile(gain, 0), percentile(gain, 0.5),
                    percentile(gain, 1), percentile(shorter, 0.5));
    }
}

void identify(const std::vector<std::vector<Call>>& byApp, const CrossCalls::Setting& setting, const char* title,
              VoiceClassStats::Band band) {
    struct Sample {
        size_t app = 0;
        int call = 0;
        int person = -1;
        std::vector<float> print;
    };
    const VoiceFeatures::SampleReader none = [](size_t, size_t, std::vector<float>& out) { out.clear(); };
    std::vector<Sample> samples;
    for (size_t a = 0; a < byApp.size(); ++a)
        for (const Call& call : byApp[a]) {
            const CallPipeline::ChannelDiarization d = CallPipeline::channelSpeakers(
                call.heard.raw, 0, none, CallPipeline::remoteLabels, QStringLiteral("sys"), false,
                CallPipeline::systemMinClusterSeconds, setting.merge, setting.sameVoiceGain, setting.sameClasses,
                setting.nearest);
            for (const VoicePrints::Voice& voice : d.voices) {
                if (voice.seconds < VoiceBench::minSampleSeconds || voice.embedding.empty()) continue;
                std::map<QString, double> heard;
                double all = 0;
                for (const auto& span : voice.spans)
                    for (const AudioFixtures::PlacedLine& line : call.heard.made.lines) {
                        if (line.owner) continue;
                        const double o = std::max(0.0, std::min(span[1], line.end) - std::max(span[0], line.start));
                        heard[line.voice] += o;
                        all += o;
                    }
                QString most;
                for (const auto& [voiceName, seconds] : heard)
                    if (most.isEmpty() || seconds > heard[most]) most = voiceName;
                if (most.isEmpty() || heard[most] < 0.7 * all) continue;
                int person = -1;
                for (const Part& part : call.parts)
                    if (people()[size_t(part.person)].name == most) person = part.person;
                VoiceClassStats pooled;
                for (const QString& id : voice.clusters)
                    if (const auto it = call.heard.raw.voiceClasses.find(id); it != call.heard.raw.voiceClasses.end())
                        pooled += it->second;
                samples.push_back({a, call.index, person, pooled.print(band)});
            }
        }
    std::printf("\n%s, prints of the %s band: known again across calls, the gallery's calls through one application and the "
                "query's through another (candidate %.2f, confident %.2f)\n",
                title, band == VoiceClassStats::Band::whole ? "whole" : "telephone", double(VoiceMemory::candidateScore),
                double(VoiceMemory::confidentScore));
    std::printf("  gallery <- query           | queries | same person p5 / p50 | ranked first | named | wrongly | "
                "false accepts | people's median under 0.5\n");
    int allQueries = 0, allFirst = 0, allNamed = 0, allWrong = 0, allFalse = 0;
    std::vector<double> allSame;
    for (size_t g = 0; g < byApp.size(); ++g)
        for (size_t q = 0; q < byApp.size(); ++q) {
            int queries = 0, first = 0, named = 0, wrong = 0, falseAccepts = 0;
            std::vector<double> same;
            std::map<int, std::vector<double>> samePerPerson;
            for (const Sample& query : samples) {
                if (query.app != q || query.person < 0) continue;
                VoiceGallery gallery, without;
                for (const Sample& other : samples) {
                    if (other.app != g || other.call == query.call || other.person < 0) continue;
                    VoiceGallery::Sample kept;
                    kept.embedding = other.print;
                    kept.call = QStringLiteral("call-%1").arg(other.call);
                    kept.label = QStringLiteral("Remote 1");
                    const QString name = people()[size_t(other.person)].name;
                    gallery.enroll(kept, name);
                    if (other.person != query.person) without.enroll(kept, name);
                    if (other.person == query.person) {
                        const double c = VoicePrints::cosine(query.print, other.print);
                        same.push_back(c);
                        samePerPerson[query.person].push_back(c);
                    }
                }
                const QString truth = people()[size_t(query.person)].name;
                if (!gallery.person(truth)) continue;
                ++queries;
                // The best print of each person.
                QString best;
                float top = -2;
                for (const VoiceGallery::Person& person : gallery.people)
                    for (const auto& kept : person.samples)
                        if (const float c = VoicePrints::cosine(query.print, kept.embedding); c > top) top = c, best = person.name;
                first += best == truth ? 1 : 0;
                const VoiceMemory::Match match = VoiceMemory::match(query.print, gallery, {});
                if (match.confident) (match.candidates.front().person == truth ? named : wrong)++;
                falseAccepts += VoiceMemory::match(query.print, without, {}).candidates.empty() ? 0 : 1;
            }
            int under = 0;
            for (const auto& [person, values] : samePerPerson) under += percentile(values, 0.5) < 0.5 ? 1 : 0;
            std::printf("  %-11s <- %-11s | %7d | %7.2f / %5.2f | %5d (%3.0f %%) | %5d (%3.0f %%) | %7d | %13d | %d of %zu\n",
                        qPrintable(appName(byApp[g]).left(11)), qPrintable(appName(byApp[q]).left(11)),
                        queries, percentile(same, 0.05), percentile(same, 0.5), first, queries ? 100.0 * first / queries : 0.0,
                        named, queries ? 100.0 * named / queries : 0.0, wrong, falseAccepts, under, samePerPerson.size());
            if (g != q) {
                allQueries += queries, allFirst += first, allNamed += named, allWrong += wrong, allFalse += falseAccepts;
                allSame.insert(allSame.end(), same.begin(), same.end());
            }
        }
    std::printf("  across applications: %d queries, same person p50 %.2f, ranked first %d (%.1f %%), named %d (%.1f %%), "
                "wrongly %d, false accepts %d\n",
                allQueries, percentile(allSame, 0.5), allFirst, allQueries ? 100.0 * allFirst / allQueries : 0.0, allNamed,
                allQueries ? 100.0 * allNamed / allQueries : 0.0, allWrong, allFalse);
}

}  // namespace RecordedCalls
