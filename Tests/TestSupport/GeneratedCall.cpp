#include "GeneratedCall.h"

#include "AudioFixtures.h"
#include "FixtureCache.h"
#include "ToolRun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <map>

namespace AudioFixtures {

namespace {

// Intermediate files are 32-bit float without dither, so every run gives the same samples.
QStringList callFloatFormat(int rate) {
    return {QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-e"),
            QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32")};
}

QString callNumber(double value) { return QString::number(value, 'f', 6); }

// A step of the mix. Only a whole call is worth keeping in the fixture cache
// (generatedCall): its steps are tens of megabytes each and no other call
// mixes the same.
void callSox(const QStringList& arguments) {
    ToolRun::check(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), QStringLiteral("-R")} + arguments, std::chrono::seconds(60));
}

// A line's own sound, which other calls speak too: kept. `output`: the file
// among the arguments that sox writes.
void lineSox(const QStringList& arguments, const QString& output) {
    ToolRun::fixture(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), QStringLiteral("-R")} + arguments, {output},
                     std::chrono::seconds(60));
}

double callSeconds(const QString& path) {
    return ToolRun::fixture(QStringLiteral("soxi"), {QStringLiteral("-D"), path}, {}, std::chrono::seconds(30))
        .standardOutput.trimmed()
        .toDouble();
}

// The samples sox makes of a time given to it as callNumber writes it.
qint64 callSamples(double seconds, int rate) {
    return qint64(callNumber(seconds).toDouble() * rate + 0.5);
}

// A track of `seconds` made of pieces that do not overlap, put in a row with
// the silence between them: the samples of mixing each piece, padded to its
// start, over silence, without writing a whole track's length per piece.
// False when two pieces overlap.
bool callTrackInARow(const QTemporaryDir& work, const QString& name, const std::vector<std::pair<QString, double>>& pieces,
                     double seconds, int rate, const QString& track) {
    struct Placed {
        QString file;
        qint64 start = 0, length = 0;
    };
    std::vector<Placed> placed;
    for (const auto& [file, start] : pieces)
        placed.push_back({file, callSamples(start, rate),
                          ToolRun::fixture(QStringLiteral("soxi"), {QStringLiteral("-s"), file}, {}, std::chrono::seconds(30))
                              .standardOutput.trimmed()
                              .toLongLong()});
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.start < b.start; });
    for (size_t i = 1; i < placed.size(); ++i)
        if (placed[i].start < placed[i - 1].start + placed[i - 1].length) return false;
    QStringList row;
    qint64 at = 0;
    for (size_t i = 0; i < placed.size(); ++i) {
        const QString padded = work.filePath(QStringLiteral("%1-%2.wav").arg(name).arg(i));
        callSox({placed[i].file, padded, QStringLiteral("pad"), QStringLiteral("%1s").arg(placed[i].start - at)});
        row << padded;
        at = placed[i].start + placed[i].length;
    }
    const qint64 total = callSamples(seconds, rate);
    callSox(row + QStringList{track, QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("%1s").arg(std::max<qint64>(0, total - at)),
                              QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("%1s").arg(total)});
    return true;
}

// A track of `seconds` made of the given (file, start) pieces over silence.
QString callTrack(const QTemporaryDir& work, const QString& name, const std::vector<std::pair<QString, double>>& pieces,
                  double seconds, int rate) {
    const QString track = work.filePath(name + QStringLiteral(".wav"));
    if (!pieces.empty() && callTrackInARow(work, name, pieces, seconds, rate, track)) return track;
    const QString silence = work.filePath(name + QStringLiteral("-silence.wav"));
    callSox(QStringList{QStringLiteral("-n")} + callFloatFormat(rate) +
            QStringList{silence, QStringLiteral("trim"), QStringLiteral("0"), callNumber(seconds)});
    QStringList mix{QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), silence};
    int index = 0;
    for (const auto& [file, start] : pieces) {
        const QString padded = work.filePath(QStringLiteral("%1-%2.wav").arg(name).arg(index++));
        callSox({file, padded, QStringLiteral("pad"), callNumber(start)});
        mix << QStringLiteral("-v") << QStringLiteral("1") << padded;
    }
    if (pieces.empty()) return silence;
    callSox(mix + QStringList{track, QStringLiteral("trim"), QStringLiteral("0"), callNumber(seconds)});
    return track;
}

