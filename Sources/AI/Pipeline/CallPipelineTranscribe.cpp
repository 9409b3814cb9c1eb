#include "CallPipeline.h"

#include "AIEngineError.h"
#include "CaptureJournal.h"
#include "ChannelFile.h"
#include "ChannelLoader.h"
#include "CloudMeter.h"
#include "EchoCanceller.h"
#include "Log.h"
#include "ParakeetASR.h"
#include "ProcessQuit.h"
#include "ScribeError.h"
#include "ScribeTranscriber.h"
#include "DateFormat.h"
#include "Settings.h"
#include "SpeechServerError.h"
#include "TranscribeDeadline.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr int kTranscribeRate = 16000;
// A channel shorter than 20 s is not put to the vote.
constexpr size_t kLanguageVoteSamples = 320'001;

double transcribeRounded(float value, float scale) {
    return double(std::round(value * scale) / scale);
}

int transcribeMs(long samples) { return int(samples * 1000 / kTranscribeRate); }

QString languageOrAuto(const std::optional<QString>& language) {
    return language ? *language : QStringLiteral("auto");
}

void journalEchoCancelled(const EchoCanceller::Result& result, const QString& direction, const QString& audio,
                          bool timingRefused = false) {
    const QString verdict = result.applied ? QStringLiteral("applied")
                            : timingRefused
                                ? QStringLiteral("REFUSED (matched at a lag of zero or less: the remote voice, not the owner's)")
                            : result.erleDB < 0 ? QStringLiteral("REFUSED (made it worse)")
                                                : QStringLiteral("REFUSED (removed too little echo)");
    Log::line(QStringLiteral("echo-cancelled %1 %2 (lag %3ms, corr %4, erle %5dB) in %6")
                  .arg(direction, verdict)
                  .arg(transcribeMs(result.lag))
                  .arg(double(result.corr), 0, 'f', 2)
                  .arg(double(result.erleDB), 0, 'f', 1)
                  .arg(audio));
    QJsonObject fields{{QStringLiteral("audio"), audio},
                       {QStringLiteral("direction"), direction},
                       {QStringLiteral("lagMs"), transcribeMs(result.lag)},
                       {QStringLiteral("corr"), transcribeRounded(result.corr, 100)},
                       {QStringLiteral("erleDB"), transcribeRounded(result.erleDB, 10)},
                       {QStringLiteral("applied"), result.applied}};
    if (!result.applied) fields[QStringLiteral("refusedBy")] = timingRefused ? QStringLiteral("timing") : QStringLiteral("erle");
    CaptureJournal::append(QStringLiteral("echo-cancelled"), fields);
}

// Whether Parakeet decodes a channel in this language: it serves it, the
// environment does not force Whisper, and its model is there.
bool parakeetTakes(const std::optional<QString>& language, CallRecognisers& engines, const Env& env) {
    return language && ParakeetASR::serves(language->toLower()) &&
           CallPipeline::engineOverride(env) != QStringLiteral("whisper") && engines.parakeetReady();
}

// Space separators and tabs off both ends; line breaks stay.
QString trimmedTurnText(const QString& text) {
    qsizetype first = 0, last = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

}  // namespace

struct CallPipeline::CallRun {
    QString audio;  // the file name
    // Both channels on disk at 16 bits between the stages, which read them a
    // block at a time.
    ChannelFile mic;
    ChannelFile sys;
    bool micAlive = false;
    bool sysAlive = false;
    ChannelGate micGate;
    ChannelGate sysGate;
    std::vector<RecognisedSegment> micSegments;
    std::vector<RecognisedSegment> sysSegments;
    std::vector<ScribeWord> cloudWords;
    bool cloud = false;
    // Each channel's Whisper pieces, the vote's and the decode's, and
    // whether Parakeet takes the channel when that is settled early.
    WhisperPieces micPieces;
    WhisperPieces sysPieces;
    std::optional<bool> micParakeet;
    std::optional<bool> sysParakeet;
    // Last, so it is gone, its requests stopped, before the channels' files.
    std::unique_ptr<PieceQueue> queue;
};

void CallPipeline::setRecognisers(std::shared_ptr<CallRecognisers> recognisers) {
    std::lock_guard lock(m_engineLock);
    m_recognisers = std::move(recognisers);
}

void CallPipeline::setEnvironment(Env env) {
    std::lock_guard lock(m_engineLock);
    m_env = std::move(env);
}

std::shared_ptr<CallRecognisers> CallPipeline::recognisers() {
    std::lock_guard lock(m_engineLock);
    if (!m_recognisers) m_recognisers = std::make_shared<ServerCallRecognisers>();
    return m_recognisers;
}

Env CallPipeline::environment() {
    std::lock_guard lock(m_engineLock);
    // Read once: later changes of the process environment have no effect.
    if (!m_env) m_env = Env::process();
    return *m_env;
}

QString CallPipeline::asrModel(const Env& env) {
    const QString name = QStringLiteral("QUILLORY_CALL_MODEL");
    return env.contains(name) ? env.raw(name) : QStringLiteral("large-v3_947MB");
}

std::optional<QString> CallPipeline::engineOverride(const Env& env) {
    const QString name = QStringLiteral("QUILLORY_CALL_ENGINE");
    if (!env.contains(name)) return std::nullopt;
    return env.raw(name);
}

bool CallPipeline::anyAudible(std::span<const float> samples) {
    return std::any_of(samples.begin(), samples.end(), [](float x) { return std::fabs(x) > 0.001f; });
}

bool CallPipeline::channelAlive(const std::vector<float>& samples) { return anyAudible(samples); }

CallPipeline::Attribution CallPipeline::attribution(bool referenceAvailable, bool speakersMode) {
    if (!referenceAvailable) return Attribution::diarized;
    return speakersMode ? Attribution::reference : Attribution::clean;
}

