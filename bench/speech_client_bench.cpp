// The cloud speech client's request and reply work beside the obvious
// alternatives, for 60 s and 15 min of 16 kHz audio:
//  - the WAV and the multipart body (one pass into one buffer, and the
//    two-step wav + body) against libsndfile writing the same samples as a
//    16-bit WAV into memory, and against a raw copy of the float samples;
//  - reading a reply with a word every 0.37 s against QJsonDocument::fromJson
//    of the same bytes.
//  - with a fake speech server given (its path as the first argument): one
//    decode through it with an instant reply, for 10 s, 60 s and 15 min, as a
//    share of the audio's length.
// Best of several runs, in milliseconds, with big buffers taken from the
// reused heap for every contender.
//
//   build/release/bench/speech_client_bench [build/release/Tests/FakeSpeechServer/fake_speech_server]
#include "ScribeTranscriber.h"
#include "Settings.h"
#include "SpeechServers.h"
#include "WhisperRecognizer.h"

#include <sndfile.h>

#include <malloc.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double bestMs(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto began = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    return best;
}

// A growable memory file for libsndfile's virtual I/O.
struct MemoryFile {
    std::vector<char> bytes;
    sf_count_t position = 0;
};

sf_count_t memLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : memLength(user);
    file->position = base + offset;
    return file->position;
}
sf_count_t memRead(void* out, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, memLength(user) - file->position));
    std::memcpy(out, file->bytes.data() + file->position, static_cast<size_t>(n));
    file->position += n;
    return n;
}
sf_count_t memWrite(const void* in, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    if (file->position + count > memLength(user)) file->bytes.resize(static_cast<size_t>(file->position + count));
    std::memcpy(file->bytes.data() + file->position, in, static_cast<size_t>(count));
    file->position += count;
    return count;
}
sf_count_t memTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

size_t sndfileWav(const std::vector<float>& samples) {
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    MemoryFile file;
    file.bytes.reserve(samples.size() * 2 + 64);
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!out) std::abort();
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_write_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(out);
    return file.bytes.size();
}

QByteArray replyWithWords(double seconds) {
    QJsonArray words;
    QString text;
    int i = 0;
    for (double t = 0; t + 0.3 < seconds; t += 0.37, ++i) {
        const QString word = QStringLiteral("word%1").arg(i % 97);
        words.append(QJsonObject{{"text", word}, {"start", t}, {"end", t + 0.3}, {"type", "word"},
                                 {"speaker_id", "speaker_0"}, {"logprob", -0.1}});
        words.append(QJsonObject{{"text", " "}, {"start", t + 0.3}, {"end", t + 0.37}, {"type", "spacing"},
                                 {"speaker_id", "speaker_0"}, {"logprob", 0.0}});
        text += word + QLatin1Char(' ');
    }
    return QJsonDocument(QJsonObject{{"text", text}, {"language_code", "eng"}, {"language_probability", 0.98},
                                     {"words", words}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

// Decodes through the fake server as the program of a Whisper model, in a
// home folder of its own.
void roundTrips(const QString& fakeServer) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    const QString script = home.path() + "/model.json";
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(R"({"default":{"text":" instant"},"log":"/dev/null"})");
    file.close();
    const Settings settings = Settings::atFile(home.path() + "/settings.ini");
    const QString folder = WhisperRecognizer::folderName(QStringLiteral("base"));
    settings.set(QStringLiteral("speechServers/%1/program").arg(folder), fakeServer);
    settings.set(QStringLiteral("speechServers/%1/model").arg(folder), script);
    const auto recogniser = WhisperRecognizer::load(QStringLiteral("base"), {}, settings);
    for (const double seconds : {10.0, 60.0, 900.0}) {
        std::vector<float> samples(static_cast<size_t>(seconds * 16000));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.4f * std::sin(static_cast<float>(i) * 0.02f);
        const double ms = bestMs(5, [&] { recogniser->transcribe(samples, WhisperRecognizer::DecodingOptions()); });
        std::printf("round trip %4.0f s audio  %8.2f ms  (%.3f %% of the audio)\n", seconds, ms, ms / (seconds * 10));
    }
    SpeechServers::shared().stopAll();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Big buffers from the reused heap for every contender, so the figures
    // compare the work and not who first touches fresh pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const auto fields = ScribeTranscriber::fields(QStringLiteral("scribe_v2"), false, QStringLiteral("en"));
    const QByteArray boundary = "quillory-00000000-0000-0000-0000-000000000000";
    for (const double seconds : {60.0, 900.0}) {
        std::vector<float> samples(static_cast<size_t>(seconds * 16000));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.6f * std::sin(static_cast<float>(i) * 0.013f);
        const int runs = seconds > 100 ? 5 : 20;
        size_t sink = 0;

        const double onePass = bestMs(runs, [&] {
            sink += static_cast<size_t>(
                ScribeTranscriber::multipartBody(boundary, fields, samples, 16000, QStringLiteral("audio.wav")).size());
        });
        const double twoStep = bestMs(runs, [&] {
            const QByteArray wav = ScribeTranscriber::wav(samples, 16000);
            sink += static_cast<size_t>(ScribeTranscriber::multipartBody(boundary, fields, wav, QStringLiteral("audio.wav")).size());
        });
        const double wavOnly = bestMs(runs, [&] { sink += static_cast<size_t>(ScribeTranscriber::wav(samples, 16000).size()); });
        const double sndfile = bestMs(runs, [&] { sink += sndfileWav(samples); });
        const double rawCopy = bestMs(runs, [&] {
            QByteArray copy(static_cast<qsizetype>(samples.size() * sizeof(float)), Qt::Uninitialized);
            std::memcpy(copy.data(), samples.data(), samples.size() * sizeof(float));
            sink += static_cast<size_t>(copy.size());
        });

        const QByteArray reply = replyWithWords(seconds);
        size_t words = 0;
        const double parse = bestMs(runs, [&] { words = ScribeTranscriber::parse(reply).words.size(); });
        const double qjson = bestMs(runs, [&] { sink += static_cast<size_t>(QJsonDocument::fromJson(reply).object().size()); });

        std::printf("%4.0f s audio (%zu samples)\n", seconds, samples.size());
        std::printf("  body, one pass        %8.2f ms  (%.2f x libsndfile)\n", onePass, onePass / sndfile);
        std::printf("  wav + body, two steps %8.2f ms  (%.2f x libsndfile)\n", twoStep, twoStep / sndfile);
        std::printf("  wav alone             %8.2f ms  (%.2f x libsndfile)\n", wavOnly, wavOnly / sndfile);
        std::printf("  libsndfile wav        %8.2f ms\n", sndfile);
        std::printf("  raw float copy        %8.2f ms\n", rawCopy);
        std::printf("  parse (%zu words, %lld KB)  %8.2f ms  (%.2f x QJsonDocument %.2f ms)\n", words,
                    static_cast<long long>(reply.size() / 1024), parse, parse / qjson, qjson);
        if (sink == 0) std::printf("(nothing)\n");
    }
    if (argc > 1) roundTrips(QString::fromLocal8Bit(argv[1]));
    return 0;
}