std::vector<PlacedWord> callWords(const QString& text, double start, double length) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = text.split(space, Qt::SkipEmptyParts);
    qsizetype letters = 0;
    for (const QString& word : words) letters += word.size() + 1;
    std::vector<PlacedWord> placed;
    double at = start;
    for (const QString& word : words) {
        const double share = letters > 0 ? length * double(word.size() + 1) / double(letters) : 0;
        placed.push_back({word, at, at + share});
        at += share;
    }
    return placed;
}

// The effects that take a sound's leading and trailing silence off, below `level`.
QStringList callTrimmed(const QString& level) {
    return {QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"), level, QStringLiteral("reverse"),
            QStringLiteral("silence"), QStringLiteral("1"), QStringLiteral("0.01"), level, QStringLiteral("reverse")};
}

// A line of recorded sounds: each brought to a peak 3 dB under full scale
// (recordings of different people come at any level), trimmed of the
// silence and room noise around it, then a pause of 0.15 to 0.35 s between
// two of them, and `effects` over the whole.
void recordedLine(const QTemporaryDir& work, int line, const QStringList& recordings, int rate,
                  const QStringList& effects, const QString& output) {
    QStringList items;
    for (qsizetype i = 0; i < recordings.size(); ++i) {
        const QString item = work.filePath(QStringLiteral("line-%1-item-%2.wav").arg(line).arg(i));
        QString source = recordings[i];
        // sox reads no G.722: ffmpeg decodes it first.
        if (source.endsWith(QStringLiteral(".g722"), Qt::CaseInsensitive)) {
            const QString decoded = work.filePath(QStringLiteral("line-%1-item-%2-decoded.wav").arg(line).arg(i));
            ToolRun::fixture(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), QStringLiteral("file:") + source,
                              QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("file:") + decoded},
                             {decoded}, std::chrono::seconds(60));
            source = decoded;
        }
        QStringList arguments = QStringList{source} + callFloatFormat(rate) + QStringList{item} +
                                QStringList{QStringLiteral("norm"), QStringLiteral("-3")} +
                                callTrimmed(QStringLiteral("-40d"));
        if (i + 1 < recordings.size())
            arguments << QStringLiteral("pad") << QStringLiteral("0") << callNumber(0.15 + 0.05 * double(i * 7 % 5));
        lineSox(arguments, item);
        items << item;
    }
    lineSox(items + callFloatFormat(rate) + QStringList{output} + effects, output);
}

// A voice name without its pitch shift, and the shift in cents.
std::pair<QString, int> callVoiceShift(const QString& voice) {
    static const QRegularExpression shifted(QStringLiteral("^(.+)#([+-]\\d{1,4})$"));
    if (const QRegularExpressionMatch m = shifted.match(voice); m.hasMatch()) return {m.captured(1), m.captured(2).toInt()};
    return {voice, 0};
}

}  // namespace

