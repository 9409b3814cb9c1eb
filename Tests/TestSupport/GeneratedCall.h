#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Generated two-channel calls for the call pipeline's tests, made with
// espeak-ng, festival or flite (voices), sox (placement, leak, mixing) and ffmpeg (container).
namespace AudioFixtures {

struct CallLine {
    bool owner = true;  // the owner on the microphone; else the remote side on the system output
    QString text;
    std::optional<double> at;  // start in seconds; absent: after the previous line and the gap
    // espeak-ng voice (a pitch after "@": "en-us+Mike@45"), "festival:" and a festival voice ("festival:kal_diphone"),
    // or "flite:" and a flite voice ("flite:slt"); any of them may end in "#" and a pitch shift in cents
    // ("festival:kal_diphone#-150"); empty: the recipe's owner or remote voice
    QString voice;
    QString language = QStringLiteral("en");  // what the script says the line is in
    // Recorded speech instead of a synthesiser: these sound files one after
    // another, each without its own leading and trailing silence, brought to
    // one peak level and followed by a short pause. `voice` then only names
    // the speaker.
    QStringList recordings;
    double gainDB = 0;  // the line's level against the others

    CallLine() = default;
    CallLine(bool isOwner, QString said, std::optional<double> start = {}, QString speaker = {},
             QString lineLanguage = QStringLiteral("en"))
        : owner(isOwner), text(std::move(said)), at(start), voice(std::move(speaker)), language(std::move(lineLanguage)) {}
};

struct CallRecipe {
    std::vector<CallLine> lines;  // spoken one after the other
    double lead = 1.0;            // seconds of silence before the first line
    double gap = 0.8;             // seconds between lines
    double seconds = 40;          // the whole call; silence after the last line
    double leakDelay = 0.120;     // the remote voice reaches the microphone this much later
    double leakGainDB = -12;      // and this much quieter
    int sampleRate = 48000;
    bool reverb = false;              // a light room on the leak's way
    std::optional<double> noiseDBFS;  // steady white noise on the microphone: full-scale noise lowered to this
    bool keepOwnerTrack = false;      // also write the owner's clean voice beside the call
    QString ownerVoice = QStringLiteral("en-us");
    QString remoteVoice = QStringLiteral("en-gb+f3");
};

struct PlacedWord {
    QString word;
    double start = 0;
    double end = 0;
};

struct PlacedLine {
    bool owner = true;
    QString text;
    double start = 0;  // seconds
    double end = 0;
    QString voice;
    QString language;
    // The line's words over its span, each as long as its share of the letters.
    std::vector<PlacedWord> words;
};

struct GeneratedCall {
    QString path;  // left: the microphone (owner and leak); right: the system output (remote)
    QString ownerTrack;  // the owner's voice alone (mono), when asked for: path + ".owner.wav"
    std::vector<PlacedLine> lines;
};

// Remote voices of the three-voice call: a female and a male variant at clearly different pitch
// (espeak-ng 1.51 ignores a variant after "en-gb", so these name "en-us" and "en").
inline const QString kRemoteVoiceA = QStringLiteral("en-us+f3");
inline const QString kRemoteVoiceB = QStringLiteral("en+m3");

// About two minutes of an owner ("en-us") talking with two remote voices that
// take turns, each remote voice speaking 25 s or more; the remote side leaks
// into the microphone 50 ms later at -12 dB.
CallRecipe threeVoiceRecipe();
// The same call in festival's voices: the owner is slt, the remote voices are
// the diphone voices kal and ked, two men of one accent and about one pitch.
CallRecipe threeFestivalVoicesRecipe();
// One remote `voice` talking in `lines` turns of about seven seconds, from
// the `first` of a set of sentences on, no two alike (a voice repeating one
// sentence splits by place in it), the owner answering briefly between them.
CallRecipe turnsRecipe(const QString& voice, int lines, int first = 0);
// About four minutes of kRemoteVoiceA reading out a numbered list, the owner
// answering briefly between its parts: a call to loop into a long one.
CallRecipe listRecipe();

// A line of one real person's recordings (a folder of Debian's klettres
// recordings): `count` of them from `first` on, in name order, round the
// folder; the text is their names.
CallLine folderLine(bool owner, const QString& folder, int first, int count, double gainDB = 0);

// The recordings of one real person in `folder`, in name order: Debian's
// klettres and ktuberling words (Ogg Vorbis), or the telephony prompts'
// sentences of one to ten seconds (GSM, without their tones and beeps).
QStringList recordingsIn(const QString& folder);

// Recorded people taking turns: `lines` remote lines of `remoteCount` of the
// `remote` recordings, each answered by the owner's `ownerCount` of `owner`,
// both from the `first` on, round their lists; the owner's lines at the
// levels of `ownerGainsDB` in turn (recordings come at one peak level).
CallRecipe recordedTurns(const QStringList& owner, int ownerCount, const QStringList& remote, int remoteCount, int lines,
                         const std::vector<double>& ownerGainsDB, int first = 0);

// Throws ToolRun::Error when a tool fails.
GeneratedCall generatedCall(const QString& path, const CallRecipe& recipe);

// Recorded people talking over each other for about a quarter of a call:
// twelve remote lines (recordedTurns) each answered by the owner, who starts
// 30 to 80 % of the way into the remote line, at 0 to -12 dB against it; the
// remote side leaks into the microphone 60 ms late at `leakDB` through a
// light room, over steady noise at `noiseDBFS`; the owner's track is kept.
// The turns are made first at `path` + ".turns.wav" for their lengths.
GeneratedCall ownerOverRemoteCall(const QString& path, const QStringList& owner, int ownerCount, const QStringList& remote,
                                  int remoteCount, double leakDB, double noiseDBFS);

// What a calling application does to the remote side on its way to the
// owner's loudspeakers: its codec, and packets lost on the network (a lost
// 20 ms frame is silent).
struct CallingApp {
    enum class Codec { none, opus, g711 };
    Codec codec = Codec::none;
    int kbps = 24;      // Opus's bit rate
    double lost = 0;    // share of frames lost
    QString name() const;  // "opus-16k", "g711", "opus-24k-lost-2%", "wideband"
};
// `call` with its system output as `app` delivered it, at 16 kHz, the
// microphone as it was, written to `path`. Throws ToolRun::Error.
GeneratedCall throughApp(const GeneratedCall& call, const QString& path, const CallingApp& app);

// The turns of `turns` with double talk: each remote line that follows an
// owner's line starts `fraction` of the way through it, and the next line
// starts after both have ended and the gap. `spoken` is the call made from
// `turns`, whose placed lines give each line's length.
CallRecipe overlappedTurns(const CallRecipe& turns, const GeneratedCall& spoken, double fraction);
// The other way round: the owner speaks over the remote side. Each owner's
// line that follows a remote line starts at a share of the way through it,
// `shares` in turn, and the next line starts after both have ended and the gap.
CallRecipe ownerOverRemote(const CallRecipe& turns, const GeneratedCall& spoken, const std::vector<double>& shares);

// The lines as a JSON script for the fake speech server: one object per line
// with "voice", "channel" ("mic" or "sys"), "language", "start", "end", "text"
// and "words" ([{"word","start","end"}]).
QByteArray callScript(const GeneratedCall& call);
// The call back from its audio file and script.
GeneratedCall callFromScript(const QString& path, const QByteArray& script);

// One channel of an audio file, decoded by ffmpeg to mono floats at `sampleRate`.
std::vector<float> channelSamples(const QString& path, int channel, int sampleRate);
// The same as a clock `ppm` fast would have recorded it (sox's speed).
std::vector<float> channelSamplesAtDrift(const QString& path, int channel, int sampleRate, double ppm);

}  // namespace AudioFixtures
