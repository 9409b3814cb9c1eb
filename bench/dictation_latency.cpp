// Key release to text in a focused field, through the dictation controller
// and the real paste (clipboard, Control+V over XTest), with instant fakes and
// with a model that takes 300 ms; a bare paste as the anchor; memory with the
// hot key armed and its growth over 200 dictations.
//   build/release/bench/dictation_latency   (starts its own Xvfb when no DISPLAY)
#include "CaretPaster.h"
#include "DictationController.h"
#include "DictationHotkey.h"
#include "PrivateXServer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

struct NoVolumes final : VolumeBackend {
    std::vector<Stream> streams() override { return {}; }
    void setVolume(const Stream&, int) override {}
    void watchNewStreams(std::function<void(uint32_t)>) override {}
    void stopWatching() override {}
    void keepSaved(const std::map<uint32_t, Stream>&) override {}
};

struct BenchRecorder final : DictationRecording {
    void start() override {}
    std::vector<float> finish() override { return std::vector<float>(16000, 0.1f); }
    float level() const override { return 0.1f; }
};

struct BenchSpeech final : DictationSpeech {
    int next = 0;
    Recognised transcribe(const std::vector<float>&) override {
        return {QStringLiteral("note number %1 for the bench").arg(++next), QStringLiteral("fake"), std::nullopt};
    }
    bool redecodeNeeded(const QString&) override { return false; }
    QString redecode(const QString& raw, const std::vector<float>&) override { return raw; }
    std::shared_ptr<WarmUpRun> warmUp() override { return nullptr; }
};

bool spinUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

long rssKiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Stats {
    double p50 = 0, p95 = 0, max = 0;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<PrivateXServer> x;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) x = std::make_unique<PrivateXServer>();
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QUILLORY_TEST_RUN", "1");
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QLineEdit field;
    field.resize(600, 40);
    field.show();
    field.activateWindow();
    field.setFocus();
    spinUntil([&] { return field.hasFocus(); }, 5000);
    CaretPaster::shared().restoreAfter = std::chrono::milliseconds(100);

    auto volumes = std::make_shared<NoVolumes>();
    AudioDucker ducker(volumes, [] { return AudioRoute{}; }, [] { return true; });
    const long rssBefore = rssKiB();
    {
        DictationHotkey armed;
        armed.start();
        spinUntil([] { return false; }, 200);
        std::printf("memory: idle RSS %ld KiB without dictation, %ld KiB with the hot key armed\n", rssBefore, rssKiB());
    }

    for (const int modelMs : {0, 300}) {
        auto speech = std::make_shared<BenchSpeech>();
        std::vector<double> asr, prep, paste;
        DictationController::Services sv;
        sv.ducker = &ducker;
        sv.makeRecorder = [](std::optional<uint32_t>) { return std::make_unique<BenchRecorder>(); };
        sv.makeHUD = [] { return std::make_unique<DictationHUD>(); };
        sv.speech = speech;
        sv.clean = [modelMs](const QString& raw, CleanupEngine::Value engine) {
            if (modelMs) std::this_thread::sleep_for(std::chrono::milliseconds(modelMs));
            DictationCleanup::DictationResult r;
            r.text = raw + QStringLiteral(".");
            r.engine = CleanupEngine::rawValue(engine);
            r.ms = modelMs;
            r.outcome = DictationCleanup::Outcome::cleaned(r.text);
            return r;
        };
        sv.applyMishearings = [](const QString& t) { return t; };
        sv.engine = [] { return CleanupEngine::Llama; };
        sv.paste = [](const QString& t) { CaretPaster::paste(t); };
        sv.journal = [&](const QString&, const QJsonObject& row) {
            asr.push_back(row.value(QStringLiteral("asr_ms")).toDouble());
            prep.push_back(row.value(QStringLiteral("prep_ms")).toDouble());
            paste.push_back(row.value(QStringLiteral("paste_ms")).toDouble());
        };
        sv.useHotkey = false;
        DictationController controller(sv);
        std::vector<double> latency;
        long rss20 = 0;
        for (int i = 1; i <= 200; ++i) {
            field.clear();
            controller.holdStarted();
            QElapsedTimer release;
            controller.holdEnded();
            release.start();
            const QString expected = QStringLiteral("note number %1 for the bench.").arg(i);
            if (!spinUntil([&] { return field.text() == expected; }, 5000)) {
                std::printf("dictation %d never arrived (field: %s)\n", i, qPrintable(field.text()));
                return 1;
            }
            latency.push_back(double(release.nsecsElapsed()) / 1e6);
            spinUntil([&] { return !controller.processing(); }, 5000);
            if (i == 20) rss20 = rssKiB();
        }
        const Stats l = stats(latency);
        std::printf("model %d ms: release to text p50 %.1f ms, p95 %.1f ms, max %.1f ms; asr_ms p50 %.0f, prep_ms p50 %.0f, "
                    "paste_ms p50 %.0f; RSS growth from dictation 20 to 200: %ld KiB\n",
                    modelMs, l.p50, l.p95, l.max, stats(asr).p50, stats(prep).p50, stats(paste).p50, rssKiB() - rss20);
    }

    std::vector<double> anchor;
    for (int i = 1; i <= 200; ++i) {
        field.clear();
        const QString text = QStringLiteral("bare paste %1").arg(i);
        QElapsedTimer t;
        t.start();
        CaretPaster::paste(text);
        if (!spinUntil([&] { return field.text() == text; }, 5000)) return 1;
        anchor.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const Stats a = stats(anchor);
    std::printf("anchor, bare paste: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", a.p50, a.p95, a.max);
    return 0;
}