CallRecipe threeVoiceRecipe() {
    const QString a = kRemoteVoiceA, b = kRemoteVoiceB;
    CallRecipe recipe;
    recipe.lines = {
        {true, QStringLiteral("Hello both, thanks for making time this afternoon."), {}},
        {false, QStringLiteral("Hi, happy to be here. I brought the latest numbers from the warehouse team."), {}, a},
        {false, QStringLiteral("And I have the shipping schedule for the next three months in front of me."), {}, b},
        {true, QStringLiteral("Great, so let us start with the warehouse, how full is it right now?"), {}},
        {false, QStringLiteral("It is at about eighty percent, which is higher than we planned for this season."), {}, a},
        {false, QStringLiteral("That matches what I see, two of the big containers arrived early in March."), {}, b},
        {true, QStringLiteral("Can we move some of the stock to the northern site?"), {}},
        {false, QStringLiteral("We could, but the northern site needs a new forklift before it takes heavy pallets."), {}, a},
        {false, QStringLiteral("The forklift order is already placed, delivery should be in the second week of May."), {}, b},
        {true, QStringLiteral("Then let us plan the move for the middle of May."), {}},
        {false, QStringLiteral("I will draft a plan and share it with everyone by the end of next week."), {}, a},
        {false, QStringLiteral("Please include the trucking costs, they went up again after the fuel surcharge."), {}, b},
        {true, QStringLiteral("Good point, and what about the customer orders that are waiting?"), {}},
        {false, QStringLiteral("Most of them can ship from the main site, only the oversized items have to wait."), {}, a},
        {false, QStringLiteral("I can ask the carrier whether they have a flatbed free for those oversized items."), {}, b},
        {true, QStringLiteral("Please do, and tell me what it would cost."), {}},
        {false, QStringLiteral("Also, the inventory count is due soon, we should schedule it before the move."), {}, a},
        {false, QStringLiteral("Agreed, counting twice would waste at least two full days of work for the team."), {}, b},
        {true, QStringLiteral("So the count first, then the move in May."), {}},
        {false, QStringLiteral("Yes. I will book the counting crew for the last weekend of April then."), {}, a},
        {false, QStringLiteral("And I will confirm the carrier and the flatbed by Wednesday at the latest."), {}, b},
        {true, QStringLiteral("Perfect, thank you both, let us talk again next Monday."), {}},
    };
    recipe.lead = 1.0;
    recipe.gap = 0.8;
    recipe.seconds = 100;
    recipe.leakDelay = 0.050;
    recipe.leakGainDB = -12;
    recipe.sampleRate = 48000;
    return recipe;
}

CallRecipe threeFestivalVoicesRecipe() {
    CallRecipe recipe = threeVoiceRecipe();
    recipe.ownerVoice = QStringLiteral("festival:cmu_us_slt_arctic_hts");
    for (CallLine& line : recipe.lines) {
        if (line.voice == kRemoteVoiceA) line.voice = QStringLiteral("festival:kal_diphone");
        else if (line.voice == kRemoteVoiceB) line.voice = QStringLiteral("festival:ked_diphone");
    }
    return recipe;
}

CallLine folderLine(bool owner, const QString& folder, int first, int count, double gainDB) {
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.ogg")}, QDir::Files, QDir::Name);
    CallLine line(owner, QString(), {}, folder);
    QStringList said;
    for (int i = 0; i < count && !files.isEmpty(); ++i) {
        const QFileInfo& file = files[(first + i) % files.size()];
        line.recordings << file.absoluteFilePath();
        said << file.completeBaseName();
    }
    line.text = said.join(QLatin1Char(' '));
    line.gainDB = gainDB;
    return line;
}

QStringList recordingsIn(const QString& folder) {
    QStringList files;
    for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.ogg"), QStringLiteral("*.wav"), QStringLiteral("*.gsm")}, QDir::Files,
                                                            QDir::Name)) {
        if (file.suffix() == QLatin1String("gsm")) {
            const double seconds = double(file.size()) / 1650;  // 13.2 kbit/s
            if (seconds < 1 || seconds > 10 || file.baseName().contains(QLatin1String("tone")) ||
                file.baseName().contains(QLatin1String("beep")))
                continue;
        }
        files << file.absoluteFilePath();
    }
    return files;
}