std::optional<QString> CallPipeline::pickLanguage(const std::vector<std::optional<QString>>& votes) {
    std::map<QString, int> counts;
    for (const auto& vote : votes)
        if (vote) ++counts[*vote];
    if (counts.empty()) return std::nullopt;
    const auto best = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [language, count] : counts)
        if (language != best->first && count >= best->second) return std::nullopt;
    return best->first;
}

std::optional<QString> CallPipeline::redecodeLanguage(const QStringList& languages) {
    QStringList codes;
    for (const QString& code : languages)
        if (!code.isEmpty()) codes << code;
    std::map<QString, int> counts;
    for (const QString& code : codes) ++counts[code];
    if (codes.size() <= 1 || counts.size() <= 1) return std::nullopt;
    const auto best = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return 2 * best->second > codes.size() ? std::optional<QString>(best->first) : std::nullopt;
}

WhisperRecognizer::DecodingOptions CallPipeline::channelOptions(const std::optional<QString>& language) {
    WhisperRecognizer::DecodingOptions options;
    options.language = language;
    options.temperature = 0.0;
    options.temperatureIncrementOnFallback = 0.2;
    options.wordTimestamps = false;
    options.chunking = WhisperRecognizer::Chunking::VoiceActivity;
    options.workers = 4;
    return options;
}

