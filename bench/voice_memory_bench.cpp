// The voice matcher over a large gallery beside a plain loop of dot products
// over the same floats, the gallery's load beside a raw read, and the call
// run's own overhead beside ffmpeg decoding the same recording.
//   build/release/bench/voice_memory_bench [work folder]

#include "AtomicFile.h"
#include "CallAnalysis.h"
#include "CallProcessing.h"
#include "ChildProcess.h"
#include "VoiceGalleryStore.h"
#include "VoiceMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr int kPeople = 500;
constexpr int kPerPerson = 20;
constexpr int kDims = 256;
constexpr int kQueries = 1000;
// Noise per dimension that puts one person's prints about as close as one
// voice's across calls (plain cosine about 0.998).
constexpr float kNoise = 0.003f;

std::vector<float> randomUnit(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(kDims);
    for (float& x : v) x = normal(rng);
    return VoicePrints::unit(v);
}

// A voice near a person's centre: centre plus noise, unit length.
std::vector<float> near(const std::vector<float>& centre, std::mt19937& rng, float spread) {
    std::normal_distribution<float> normal(0, spread);
    std::vector<float> v = centre;
    for (float& x : v) x += normal(rng);
    return VoicePrints::unit(v);
}

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();

    std::mt19937 rng(7);
    std::vector<std::vector<float>> centres;
    VoiceGallery gallery;
    std::vector<float> flat;  // every sample's floats in one array, in gallery order
    std::vector<int> owner;   // person index of each sample
    for (int p = 0; p < kPeople; ++p) {
        centres.push_back(randomUnit(rng));
        VoiceGallery::Person person{QStringLiteral("Person %1").arg(p, 3, 10, QLatin1Char('0')), {}, {}};
        for (int i = 0; i < kPerPerson; ++i) {
            VoiceGallery::Sample x;
            x.embedding = near(centres.back(), rng, kNoise);
            x.seconds = 90;
            x.call = QStringLiteral("call-%1-%2").arg(p).arg(i);
            x.label = QStringLiteral("Remote 1");
            x.channel = QStringLiteral("sys");
            person.samples.push_back(x);
        }
        gallery.people.push_back(person);
    }
    std::sort(gallery.people.begin(), gallery.people.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (int p = 0; p < kPeople; ++p) {
        for (const auto& x : gallery.people[size_t(p)].samples) {
            flat.insert(flat.end(), x.embedding.begin(), x.embedding.end());
            owner.push_back(p);
        }
    }
    std::vector<std::vector<float>> queries;
    for (int q = 0; q < kQueries; ++q) queries.push_back(near(centres[size_t(q % kPeople)], rng, kNoise));

    QElapsedTimer t;
    t.start();
    std::vector<VoiceMemory::Match> matches;
    matches.reserve(kQueries);
    for (const auto& q : queries) matches.push_back(VoiceMemory::match(q, gallery, {}));
    const double matchMs = ms(t);

    t.restart();
    std::vector<std::vector<std::pair<int, float>>> plain(kQueries);
    for (int q = 0; q < kQueries; ++q) {
        std::vector<float> best(kPeople, -2);
        const float* query = queries[size_t(q)].data();
        for (size_t s = 0; s < owner.size(); ++s) {
            const float* sample = flat.data() + s * kDims;
            float dot = 0;
            for (int d = 0; d < kDims; ++d) dot += query[d] * sample[d];
            best[size_t(owner[s])] = std::max(best[size_t(owner[s])], VoicePrints::spreadCosine(dot));
        }
        for (int p = 0; p < kPeople; ++p)
            if (best[size_t(p)] >= VoiceMemory::candidateScore) plain[size_t(q)].emplace_back(p, best[size_t(p)]);
        std::stable_sort(plain[size_t(q)].begin(), plain[size_t(q)].end(),
                         [](auto& a, auto& b) { return a.second > b.second; });
        if (plain[size_t(q)].size() > 3) plain[size_t(q)].resize(3);
    }
    const double loopMs = ms(t);

    int sameLists = 0;
    double worst = 0;
    for (int q = 0; q < kQueries; ++q) {
        const auto& m = matches[size_t(q)].candidates;
        bool same = m.size() == plain[size_t(q)].size();
        for (size_t i = 0; same && i < m.size(); ++i) {
            same = m[i].person == gallery.people[size_t(plain[size_t(q)][i].first)].name;
            worst = std::max(worst, std::fabs(double(m[i].score) - double(plain[size_t(q)][i].second)));
        }
        sameLists += same;
    }
    std::printf("VOICE-MATCH prints %zu dims %d queries %d: match %.1f ms, plain dot loop %.1f ms, ratio %.2f\n",
                owner.size(), kDims, kQueries, matchMs, loopMs, matchMs / loopMs);
    std::printf("VOICE-MATCH same candidate lists %d/%d, largest score difference %.2e\n", sameLists, kQueries, worst);

    const QString galleryPath = QDir(work).filePath(QStringLiteral("voice-gallery.json"));
    AtomicFile::write(galleryPath, gallery.encode());
    const VoiceGalleryStore store(galleryPath, QDir(work).filePath(QStringLiteral("journal.jsonl")));
    t.restart();
    const auto loaded = store.load();
    const double loadMs = ms(t);
    t.restart();
    QFile raw(galleryPath);
    raw.open(QIODevice::ReadOnly);
    const qint64 bytes = raw.readAll().size();
    const double rawMs = ms(t);
    std::printf("GALLERY-LOAD %lld bytes, %d samples: load %.1f ms, raw read %.1f ms\n", qlonglong(bytes),
                loaded ? loaded->sampleCount() : -1, loadMs, rawMs);

    // The call run's own overhead: a 10-minute call in a 1,000-note library
    // with a 1,000-print gallery, every outside service answering at once.
    const QString root = QDir(work).filePath(QStringLiteral("Library"));
    QDir().mkpath(root + QStringLiteral("/Calls"));
    for (int i = 0; i < 1000; ++i) {
        AtomicFile::writeText(root + QStringLiteral("/Calls/2024-01-01 %1 Old call.md").arg(i, 4, 10, QLatin1Char('0')),
                              QStringLiteral("---\ntype: call\nstatus: analyzed\ndescription: an older call number %1\n---\n# Old call\n\n"
                                             "## Summary\n\nWe talked about the roof.\n\n## Conversation\n\n**Mic** [00:00:01]: hello\n")
                                  .arg(i));
    }
    AtomicFile::writeText(root + QStringLiteral("/INDEX.md"), QStringLiteral("# Index\n"));
    const QString audio = QDir(work).filePath(QStringLiteral("call.m4a"));
    if (!QFile::exists(audio)) {
        ChildProcess::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                     QStringLiteral("-i"), QStringLiteral("sine=frequency=220:duration=600:sample_rate=48000"),
                                                     QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"), audio},
                          std::chrono::seconds(300));
    }
    t.restart();
    ChildProcess::run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), audio,
                                                 QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                                 QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-y"), QStringLiteral("/dev/null")},
                      std::chrono::seconds(300));
    const double decodeMs = ms(t);

    VoiceGallery small;
    small.people.assign(gallery.people.begin(), gallery.people.begin() + 50);  // 50 people x 20 = 1,000 prints
    const QString smallPath = QDir(work).filePath(QStringLiteral("small-gallery.json"));
    AtomicFile::write(smallPath, small.encode());
    const QString notePath = root + QStringLiteral("/Calls/2025-03-04 0910 Call Zoom.md");
    AtomicFile::writeText(notePath, QStringLiteral("---\ntype: call\nstatus: recorded\nlabel: Call Zoom\naudio: call.m4a\nduration: 10:00\n---\n\n# Call\n"));

    CallPipeline::Transcription transcription;
    for (int i = 0; i < 300; ++i) {
        transcription.turns.push_back({float(i * 2), float(i * 2 + 2),
                                       QStringLiteral("turn %1 about the roof repair crew and the scaffolding on Tuesday").arg(i),
                                       i % 2 ? QStringLiteral("Remote 1") : QStringLiteral("Mic")});
    }
    transcription.coverage = {560, 580};
    transcription.attribution = CallPipeline::Attribution::diarized;
    VoicePrints::Voice voice{QStringLiteral("Remote 1"), QStringLiteral("sys"), 300, 1, {QStringLiteral("1")}, {{1, 599}}, true, queries[0]};
    transcription.voices = VoicePrints::Sidecar(QStringLiteral("call.m4a"), QStringLiteral("2025-03-04T09:30:00Z"), {}, {voice});

    QElapsedTimer stage;
    QList<QPair<QString, double>> marks;
    auto mark = [&](const char* name) { marks.append({QString::fromLatin1(name), ms(stage)}); };
    CallProcessing::Services services;
    services.transcribe = [&](const QString&, const std::optional<QString>&) { mark("to transcription"); return transcription; };
    services.clean = [&](const QString&, const QString&) { mark("transcript written, prints kept"); return std::optional<CallProcessing::Cleaned>(); };
    class InstantEngine : public AIEngine {
    public:
        std::function<void()> onCall;
        QString name() const override { return QStringLiteral("instant"); }
        CallAnalysis analyze(const AnalysisRequest&) const override {
            onCall();
            CallAnalysis a;
            a.title = QStringLiteral("Roof repair");
            a.summary = QStringLiteral("The roof repair crew comes with scaffolding.");
            a.participants = {QStringLiteral("Jan")};
            a.speaker_names = {{QStringLiteral("Mic"), QStringLiteral("Jan")}};
            return a;
        }
    };
    services.engine = [&](double) {
        auto e = std::make_unique<InstantEngine>();
        e->onCall = [&] { mark("analysis request built"); };
        return std::unique_ptr<AIEngine>(std::move(e));
    };
    services.analysisIsLocal = [] { return false; };
    services.warmUp = [] {};
    services.callerRank = [](const QString&) { return 2; };
    services.speechShadow = [](const QString&, const std::optional<QString>&, const CallPipeline::Transcription&, qint64) {};
    services.analysisShadow = [&](const QString&, const QString&, const QString&, const QString&, double, qint64) {
        mark("analysis written, renamed, indexed");
    };
    services.voiceEnv = [&] {
        return std::optional<VoiceMemory::Env>(VoiceMemory::Env{QDir(work).filePath(QStringLiteral("Transcripts")), smallPath,
                                                                {QStringLiteral("Jan"), QStringLiteral("Jan K")}, QDir(work).filePath(QStringLiteral("journal.jsonl"))});
    };
    CallProcessing processing(std::move(services));
    stage.start();
    auto future = processing.process(notePath, audio, root, QStringLiteral("Jan"));
    future.waitForFinished();
    mark("proposals and end");
    double previous = 0;
    for (const auto& m : marks) {
        std::printf("RUN-OVERHEAD %-36s %8.1f ms\n", qPrintable(m.first), m.second - previous);
        previous = m.second;
    }
    std::printf("RUN-OVERHEAD total outside transcription %.1f ms (status %s); ffmpeg decode to 16 kHz mono %.1f ms\n", previous,
                qPrintable(future.result().status), decodeMs);
    return 0;
}