CallRecipe recordedTurns(const QStringList& owner, int ownerCount, const QStringList& remote, int remoteCount, int lines,
                         const std::vector<double>& ownerGainsDB, int first) {
    const auto line = [](bool isOwner, const QStringList& files, int from, int count, double gainDB) {
        CallLine made(isOwner, QString(), {}, isOwner ? QStringLiteral("owner") : QStringLiteral("remote"));
        QStringList said;
        for (int i = 0; i < count && !files.isEmpty(); ++i) {
            const QString& file = files[(from + i) % files.size()];
            made.recordings << file;
            said << QFileInfo(file).completeBaseName();
        }
        made.text = said.join(QLatin1Char(' '));
        made.gainDB = gainDB;
        return made;
    };
    CallRecipe recipe;
    recipe.sampleRate = 16000;
    recipe.lead = 0.5;
    recipe.gap = 0.6;
    for (int i = 0; i < lines; ++i) {
        recipe.lines.push_back(line(false, remote, first + i * remoteCount, remoteCount, 0));
        recipe.lines.push_back(line(true, owner, first + i * ownerCount, ownerCount,
                                    ownerGainsDB.empty() ? 0.0 : ownerGainsDB[size_t(i) % ownerGainsDB.size()]));
    }
    recipe.seconds = 1 + lines * (remoteCount * 1.2 + ownerCount * 1.2 + 2 * recipe.gap);
    return recipe;
}

CallRecipe turnsRecipe(const QString& voice, int lines, int first) {
    static const char* const openings[] = {
        "The shipment left the warehouse on time this morning",
        "Our accountant finally sent the corrected figures for the spring",
        "The new printer in the small office jammed twice again",
        "Most of the visitors from the harbour project arrived early",
        "The heating in the meeting room was repaired on Tuesday",
        "Somebody moved the spare parts to the shelf behind the stairs",
    };
    static const char* const closings[] = {
        "and the team checked every box before it went out the door.",
        "so we can plan the budget for the autumn without guessing.",
        "but nobody has written down what exactly went wrong with it.",
    };
    CallRecipe recipe;
    recipe.lines.push_back({true, QStringLiteral("Hello, good to hear from you, how are things going this week?")});
    for (int n = first; n < first + lines; ++n) {
        recipe.lines.push_back({false,
                                QStringLiteral("%1, %2").arg(QLatin1String(openings[n % 6]), QLatin1String(closings[n / 6 % 3])),
                                {}, voice});
        recipe.lines.push_back({true, QStringLiteral("Right, go on.")});
    }
    recipe.sampleRate = 16000;
    recipe.leakDelay = 0.050;
    recipe.lead = 0.5;
    recipe.gap = 0.6;
    recipe.seconds = 4 + 0.6 + 2.5 + lines * (0.6 + 7.5 + 0.6 + 2.5);
    return recipe;
}

CallRecipe listRecipe() {
    CallRecipe recipe;
    recipe.lines.push_back({true, QStringLiteral("Hello, good to hear from you, how are things going this week?")});
    for (int i = 0; i < 18; ++i) {
        recipe.lines.push_back({false,
                                QStringLiteral("Part %1 of the list: the shipment left the warehouse on time this "
                                               "morning, and the team checked every box before it went out.")
                                    .arg(i + 1),
                                {}, kRemoteVoiceA});
        recipe.lines.push_back({true, QStringLiteral("Right, go on.")});
    }
    recipe.sampleRate = 16000;
    recipe.seconds = 4 + 18 * 13.0;
    return recipe;
}

QByteArray callScript(const GeneratedCall& call) {
    QJsonArray lines;
    for (const PlacedLine& line : call.lines) {
        QJsonArray words;
        for (const PlacedWord& word : line.words)
            words.append(QJsonObject{{QStringLiteral("word"), word.word}, {QStringLiteral("start"), word.start},
                                     {QStringLiteral("end"), word.end}});
        lines.append(QJsonObject{{QStringLiteral("voice"), line.voice},
                                 {QStringLiteral("channel"), line.owner ? QStringLiteral("mic") : QStringLiteral("sys")},
                                 {QStringLiteral("language"), line.language},
                                 {QStringLiteral("start"), line.start},
                                 {QStringLiteral("end"), line.end},
                                 {QStringLiteral("text"), line.text},
                                 {QStringLiteral("words"), words}});
    }
    return QJsonDocument(lines).toJson(QJsonDocument::Compact);
}