std::chrono::milliseconds CallPipeline::decodeTimeLimit(double audioSeconds) {
    const double seconds = std::isfinite(audioSeconds) && audioSeconds > 0 ? std::min(audioSeconds, 1e6) : 0;
    // A large model on a processor alone may run slower than the call itself.
    return std::chrono::milliseconds(300'000 + qint64(seconds * 3000));
}

std::optional<QString> CallPipeline::dominantLanguage(const std::vector<float>& samples) {
    return dominantLanguage(samples, *recognisers());
}

std::vector<std::pair<size_t, size_t>> CallPipeline::speechPauses(const std::vector<float>& samples) {
    return speechPauses(SpeechGate::regions(samples), samples.size());
}

std::vector<std::pair<size_t, size_t>> CallPipeline::speechPauses(const std::vector<SpeechGate::Region>& regions,
                                                                  size_t total) {
    std::vector<std::pair<size_t, size_t>> pauses;
    size_t at = 0;
    for (const SpeechGate::Region& region : regions) {
        if (size_t(region.start) > at) pauses.push_back({at, size_t(region.start)});
        at = std::max(at, size_t(region.end));
    }
    if (at < total) pauses.push_back({at, total});
    return pauses;
}

std::vector<std::pair<size_t, size_t>> CallPipeline::channelPieces(const std::vector<float>& samples) {
    return WhisperRecognizer::voiceChunks(samples, 30, speechPauses(samples));
}

std::optional<QString> CallPipeline::dominantLanguage(const std::vector<float>& samples, CallRecognisers& engines,
                                                      std::optional<QString>* failure) {
    if (samples.size() < kLanguageVoteSamples || !engines.whisperLoaded()) return std::nullopt;
    PieceQueue queue(engines, channelOptions(std::nullopt).workers);
    WhisperPieces channel = whisperPieces(samples.size(), VoiceFeatures::reader(samples), speechPauses(samples), false);
    return vote(queue, channel, false, failure);
}

CallPipeline::WhisperPieces CallPipeline::whisperPieces(size_t total, WhisperRecognizer::SampleReader read,
                                                        std::vector<std::pair<size_t, size_t>> pauses,
                                                        bool wordTimestamps) {
    WhisperPieces channel;
    channel.pieces = WhisperRecognizer::voiceChunks(total, read, 30, pauses);
    std::erase_if(channel.pieces, [](const auto& piece) { return piece.second == 0; });
    channel.read = std::move(read);
    channel.pauses = std::move(pauses);
    channel.wordTimestamps = wordTimestamps;
    channel.votes.resize(channel.pieces.size());
    channel.decodes.resize(channel.pieces.size());
    return channel;
}

namespace {

// The language a piece's answer votes for: the first result's, when it has one.
std::optional<QString> pieceVote(const PieceQueue::Answer& answer) {
    if (answer.error || answer.results.empty() || answer.results.front().language.isEmpty()) return std::nullopt;
    return answer.results.front().language;
}

// Whether the votes in settle the pick whatever the `open` ones say: the
// leader is ahead of every other language by more than the votes still out.
bool voteSettled(const std::vector<std::optional<QString>>& votes, int open) {
    if (open == 0) return true;
    std::map<QString, int> counts;
    for (const auto& vote : votes)
        if (vote) ++counts[*vote];
    int best = 0, second = 0;
    for (const auto& [language, count] : counts) {
        if (count > best) second = best, best = count;
        else if (count > second) second = count;
    }
    return best - second > open;
}

}  // namespace

void CallPipeline::sendVotes(PieceQueue& queue, WhisperPieces& channel) {
    size_t total = 0;
    for (const auto& [first, count] : channel.pieces) total = std::max(total, first + count);
    channel.voters.clear();
    if (total == 0) return;
    // Each voting piece is one request of the channel's own decode, all sent at once.
    WhisperRecognizer::DecodingOptions options = channelOptions(std::nullopt);
    options.wordTimestamps = channel.wordTimestamps;
    options.chunking = WhisperRecognizer::Chunking::None;
    for (double fraction : {0.2, 0.5, 0.8}) {
        const size_t at = std::min(size_t(fraction * double(total)), total - 1);
        size_t index = 0;
        while (index + 1 < channel.pieces.size() && channel.pieces[index + 1].first <= at) ++index;
        channel.voters.push_back(index);
        if (!channel.votes[index]) {
            const auto [first, count] = channel.pieces[index];
            channel.votes[index] = queue.send(channel.read, first, count, options);
        }
    }
}

std::optional<QString> CallPipeline::vote(PieceQueue& queue, WhisperPieces& channel, bool early,
                                          std::optional<QString>* failure) {
    if (channel.voters.empty()) sendVotes(queue, channel);
    const std::vector<size_t>& voters = channel.voters;
    if (voters.empty()) return std::nullopt;
    std::vector<std::optional<QString>> votes(voters.size());
    for (;;) {
        std::vector<PieceQueue::Ticket> out;
        int open = 0;
        for (size_t voter = 0; voter < voters.size(); ++voter) {
            const PieceQueue::Ticket ticket = *channel.votes[voters[voter]];
            if (!queue.answered(ticket)) {
                ++open;
                out.push_back(ticket);
                continue;
            }
            const PieceQueue::Answer& answer = queue.wait(ticket);
            votes[voter] = pieceVote(answer);
            if (!answer.error) continue;
            try {
                std::rethrow_exception(answer.error);
            } catch (const ChannelFile::Error&) {
                throw;  // a channel that cannot be read fails the run, not just the vote
            } catch (const std::exception& error) {
                // A piece that fails has no vote.
                if (failure && !*failure) *failure = QString::fromUtf8(error.what());
            } catch (...) {
                if (failure && !*failure) *failure = QStringLiteral("unknown error");
            }
        }
        if (open == 0 || (early && voteSettled(votes, open))) break;
        queue.waitAny(out);
    }
    return pickLanguage(votes);
}

namespace {

// Whether a piece's vote stands for the decode in `language` (any, without one).
bool voteKept(const PieceQueue::Answer& answer, const std::optional<QString>& language) {
    if (answer.error) return false;
    if (!language) return true;
    return !answer.results.empty() && answer.results.front().language == *language;
}

}  // namespace

void CallPipeline::startDecode(PieceQueue& queue, WhisperPieces& channel, const std::optional<QString>& language) {
    channel.language = language;
    channel.decoding = true;
    WhisperRecognizer::DecodingOptions options = channelOptions(language);
    options.wordTimestamps = channel.wordTimestamps;
    for (size_t index = 0; index < channel.pieces.size(); ++index) {
        if (channel.decodes[index]) continue;
        const std::optional<PieceQueue::Ticket> vote = channel.votes[index];
        if (vote && (!queue.answered(*vote) || voteKept(queue.wait(*vote), language))) continue;
        const auto [first, count] = channel.pieces[index];
        // The piece is cut in its own pauses, which keeps it whole.
        WhisperRecognizer::DecodingOptions piece = options;
        piece.pauses.clear();
        for (const auto& [from, to] : channel.pauses)
            if (to > first && from < first + count)
                piece.pauses.push_back({std::max(from, first) - first, std::min(to, first + count) - first});
        channel.decodes[index] = queue.send(channel.read, first, count, piece);
    }
}

std::vector<size_t> CallPipeline::keptVotes(PieceQueue& queue, const WhisperPieces& channel,
                                            const std::optional<QString>& language) {
    std::vector<size_t> kept;
    for (size_t index = 0; index < channel.pieces.size(); ++index)
        if (channel.votes[index] && voteKept(queue.wait(*channel.votes[index]), language)) kept.push_back(index);
    return kept;
}

std::vector<RecognisedSegment> CallPipeline::decodeWhisper(PieceQueue& queue, WhisperPieces& channel,
                                                           CallRecognisers& engines,
                                                           const std::optional<QString>& language,
                                                           const QString& name, const QString& audioName) {
    if (!engines.whisperLoaded()) {
        throw AIEngineError::notConfigured(
            QStringLiteral("no speech engine could decode the %1 channel: set up a local Whisper server "
                           "(settings speechServers/%2/port, or program and model) or the cloud speech service "
                           "(\"callASR\" scribe and an ElevenLabs key)")
                .arg(name, WhisperRecognizer::folderName(asrModel(environment()))));
    }
    const auto answers = [&](const std::optional<QString>& wanted) {
        if (channel.decoding && channel.language != wanted)
            std::fill(channel.decodes.begin(), channel.decodes.end(), std::nullopt);
        if (!channel.decoding || channel.language != wanted) startDecode(queue, channel, wanted);
        // Votes that were still out when the decode started: sent again when not in its language.
        for (size_t index = 0; index < channel.pieces.size(); ++index)
            if (!channel.decodes[index] && !voteKept(queue.wait(*channel.votes[index]), channel.language))
                startDecode(queue, channel, channel.language);
        std::vector<WhisperRecognizer::Result> results;
        for (size_t index = 0; index < channel.pieces.size(); ++index) {
            const PieceQueue::Answer& answer =
                queue.wait(channel.decodes[index] ? *channel.decodes[index] : *channel.votes[index]);
            if (answer.expired)
                throw SpeechServerError::pastLimit(QStringLiteral("Whisper did not finish the %1 channel within %2 s")
                                                       .arg(name)
                                                       .arg(answer.limit.count() / 1000));
            if (answer.error) std::rethrow_exception(answer.error);
            results.insert(results.end(), answer.results.begin(), answer.results.end());
        }
        return results;
    };
    std::vector<WhisperRecognizer::Result> results = answers(language);
    if (!language) {
        QStringList languages;
        for (const auto& result : results) languages << result.language;
        if (const auto again = redecodeLanguage(languages)) {
            CaptureJournal::append(QStringLiteral("language-redecode"), {{QStringLiteral("audio"), audioName},
                                                                         {QStringLiteral("channel"), name},
                                                                         {QStringLiteral("language"), *again}});
            Log::line(QStringLiteral("mixed-language windows on %1 channel, re-decoding as %2").arg(name, *again));
            // Every piece again, the votes' answers included.
            std::fill(channel.votes.begin(), channel.votes.end(), std::nullopt);
            std::fill(channel.decodes.begin(), channel.decodes.end(), std::nullopt);
            channel.decoding = false;
            results = answers(again);
        }
    }
    std::vector<RecognisedSegment> segments;
    for (const auto& result : results) segments.insert(segments.end(), result.segments.begin(), result.segments.end());
    return segments;
}

std::vector<RecognisedSegment> CallPipeline::decodeChannel(const std::vector<float>& samples,
                                                           const std::optional<QString>& language,
                                                           bool wordTimestamps, const QString& channel,
                                                           const QString& audioName) {
    return decodeChannel(samples, language, wordTimestamps, channel, *recognisers(), audioName);
}

std::vector<RecognisedSegment> CallPipeline::decodeChannel(const std::vector<float>& samples,
                                                           const std::optional<QString>& language,
                                                           bool wordTimestamps, const QString& channel,
                                                           CallRecognisers& engines, const QString& audioName) {
    PieceQueue queue(engines, channelOptions(language).workers);
    WhisperPieces pieces = whisperPieces(samples.size(), VoiceFeatures::reader(samples), speechPauses(samples), wordTimestamps);
    return decodeWhisper(queue, pieces, engines, language, channel, audioName);
}

CallPipeline::ChannelGate CallPipeline::gate(const ChannelFile& channel) {
    constexpr size_t kGateBlock = size_t(SpeechGate::frameSamples) * 1024;
    ChannelGate result;
    // Sized once: the levels are kept until the end of the run.
    result.levels.reserve(channel.size() / SpeechGate::frameSamples);
    std::vector<float> block;
    for (size_t at = 0; at < channel.size(); at += kGateBlock) {
        channel.read(at, std::min(kGateBlock, channel.size() - at), block);
        SpeechGate::appendFrameLevels(block, result.levels);
    }
    result.enter = SpeechGate::thresholds(result.levels).enter;
    result.regions = SpeechGate::regions(result.levels, long(channel.size()));
    return result;
}

void CallPipeline::reportSilence(const ChannelGate& gate, const QString& channel, const QString& audioName) {
    if (!gate.regions.empty()) return;
    Log::line(QStringLiteral("no speech on %1 channel of %2, skipping ASR").arg(channel, audioName));
    CaptureJournal::append(QStringLiteral("channel-silent"),
                           {{QStringLiteral("audio"), audioName}, {QStringLiteral("channel"), channel}});
}

std::vector<RecognisedSegment> CallPipeline::decode(const ChannelFile& channelFile, const ChannelGate& gate,
                                                    WhisperPieces& pieces,
                                                    const std::optional<QString>& language,
                                                    std::optional<bool> parakeet, const QString& channel,
                                                    ASREngineChoice::Value engine, CallRun& run) {
    const std::shared_ptr<CallRecognisers> engines = recognisers();
    const Env env = environment();
    const double audioSeconds = double(channelFile.size()) / kTranscribeRate;
    const QString languageText = language.value_or(QString());

    if (engine == ASREngineChoice::Scribe && !channelFile.empty()) {
        const QString model = ScribeTranscriber::model(env);
        QElapsedTimer clock;
        clock.start();
        try {
            TranscribeDeadline deadline(decodeTimeLimit(audioSeconds));
            // One request for the channel, its body written a block at a time from the file.
            const ScribeResult result = engines->scribe(channelFile.size(), channelFile.reader(),
                                                        channel == QLatin1String("sys"), language, deadline.token());
            std::vector<ParakeetASR::TimedWord> words;
            for (const ScribeWord& word : result.words) words.push_back({word.text, word.start, word.end});
            const std::vector<RecognisedSegment> segments = ParakeetASR::segments(words);
            if (!segments.empty()) {
                const qint64 ms = clock.elapsed();
                if (channel == QLatin1String("sys")) run.cloudWords = result.words;
                run.cloud = true;
                Log::line(QStringLiteral("%1 channel decoded by scribe in %2s (%3 segments)")
                              .arg(channel)
                              .arg(double(ms) / 1000.0, 0, 'f', 0)
                              .arg(segments.size()));
                const QString detected =
                    result.language && !result.language->isEmpty() ? *result.language : languageText;
                CaptureJournal::append(QStringLiteral("asr-engine"), {{QStringLiteral("audio"), run.audio},
                                                                      {QStringLiteral("channel"), channel},
                                                                      {QStringLiteral("engine"), QStringLiteral("scribe")},
                                                                      {QStringLiteral("language"), detected},
                                                                      {QStringLiteral("seconds"), int(ms / 1000)}});
                CloudMeter::call(CloudMeter::callChannelSpeech(model, ms, audioSeconds, run.audio, channel));
                return segments;
            }
            CloudMeter::error(CloudStage::callASR, QStringLiteral("elevenlabs"), model, 0,
                              QStringLiteral("no words on the ") + channel + QStringLiteral(" channel"));
        } catch (const ChannelFile::Error&) {
            throw;  // the channel's own file, not the service, failed
        } catch (const ScribeError& error) {
            CloudMeter::error(CloudStage::callASR, QStringLiteral("elevenlabs"), model, error.status(),
                              error.journalMessage());
        } catch (const std::exception& error) {
            CloudMeter::error(CloudStage::callASR, QStringLiteral("elevenlabs"), model, 0,
                              QString::fromUtf8(error.what()));
        }
        Log::line(QStringLiteral("scribe returned nothing on the %1 channel, falling back to the local engine").arg(channel));
        CaptureJournal::append(QStringLiteral("asr-engine"), {{QStringLiteral("audio"), run.audio},
                                                              {QStringLiteral("channel"), channel},
                                                              {QStringLiteral("engine"), QStringLiteral("scribe-fallback")},
                                                              {QStringLiteral("language"), languageText}});
    }

    if (!parakeet) parakeet = parakeetTakes(language, *engines, env);
    if (*parakeet) {
        QElapsedTimer clock;
        clock.start();
        // The vote's pieces in this language are decoded already: Parakeet
        // takes the stretches between them that hold speech, each in one
        // request read from the file.
        const std::vector<size_t> kept = keptVotes(*run.queue, pieces, language);
        std::vector<std::pair<size_t, size_t>> stretches;
        const auto stretch = [&](size_t first, size_t end) {
            const bool speech = std::any_of(gate.regions.begin(), gate.regions.end(), [&](const SpeechGate::Region& r) {
                return size_t(r.end) > first && size_t(r.start) < end;
            });
            if (end > first && speech) stretches.push_back({first, end - first});
        };
        size_t at = 0;
        for (size_t index : kept) {
            stretch(at, pieces.pieces[index].first);
            at = pieces.pieces[index].first + pieces.pieces[index].second;
        }
        stretch(at, channelFile.size());
        std::vector<RecognisedSegment> segments;
        bool failed = false;
        try {
            for (const auto& [first, count] : stretches) {
                TranscribeDeadline deadline(decodeTimeLimit(double(count) / kTranscribeRate));
                const WhisperRecognizer::SampleReader read = channelFile.reader();
                const ParakeetRecognizer::Result result = engines->parakeet(
                    count, [&read, first](size_t from, size_t n, std::vector<float>& out) { read(first + from, n, out); },
                    deadline.token());
                std::vector<ParakeetASR::TimedWord> words = ParakeetASR::timedWords(result.tokenTimings);
                for (ParakeetASR::TimedWord& word : words) {
                    word.start += double(first) / kTranscribeRate;
                    word.end += double(first) / kTranscribeRate;
                }
                const std::vector<RecognisedSegment> heard = ParakeetASR::segments(words);
                segments.insert(segments.end(), heard.begin(), heard.end());
            }
        } catch (const ChannelFile::Error&) {
            throw;  // no engine can read the channel either
        } catch (...) {
            failed = true;  // falls back below
        }
        if (!failed && (!segments.empty() || stretches.empty())) {
            for (size_t index : kept)
                for (const WhisperRecognizer::Result& result : run.queue->wait(*pieces.votes[index]).results)
                    segments.insert(segments.end(), result.segments.begin(), result.segments.end());
            std::stable_sort(segments.begin(), segments.end(),
                             [](const RecognisedSegment& a, const RecognisedSegment& b) { return a.start < b.start; });
            // All of it decoded by the vote: Parakeet had nothing left to do.
            if (stretches.empty()) return segments;
            const qint64 ms = clock.elapsed();
            Log::line(QStringLiteral("%1 channel decoded by parakeet in %2s (%3 segments)")
                          .arg(channel)
                          .arg(double(ms) / 1000.0, 0, 'f', 0)
                          .arg(segments.size()));
            CaptureJournal::append(QStringLiteral("asr-engine"), {{QStringLiteral("audio"), run.audio},
                                                                  {QStringLiteral("channel"), channel},
                                                                  {QStringLiteral("engine"), QStringLiteral("parakeet")},
                                                                  {QStringLiteral("language"), languageText},
                                                                  {QStringLiteral("seconds"), int(ms / 1000)}});
            return segments;
        }
        Log::line(QStringLiteral("parakeet returned nothing on %1 channel, falling back to Whisper").arg(channel));
        CaptureJournal::append(QStringLiteral("asr-engine"), {{QStringLiteral("audio"), run.audio},
                                                              {QStringLiteral("channel"), channel},
                                                              {QStringLiteral("engine"), QStringLiteral("whisper-fallback")},
                                                              {QStringLiteral("language"), languageText}});
    }
    return decodeWhisper(*run.queue, pieces, *engines, language, channel, run.audio);
}

namespace {

template <class Pass>
std::optional<EchoCanceller::Result> withoutSamples(std::optional<Pass> result) {
    if (!result) return std::nullopt;
    return EchoCanceller::Result{{}, result->lag, result->corr, result->erleDB, result->applied};
}

template <class Sample>
std::vector<Sample> cleanedChannel(std::vector<Sample>&& cleaned) {
    return std::move(cleaned);
}

ChannelFile cleanedChannel(std::optional<ChannelFile>&& cleaned) { return std::move(*cleaned); }

template <class Channel>
CallPipeline::EchoCleaningOf<Channel> cleanEchoes(Channel mic, Channel sys) {
    CallPipeline::EchoCleaningOf<Channel> out;
    out.bleed = EchoCanceller::bleed(mic, sys);
    auto micResult = EchoCanceller::process(mic, sys, 1.0f);
    // A channel left unchanged is the one loaded: its copy goes at once.
    if (micResult && !micResult->applied) micResult->cleaned = decltype(micResult->cleaned)();
    // Without an echo the lag of the peak is noise, not a skew.
    const bool echo = out.bleed && out.bleed->corr >= EchoCanceller::echoFound;
    out.sysAllowed = EchoCanceller::systemCancellationAllowed(echo ? std::optional<int>(out.bleed->lag) : std::nullopt);
    decltype(micResult) sysResult;
    if (out.sysAllowed) {
        sysResult = EchoCanceller::process(sys, mic, 1.0f);
        // The owner bleeding into the system channel arrives there later. A match
        // at a lag of zero or less is the remote voice itself, found again in its
        // leak into the microphone: cancelling it would take the remote voice out
        // of its own channel and put the owner's in.
        if (sysResult && sysResult->lag <= 0) {
            out.sysTimingRefused = sysResult->applied;
            sysResult->applied = false;
        }
    }
    // The system direction read the microphone as loaded; only now is it replaced.
    out.sys = sysResult && sysResult->applied ? cleanedChannel(std::move(sysResult->cleaned)) : std::move(sys);
    out.mic = micResult && micResult->applied ? cleanedChannel(std::move(micResult->cleaned)) : std::move(mic);
    out.micResult = withoutSamples(std::move(micResult));
    out.sysResult = withoutSamples(std::move(sysResult));
    return out;
}

}  // namespace

CallPipeline::EchoCleaning CallPipeline::cancelEchoes(std::vector<float> mic, std::vector<float> sys) {
    return cleanEchoes(std::move(mic), std::move(sys));
}

CallPipeline::BasicEchoCleaning<int16_t> CallPipeline::cancelEchoes(std::vector<int16_t> mic, std::vector<int16_t> sys) {
    return cleanEchoes(std::move(mic), std::move(sys));
}

CallPipeline::EchoCleaningOf<ChannelFile> CallPipeline::cancelEchoes(ChannelFile mic, ChannelFile sys) {
    return cleanEchoes(std::move(mic), std::move(sys));
}

CallPipeline::Transcription CallPipeline::transcribe(const QString& audioPath,
                                                     const std::optional<QString>& forceLanguage,
                                                     std::optional<ASREngineChoice::Value> forceASR) {
    const std::shared_ptr<CallRecognisers> engines = recognisers();
    const Env env = environment();
    CallRun run;
    run.audio = QFileInfo(audioPath).fileName();
    // The engine is settled first: without a local recogniser the cloud alone may still serve.
    const ASREngineChoice::Value engine = forceASR ? *forceASR : ASREngineChoice::call(env, Settings::standard());

    // 1. Recogniser. A quit ends the run between its steps: what is left of
    // it is the next start's.
    ProcessQuit::throwIfBegun();
    try {
        engines->loadWhisper(asrModel(env));
    } catch (const std::exception& error) {
        if (engine != ASREngineChoice::Scribe || ProcessQuit::begun()) throw;
        Log::line(QStringLiteral("no local Whisper recogniser, the cloud detects the call's languages: %1")
                      .arg(QString::fromUtf8(error.what())));
        CaptureJournal::append(QStringLiteral("whisper-unavailable"),
                               {{QStringLiteral("audio"), run.audio}, {QStringLiteral("error"), QString::fromUtf8(error.what())}});
    }

    // 2. Channels, from one decode straight to disk at 16 bits, and
    // 3. dead channels, judged on the samples as decoded.
    ChannelLoader::streamPair(
        audioPath,
        [&run](std::span<const float> block) {
            run.micAlive = run.micAlive || anyAudible(block);
            run.mic.append(block);
        },
        [&run](std::span<const float> block) {
            run.sysAlive = run.sysAlive || anyAudible(block);
            run.sys.append(block);
        });
    if (!run.micAlive || !run.sysAlive) {
        Log::line(QStringLiteral("dead capture channel (mic=%1 sys=%2) in %3")
                      .arg(run.micAlive ? 1 : 0)
                      .arg(run.sysAlive ? 1 : 0)
                      .arg(run.audio));
        CaptureJournal::append(QStringLiteral("channel-dead"), {{QStringLiteral("audio"), run.audio},
                                                                {QStringLiteral("micAlive"), run.micAlive},
                                                                {QStringLiteral("sysAlive"), run.sysAlive}});
    }

    // 4. Echo cancellation, each channel against the other as loaded.
    std::optional<EchoCanceller::Bleed> bleed;
    if (run.micAlive && run.sysAlive) {
        EchoCleaningOf<ChannelFile> cleaning = cancelEchoes(std::move(run.mic), std::move(run.sys));
        bleed = cleaning.bleed;
        if (cleaning.micResult) journalEchoCancelled(*cleaning.micResult, QStringLiteral("mic"), run.audio);
        if (cleaning.sysAllowed) {
            if (cleaning.sysResult)
                journalEchoCancelled(*cleaning.sysResult, QStringLiteral("sys"), run.audio, cleaning.sysTimingRefused);
        } else {
            Log::line(QStringLiteral("system channel kept as recorded, capture skew %1ms in %2")
                          .arg(transcribeMs(cleaning.bleed->lag))
                          .arg(run.audio));
            CaptureJournal::append(QStringLiteral("capture-skew"),
                                   {{QStringLiteral("audio"), run.audio},
                                    {QStringLiteral("micLeadMs"), transcribeMs(cleaning.bleed->lag)},
                                    {QStringLiteral("corr"), double(cleaning.bleed->corr)}});
        }
        run.mic = std::move(cleaning.mic);
        run.sys = std::move(cleaning.sys);
    }

    // 5. Languages, and 7. the gates' measures, both read from the files: the
    // gate first, since the pieces are cut in its pauses. The pieces go out up
    // to the worker count at once, in this order: both channels' voting
    // pieces, then, where Whisper decodes a channel, the rest of it as soon
    // as its language is settled, the microphone's first.
    run.queue = std::make_unique<PieceQueue>(*engines, channelOptions(std::nullopt).workers);
    const bool whisper = engines->whisperLoaded();
    // The recognition time counts from the first request, a vote's included.
    QElapsedTimer asrClock;
    const auto asrStarts = [&asrClock] {
        if (!asrClock.isValid()) asrClock.start();
    };
    const auto piecesOf = [&](const ChannelFile& file, ChannelGate& channelGate, WhisperPieces& pieces,
                              bool wordTimestamps, bool detect) {
        channelGate = gate(file);
        if (!whisper) return;
        pieces = whisperPieces(file.size(), file.reader(), speechPauses(channelGate.regions, file.size()), wordTimestamps);
        if (detect && file.size() >= kLanguageVoteSamples) {
            asrStarts();
            sendVotes(*run.queue, pieces);
        }
    };
    const auto languageOf = [&](const ChannelGate& channelGate, WhisperPieces& pieces, std::optional<bool>& parakeet) {
        std::optional<QString> language = forceLanguage;
        if (!whisper) return language;
        if (!pieces.voters.empty()) language = vote(*run.queue, pieces, true, nullptr);
        // The cloud decides later, when it has answered or failed.
        if (channelGate.regions.empty() || engine == ASREngineChoice::Scribe) return language;
        parakeet = parakeetTakes(language, *engines, env);
        if (!*parakeet) {
            asrStarts();
            startDecode(*run.queue, pieces, language);
        }
        return language;
    };
    if (run.micAlive) piecesOf(run.mic, run.micGate, run.micPieces, !run.sysAlive, !forceLanguage && run.sysAlive);
    if (run.sysAlive) piecesOf(run.sys, run.sysGate, run.sysPieces, true, !forceLanguage);
    std::optional<QString> micLanguage, sysLanguage;
    if (forceLanguage) micLanguage = sysLanguage = forceLanguage;
    if (run.micAlive) micLanguage = languageOf(run.micGate, run.micPieces, run.micParakeet);
    if (run.sysAlive) sysLanguage = languageOf(run.sysGate, run.sysPieces, run.sysParakeet);
    ProcessQuit::throwIfBegun();
    Log::line(QStringLiteral("call languages pinned mic=%1 sys=%2").arg(languageOrAuto(micLanguage), languageOrAuto(sysLanguage)));
    if (run.micAlive) reportSilence(run.micGate, QStringLiteral("mic"), run.audio);
    if (run.sysAlive) reportSilence(run.sysGate, QStringLiteral("sys"), run.audio);

    // 8. Decoding, one channel after the other.
    asrStarts();
    if (!run.micGate.regions.empty())
        run.micSegments = decode(run.mic, run.micGate, run.micPieces, micLanguage, run.micParakeet, QStringLiteral("mic"),
                                 engine, run);
    if (!run.sysGate.regions.empty())
        run.sysSegments = decode(run.sys, run.sysGate, run.sysPieces, sysLanguage, run.sysParakeet, QStringLiteral("sys"),
                                 engine, run);
    // Requests still out (a vote the cloud made needless) end before the channels go.
    run.queue.reset();
    ProcessQuit::throwIfBegun();
    Log::line(QStringLiteral("ASR finished in %1s (mic %2s, sys %3s of audio)")
                  .arg(double(asrClock.elapsed()) / 1000.0, 0, 'f', 0)
                  .arg(run.mic.size() / kTranscribeRate)
                  .arg(run.sys.size() / kTranscribeRate));

    // 9. Silence and whole-channel filters.
    if (!run.micSegments.empty())
        run.micSegments = spoken(run.micSegments, run.micGate.levels, run.micGate.enter, QStringLiteral("mic"), run.audio);
    if (!run.sysSegments.empty())
        run.sysSegments = spoken(run.sysSegments, run.sysGate.levels, run.sysGate.enter, QStringLiteral("sys"), run.audio);
    for (auto* channel : {&run.micSegments, &run.sysSegments}) {
        QStringList texts;
        for (const RecognisedSegment& segment : *channel) texts << segment.text;
        if (!isHallucinatedChannel(texts)) continue;
        CaptureJournal::append(QStringLiteral("channel-hallucinated"),
                               {{QStringLiteral("audio"), run.audio},
                                {QStringLiteral("channel"), channel == &run.micSegments ? QStringLiteral("mic") : QStringLiteral("sys")}});
        channel->clear();
    }

    // 10. Room-leak drop.
    if (bleed && bleed->corr >= EchoCanceller::echoFound && !run.micSegments.empty() && !run.sysSegments.empty()) {
        const float shift = float(bleed->lag) / -16000.0f;
        const TimingLeakDrop drop = dropTimingLeak(run.micSegments, run.sysSegments, shift);
        if (drop.dropped > 0) {
            Log::line(QStringLiteral("timing drop removed %1 of %2 mic words as room leak (shift %3ms)")
                          .arg(drop.dropped)
                          .arg(drop.judged)
                          .arg(QString::asprintf("%+.0f", double(shift) * 1000.0)));
            CaptureJournal::append(QStringLiteral("timing-leak-dropped"),
                                   {{QStringLiteral("audio"), run.audio},
                                    {QStringLiteral("dropped"), drop.dropped},
                                    {QStringLiteral("judgedWords"), drop.judged},
                                    {QStringLiteral("shiftMs"), int(shift * 1000.0f)},
                                    {QStringLiteral("corr"), transcribeRounded(bleed->corr, 100)}});
            run.micSegments = drop.segments;
        }
    }
    return speakersAndTurns(run);
}

CallPipeline::Transcription CallPipeline::speakersAndTurns(CallRun& run) {
    // 11. Speaker assigners.
    SpeakerAssigner micAssign = [](float, float) { return QStringLiteral("Mic"); };
    SpeakerAssigner sysAssign = [](float, float) { return QStringLiteral("Remote 1"); };
    bool micDiarized = false;
    std::optional<VoicePrints::Sidecar> sidecar;
    const auto keep = [&](const DiarizedSpeakers& speakers) {
        sidecar = VoicePrints::Sidecar(run.audio, Iso8601::format(QDateTime::currentDateTimeUtc()), speakers.settings,
                                       speakers.voices);
    };
    // The channels' last use: each goes before the diarizer's own memory is taken.
    if (!run.sysSegments.empty()) {
        run.mic = ChannelFile();
        if (auto cloudAssign = scribeSpeakerAssigner(run.cloudWords, QStringLiteral("Remote 1"))) {
            sysAssign = std::move(*cloudAssign);
        } else {
            const ChannelFile sys = std::exchange(run.sys, ChannelFile());
            if (auto speakers = speakerAssigner(sys.size(), sys.reader(), remoteLabels, QStringLiteral("Remote 1"),
                                                QStringLiteral("sys"), false, systemMinClusterSeconds, systemMergeDistance)) {
                sysAssign = speakers->assign;
                keep(*speakers);
            }
        }
    } else if (!run.micSegments.empty()) {
        run.sys = ChannelFile();
        const ChannelFile mic = std::exchange(run.mic, ChannelFile());
        if (auto speakers = speakerAssigner(mic.size(), mic.reader(), micFallbackLabels, QStringLiteral("Mic"),
                                            QStringLiteral("mic"), true, 0.0f, 0.0f)) {
            micAssign = speakers->assign;
            micDiarized = true;
            keep(*speakers);
        }
    }

    // 12. Turns.
    const auto segmentTurns = [](const std::vector<RecognisedSegment>& segments, const SpeakerAssigner& assign) {
        std::vector<Turn> turns;
        for (const RecognisedSegment& segment : segments) {
            const QString text = trimmedTurnText(segment.text);
            if (text.isEmpty()) continue;
            turns.push_back({segment.start, segment.end, text, assign(segment.start, segment.end)});
        }
        return turns;
    };
    std::vector<Turn> turns;
    if (micDiarized) {
        if (auto words = wordLevelTurns(run.micSegments, micAssign)) turns = smoothTurns(std::move(*words));
        else turns = segmentTurns(run.micSegments, micAssign);
    } else {
        turns = segmentTurns(run.micSegments, micAssign);
    }
    std::vector<Turn> sysTurns;
    if (auto words = wordLevelTurns(run.sysSegments, sysAssign)) sysTurns = smoothTurns(std::move(*words));
    else sysTurns = segmentTurns(run.sysSegments, sysAssign);
    turns.insert(turns.end(), sysTurns.begin(), sysTurns.end());

    // 13. Caption cleanup.
    std::vector<Turn> cleaned;
    for (Turn turn : turns) {
        turn.text = cleanCaptions(turn.text);
        if (!turn.text.isEmpty()) cleaned.push_back(std::move(turn));
    }
    turns = std::move(cleaned);

    // 14. Echoed sentences.
    const bool reference = !run.sysSegments.empty();
    EchoDedup echo = dropEchoedSentences(turns, reference);
    turns = std::move(echo.turns);
    if (echo.dropped > 0) {
        Log::line(QStringLiteral("dropped %1 echoed sentences from the owner's channel").arg(echo.dropped));
        CaptureJournal::append(QStringLiteral("echo-deduped"), {{QStringLiteral("audio"), run.audio},
                                                                {QStringLiteral("dropped"), echo.dropped},
                                                                {QStringLiteral("ownSentences"), echo.ownSentences},
                                                                {QStringLiteral("degraded"), echo.degraded()}});
    }

    // 15. Referenced spans.
    bool speakersMode = false;
    if (reference) {
        ReferenceDedup excised = dropReferencedSpans(turns);
        turns = std::move(excised.turns);
        speakersMode = excised.speakersMode();
        if (excised.excisedWords > 0) {
            Log::line(QStringLiteral("excised %1 words of the remote's voice from the owner's channel").arg(excised.excisedWords));
            CaptureJournal::append(QStringLiteral("reference-excised"), {{QStringLiteral("audio"), run.audio},
                                                                         {QStringLiteral("excisedWords"), excised.excisedWords},
                                                                         {QStringLiteral("ownWords"), excised.ownWords},
                                                                         {QStringLiteral("speakersMode"), speakersMode}});
        }
    }

    // 16. Attribution.
    const Attribution how = run.cloud ? Attribution::cloud : attribution(reference, speakersMode);

    // 17. Degenerate turns.
    const size_t before = turns.size();
    std::erase_if(turns, [](const Turn& turn) { return isDegenerateSegment(turn.text); });
    std::erase_if(turns, [](const Turn& turn) { return isFillerArtifact(turn.text); });
    if (turns.size() < before) Log::line(QStringLiteral("dropped %1 degenerate transcript segments").arg(before - turns.size()));

    // 18. to 20. Order, minor speakers, neighbours merged.
    std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.start < b.start; });
    turns = foldMinorRemoteSpeakers(std::move(turns));
    std::vector<Turn> merged;
    for (const Turn& turn : turns) {
        if (!merged.empty() && merged.back().speaker == turn.speaker) {
            merged.back().text += QLatin1Char(' ') + turn.text;
            merged.back().end = std::max(merged.back().end, turn.end);
        } else {
            merged.push_back(turn);
        }
    }

    // Labels as the owner reads them, the voices' with them.
    QStringList voiceLabels;
    if (sidecar)
        for (const VoicePrints::Voice& voice : sidecar->voices) voiceLabels << voice.label;
    const std::map<QString, QString> numbering = remoteNumbering(merged, voiceLabels);
    for (Turn& turn : merged)
        if (const auto it = numbering.find(turn.speaker); it != numbering.end()) turn.speaker = it->second;
    if (sidecar) sidecar = sidecar->relabelled(numbering);

    // 21. Coverage.
    std::vector<Completeness::Span> spans;
    for (const Turn& turn : merged) spans.push_back({turn.start, turn.end});
    const Completeness::SpeechMask speech =
        Completeness::unionMask({Completeness::speechMask(run.micGate.levels, run.micGate.enter),
                                 Completeness::speechMask(run.sysGate.levels, run.sysGate.enter)});

    // 22. and 23. Voices and the result.
    Transcription result;
    result.coverage = Completeness::coverage(spans, speech);
    if (sidecar) {
        QSet<QString> heard;
        for (const Turn& turn : merged) heard.insert(turn.speaker);
        result.voices = sidecar->markingHeard(heard);
    }
    result.turns = std::move(merged);
    result.attribution = how;
    return result;
}