GeneratedCall callFromScript(const QString& path, const QByteArray& script) {
    GeneratedCall call;
    call.path = path;
    for (const QJsonValue& value : QJsonDocument::fromJson(script).array()) {
        const QJsonObject line = value.toObject();
        PlacedLine placed;
        placed.owner = line.value(QStringLiteral("channel")).toString() == QLatin1String("mic");
        placed.text = line.value(QStringLiteral("text")).toString();
        placed.start = line.value(QStringLiteral("start")).toDouble();
        placed.end = line.value(QStringLiteral("end")).toDouble();
        placed.voice = line.value(QStringLiteral("voice")).toString();
        placed.language = line.value(QStringLiteral("language")).toString();
        for (const QJsonValue& w : line.value(QStringLiteral("words")).toArray()) {
            const QJsonObject word = w.toObject();
            placed.words.push_back({word.value(QStringLiteral("word")).toString(), word.value(QStringLiteral("start")).toDouble(),
                                    word.value(QStringLiteral("end")).toDouble()});
        }
        call.lines.push_back(std::move(placed));
    }
    return call;
}

namespace {

// Everything a call is made from, for the whole call's key in the fixture cache.
QByteArray recipeText(const CallRecipe& recipe) {
    QJsonArray lines;
    for (const CallLine& line : recipe.lines) {
        QJsonArray entry{line.owner, line.text, line.at ? QJsonValue(*line.at) : QJsonValue(), line.voice, line.language};
        // Only when set, so that the calls made before these were there keep their keys.
        if (!line.recordings.isEmpty() || line.gainDB != 0)
            entry << QJsonArray::fromStringList(line.recordings) << line.gainDB;
        lines.append(entry);
    }
    return QJsonDocument(QJsonArray{lines, recipe.lead, recipe.gap, recipe.seconds, recipe.leakDelay,
                                    recipe.leakGainDB, recipe.sampleRate, recipe.reverb,
                                    recipe.noiseDBFS ? QJsonValue(*recipe.noiseDBFS) : QJsonValue(),
                                    recipe.keepOwnerTrack, recipe.ownerVoice, recipe.remoteVoice})
        .toJson(QJsonDocument::Compact);
}

GeneratedCall madeCall(const QString& path, const CallRecipe& recipe) {
    QTemporaryDir work;
    if (!work.isValid()) throw ToolRun::Error(QStringLiteral("Cannot make a temporary folder for a call."));
    GeneratedCall call;
    call.path = path;
    std::vector<std::pair<QString, double>> ownerPieces;
    std::vector<std::pair<QString, double>> remotePieces;
    const auto voiceOf = [&](const CallLine& line) {
        return !line.voice.isEmpty() ? line.voice : line.owner ? recipe.ownerVoice : recipe.remoteVoice;
    };
    const auto spokenFile = [&](int index) { return work.filePath(QStringLiteral("line-%1-voice.wav").arg(index)); };
    std::map<QString, std::vector<std::pair<QString, QString>>> festivalVoices;
    for (size_t i = 0; i < recipe.lines.size(); ++i) {
        const QString voice = callVoiceShift(voiceOf(recipe.lines[i])).first;
        if (recipe.lines[i].recordings.isEmpty() && voice.startsWith(kFestival))
            festivalVoices[voice.mid(kFestival.size())].push_back({recipe.lines[i].text, spokenFile(int(i))});
    }
    for (const auto& [voice, lines] : festivalVoices) festivalLines(voice, lines);
    double at = recipe.lead;
    int index = 0;
    for (const CallLine& line : recipe.lines) {
        const QString spoken = spokenFile(index);
        const QString converted = work.filePath(QStringLiteral("line-%1.wav").arg(index));
        ++index;
        const QString voice = voiceOf(line);
        const auto [synthesised, cents] = callVoiceShift(voice);
        QStringList shift;
        if (cents != 0) shift << QStringLiteral("pitch") << QString::number(cents);
        if (line.gainDB != 0) shift << QStringLiteral("vol") << QStringLiteral("%1dB").arg(callNumber(line.gainDB));
        if (!line.recordings.isEmpty()) {
            recordedLine(work, index, line.recordings, recipe.sampleRate, shift, converted);
        } else {
            if (synthesised.startsWith(kFlite))
                fliteLine(synthesised.mid(kFlite.size()), line.text, spoken);
            else if (!synthesised.startsWith(kFestival))
                espeakLine(synthesised, line.text, spoken);
            // Without the voice's own leading and trailing silence, a line's placed times are its speech.
            lineSox(QStringList{spoken} + callFloatFormat(recipe.sampleRate) + QStringList{converted} + shift +
                        callTrimmed(QStringLiteral("0.1%")),
                    converted);
        }
        const double length = callSeconds(converted);
        if (line.at) at = *line.at;
        (line.owner ? ownerPieces : remotePieces).emplace_back(converted, at);
        call.lines.push_back({line.owner, line.text, at, at + length, voice, line.language, callWords(line.text, at, length)});
        at += length + recipe.gap;
    }
    const QString owner = callTrack(work, QStringLiteral("owner"), ownerPieces, recipe.seconds, recipe.sampleRate);
    const QString remote = callTrack(work, QStringLiteral("remote"), remotePieces, recipe.seconds, recipe.sampleRate);

    // The remote voice as the microphone hears it from the loudspeakers.
    const QString leak = work.filePath(QStringLiteral("leak.wav"));
    QStringList leakEffects{QStringLiteral("pad"), callNumber(recipe.leakDelay), QStringLiteral("vol"),
                            QStringLiteral("%1dB").arg(recipe.leakGainDB)};
    if (recipe.reverb) {
        // reverberance 20 %, damping 50 %, room scale 30 %: a small, soft room, tail mixed with the dry leak
        leakEffects << QStringLiteral("reverb") << QStringLiteral("20") << QStringLiteral("50") << QStringLiteral("30");
    }
    callSox(QStringList{remote, leak} + leakEffects);
    QStringList micMix{QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), owner,
                       QStringLiteral("-v"), QStringLiteral("1"), leak};
    if (recipe.noiseDBFS) {
        const QString noise = work.filePath(QStringLiteral("noise.wav"));
        callSox(QStringList{QStringLiteral("-n")} + callFloatFormat(recipe.sampleRate) +
                QStringList{noise, QStringLiteral("synth"), callNumber(recipe.seconds), QStringLiteral("whitenoise"),
                            QStringLiteral("vol"), QStringLiteral("%1dB").arg(*recipe.noiseDBFS)});
        micMix << QStringLiteral("-v") << QStringLiteral("1") << noise;
    }
    const QString mic = work.filePath(QStringLiteral("mic.wav"));
    callSox(micMix + QStringList{mic, QStringLiteral("trim"), QStringLiteral("0"), callNumber(recipe.seconds)});
    if (recipe.keepOwnerTrack) {
        call.ownerTrack = path + QStringLiteral(".owner.wav");
        callSox({owner, call.ownerTrack});
    }
    const QString merged = work.filePath(QStringLiteral("merged.wav"));
    callSox({QStringLiteral("-M"), mic, remote, merged});
    ToolRun::check(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), QStringLiteral("file:") + merged,
                    QStringLiteral("file:") + path},
                   std::chrono::seconds(60));
    return call;
}

}  // namespace

GeneratedCall generatedCall(const QString& path, const CallRecipe& recipe) {
    const QString folder = FixtureCache::folder();
    if (folder.isEmpty()) return madeCall(path, recipe);
    // The whole call is kept, with its lines' sounds but not the steps of its
    // mix. The paths stand in the arguments for their extensions.
    QStringList outputs{path};
    if (recipe.keepOwnerTrack) outputs << path + QStringLiteral(".owner.wav");
    const QString key = FixtureCache::key(QStringLiteral("generated call"), outputs, outputs, recipeText(recipe));
    if (const std::optional<QByteArray> script = FixtureCache::restore(folder, key, outputs)) {
        GeneratedCall call = callFromScript(path, *script);
        if (recipe.keepOwnerTrack) call.ownerTrack = outputs.last();
        return call;
    }
    GeneratedCall call = madeCall(path, recipe);
    FixtureCache::store(folder, key, outputs, callScript(call));
    return call;
}

GeneratedCall ownerOverRemoteCall(const QString& path, const QStringList& owner, int ownerCount, const QStringList& remote,
                                  int remoteCount, double leakDB, double noiseDBFS) {
    const CallRecipe turns = recordedTurns(owner, ownerCount, remote, remoteCount, 12, {0, -8, -4, -12, -2, -10});
    CallRecipe recipe = ownerOverRemote(turns, generatedCall(path + QStringLiteral(".turns.wav"), turns), {0.3, 0.55, 0.8, 0.45});
    recipe.leakDelay = 0.060;
    recipe.leakGainDB = leakDB;
    recipe.noiseDBFS = noiseDBFS;
    recipe.reverb = true;
    recipe.keepOwnerTrack = true;
    return generatedCall(path, recipe);
}

QString CallingApp::name() const {
    QString out = codec == Codec::opus ? QStringLiteral("opus-%1k").arg(kbps)
                  : codec == Codec::g711 ? QStringLiteral("g711")
                                         : QStringLiteral("wideband");
    if (lost > 0) out += QStringLiteral("-lost-%1%").arg(100 * lost, 0, 'g', 3);
    return out;
}

namespace {

void appFfmpeg(const QStringList& arguments) {
    ToolRun::check(QStringLiteral("ffmpeg"),
                   QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                               QStringLiteral("error"), QStringLiteral("-y")} +
                       arguments,
                   std::chrono::seconds(120));
}

void madeThroughApp(const GeneratedCall& call, const QString& path, const CallingApp& app) {
    QTemporaryDir work;
    if (!work.isValid()) throw ToolRun::Error(QStringLiteral("Cannot make a temporary folder for a call."));
    const auto file = [&work](const char* name) { return QStringLiteral("file:") + work.filePath(QString::fromUtf8(name)); };
    const QStringList floats{QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-c:a"), QStringLiteral("pcm_f32le")};
    appFfmpeg(QStringList{QStringLiteral("-i"), QStringLiteral("file:") + call.path, QStringLiteral("-af"),
                          QStringLiteral("pan=mono|c0=c1")} +
              floats + QStringList{file("sys.wav")});
    QString delivered = file("sys.wav");
    if (app.codec == CallingApp::Codec::opus) {
        appFfmpeg({QStringLiteral("-i"), delivered, QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
                   QStringLiteral("%1k").arg(app.kbps), QStringLiteral("-application"), QStringLiteral("voip"),
                   QStringLiteral("-frame_duration"), QStringLiteral("20"), file("coded.ogg")});
        delivered = file("coded.ogg");
    } else if (app.codec == CallingApp::Codec::g711) {
        appFfmpeg({QStringLiteral("-i"), delivered, QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-c:a"),
                   QStringLiteral("pcm_mulaw"), file("coded.wav")});
        delivered = file("coded.wav");
    }
    // A lost frame is silence: each 20 ms frame is kept while a fixed
    // sequence of draws stays at or above the share lost.
    QStringList effects;
    if (app.lost > 0)
        effects << QStringLiteral("-af")
                << QStringLiteral("asetnsamples=n=320:p=0,volume='gte(random(0),%1)':eval=frame").arg(app.lost, 0, 'f', 4);
    appFfmpeg(QStringList{QStringLiteral("-i"), delivered} + effects + floats + QStringList{file("heard.wav")});
    appFfmpeg({QStringLiteral("-i"), QStringLiteral("file:") + call.path, QStringLiteral("-i"), file("heard.wav"),
               QStringLiteral("-filter_complex"),
               QStringLiteral("[0:a]pan=mono|c0=c0,aresample=16000[mic];[1:a]aformat=channel_layouts=mono[sys];"
                              "[mic][sys]join=inputs=2:channel_layout=stereo[call]"),
               QStringLiteral("-map"), QStringLiteral("[call]"), QStringLiteral("-ar"), QStringLiteral("16000"),
               QStringLiteral("file:") + path});
}

}  // namespace

GeneratedCall throughApp(const GeneratedCall& call, const QString& path, const CallingApp& app) {
    GeneratedCall out = call;
    out.path = path;
    out.ownerTrack.clear();
    const QString folder = FixtureCache::folder();
    if (folder.isEmpty()) {
        madeThroughApp(call, path, app);
        return out;
    }
    const QString key = FixtureCache::key(QStringLiteral("calling app"), {QStringLiteral("file:") + call.path, app.name(), path},
                                          {path}, {});
    if (FixtureCache::restore(folder, key, {path})) return out;
    madeThroughApp(call, path, app);
    FixtureCache::store(folder, key, {path}, {});
    return out;
}

namespace {

// `turns` placed as spoken, each line of the side `over` (the owner's when
// true) that follows one of the other side's starting at a share of the way
// through it, `shares` in turn; `end` is where the last line ends.
CallRecipe spokenOver(const CallRecipe& turns, const GeneratedCall& spoken, bool over, const std::vector<double>& shares,
                      double& end) {
    CallRecipe recipe = turns;
    double at = turns.lead;
    end = turns.lead;
    size_t answered = 0;
    for (size_t i = 0; i < recipe.lines.size() && i < spoken.lines.size(); ++i) {
        CallLine& line = recipe.lines[i];
        const double length = spoken.lines[i].end - spoken.lines[i].start;
        const bool answers = line.owner == over && i > 0 && recipe.lines[i - 1].owner != over && !shares.empty();
        const double start = answers ? *recipe.lines[i - 1].at + shares[answered++ % shares.size()] *
                                                                      (spoken.lines[i - 1].end - spoken.lines[i - 1].start)
                                     : std::max(at, line.at.value_or(at));
        line.at = start;
        end = std::max(end, start + length);
        at = end + turns.gap;
    }
    return recipe;
}

}  // namespace

CallRecipe overlappedTurns(const CallRecipe& turns, const GeneratedCall& spoken, double fraction) {
    double end = 0;
    return spokenOver(turns, spoken, false, {fraction}, end);
}

CallRecipe ownerOverRemote(const CallRecipe& turns, const GeneratedCall& spoken, const std::vector<double>& shares) {
    double end = 0;
    CallRecipe recipe = spokenOver(turns, spoken, true, shares, end);
    recipe.seconds = end + 1.5;
    return recipe;
}

std::vector<float> channelSamplesAtDrift(const QString& path, int channel, int sampleRate, double ppm) {
    if (ppm == 0) return channelSamples(path, channel, sampleRate);
    QTemporaryDir work;
    if (!work.isValid()) throw ToolRun::Error(QStringLiteral("Cannot make a temporary folder for a channel."));
    const QString one = work.filePath(QStringLiteral("one.wav")), drifted = work.filePath(QStringLiteral("drifted.wav"));
    ToolRun::check(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y"), QStringLiteral("-i"), QStringLiteral("file:") + path, QStringLiteral("-af"),
                    QStringLiteral("pan=mono|c0=c%1").arg(channel), QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"),
                    QStringLiteral("file:") + one},
                   std::chrono::seconds(60));
    ToolRun::check(QStringLiteral("sox"), {QStringLiteral("-D"), one, drifted, QStringLiteral("speed"),
                                           QString::number(1.0 / (1.0 + ppm * 1e-6), 'f', 9), QStringLiteral("rate"),
                                           QStringLiteral("-v"), QString::number(sampleRate)},
                   std::chrono::seconds(60));
    return channelSamples(drifted, 0, sampleRate);
}

std::vector<float> channelSamples(const QString& path, int channel, int sampleRate) {
    const QByteArray raw =
        ToolRun::fixture(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"), QStringLiteral("-i"), QStringLiteral("file:") + path,
                        QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                        QStringLiteral("pan=mono|c0=c%1").arg(channel), QStringLiteral("-ar"),
                        QString::number(sampleRate), QStringLiteral("-f"), QStringLiteral("f32le"),
                        QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), QStringLiteral("pipe:1")},
                       {}, std::chrono::seconds(60))
            .standardOutput;
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace AudioFixtures
