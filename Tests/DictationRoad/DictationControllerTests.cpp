#include "DictationController.h"
#include "Log.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "XKeys.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QStringList g_controllerLog;
void collectControllerLog(const QString& line) { g_controllerLog << line; }

struct QuietVolumes final : VolumeBackend {
    std::vector<Stream> list{{1, 2, 50}};
    std::vector<Stream> streams() override { return list; }
    void setVolume(const Stream& s, int percent) override {
        for (Stream& mine : list)
            if (mine.index == s.index) mine.percent = percent;
    }
    void watchNewStreams(std::function<void(uint32_t)>) override {}
    void stopWatching() override {}
    void keepSaved(const std::map<uint32_t, Stream>&) override {}
};

struct FakeRecorder final : DictationRecording {
    size_t count = 0;
    bool fails = false;
    void start() override {
        if (fails) throw DictationRecorderError::inputUnavailable(0, 0);
    }
    std::vector<float> finish() override { return std::vector<float>(count, 0.25f); }
    float level() const override { return 0; }
};

struct FakeHUD final : DictationHUDPresenting {
    std::optional<DictationHUDState> state;
    QStringList* shown;
    explicit FakeHUD(QStringList* log) : shown(log) {}
    std::optional<DictationHUDState> current() const override { return state; }
    void show(const DictationHUDState& s) override {
        state = s;
        *shown << HUDPill::forState(s).text;
    }
    void dismiss() override {
        state.reset();
        *shown << s("dismissed");
    }
};

struct FakeSpeech final : DictationSpeech {
    QString text = s("hello world");
    bool fails = false;
    Recognised transcribe(const std::vector<float>&) override {
        if (fails) throw QuilloryError(s("decoder timed out"));
        return {text, s("fake"), s("en")};
    }
    bool redecodeNeeded(const QString& t) override { return t.contains(QChar(0x0416)); }
    QString redecode(const QString&, const std::vector<float>&) override { return s("redecoded"); }
    std::shared_ptr<WarmUpRun> warmUp() override { return nullptr; }
};

struct ControllerRig {
    TempHome home;
    SettingsSandbox settings;
    std::shared_ptr<QuietVolumes> volumes = std::make_shared<QuietVolumes>();
    AudioDucker ducker{volumes, [] { return AudioRoute{}; }, [] { return true; }};
    std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
    size_t samples = 16000;
    int failingStarts = 0;  // starts that fail before one works (-1: all)
    int starts = 0;
    std::vector<std::optional<uint32_t>> devices;
    DictationMicSelector::Choice choice;
    bool builtInFails = false;
    QStringList panels, pasted, journalEvents;
    std::vector<CleanupEngine::Value> engines;
    QJsonObject lastRow;
    QString root;
    struct ShadowCall {
        size_t samples;
        QString stem, liveEngine, liveText;
        qint64 msLive;
    };
    std::vector<ShadowCall> shadows;  // written off the GUI thread before the take closes
    std::unique_ptr<DictationController> controller;

    ControllerRig() {
        g_controllerLog.clear();
        Log::setSink(collectControllerLog);
        root = home.path() + s("/Notes");
        DictationController::Services sv;
        sv.ducker = &ducker;
        sv.makeRecorder = [this](std::optional<uint32_t> device) {
            devices.push_back(device);
            auto r = std::make_unique<FakeRecorder>();
            r->count = samples;
            ++starts;
            r->fails = (device && builtInFails) || failingStarts < 0 || (!device && starts <= failingStarts);
            return r;
        };
        sv.makeHUD = [this] { return std::make_unique<FakeHUD>(&panels); };
        sv.chooseMic = [this] { return choice; };
        sv.micRetryDelay = std::chrono::milliseconds(20);
        sv.speech = speech;
        sv.clean = [this](const QString& raw, CleanupEngine::Value engine) {
            engines.push_back(engine);
            DictationCleanup::DictationResult r;
            r.text = raw + s(".");
            r.engine = CleanupEngine::rawValue(engine);
            r.outcome = DictationCleanup::Outcome::cleaned(r.text);
            return r;
        };
        sv.applyMishearings = [](const QString& t) { return QString(t).replace(s("wold"), s("world")); };
        sv.engine = [] { return CleanupEngine::Llama; };
        sv.paste = [this](const QString& t) { pasted << t; };
        sv.libraryRoot = [this] { return root; };
        sv.audioDir = [this] { return home.path() + s("/Audio"); };
        sv.journal = [this](const QString& event, const QJsonObject& fields) {
            journalEvents << event;
            lastRow = fields;
        };
        sv.shadow = [this](const std::vector<float>& samples, const QString& stem, const QString& liveEngine,
                           const QString& liveText, qint64 msLive) {
            shadows.push_back({samples.size(), stem, liveEngine, liveText, msLive});
        };
        sv.useHotkey = false;
        controller = std::make_unique<DictationController>(sv);
    }
    ~ControllerRig() { Log::setSink(nullptr); }
    bool waitIdle() { return spinUntil([&] { return !controller->processing(); }, 20000); }
    bool logged(const QString& start) const {
        for (const QString& line : g_controllerLog)
            if (line.startsWith(s("Quillory: ") + start)) return true;
        return false;
    }
};

TEST(DictationController, ShortTakesAreDroppedLongerOnesPastedAndFiled) {
    struct Case {
        size_t samples;
        bool processed;
    };
    for (const Case c : {Case{6400, false}, Case{6401, true}}) {
        ControllerRig rig;
        rig.samples = c.samples;
        rig.controller->holdStarted();
        EXPECT_TRUE(rig.controller->listening());
        EXPECT_TRUE(rig.ducker.isDucked());
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        spinFor(50);
        EXPECT_FALSE(rig.ducker.isDucked()) << c.samples;
        EXPECT_EQ(rig.logged(s("dictation captured")), c.processed) << c.samples;
        EXPECT_EQ(rig.pasted, c.processed ? QStringList{s("hello world.")} : QStringList()) << c.samples;
        EXPECT_EQ(rig.journalEvents.size(), c.processed ? 1 : 0) << c.samples;
        EXPECT_EQ(rig.panels.last(), s("dismissed")) << c.samples;
        EXPECT_EQ(QFile::exists(rig.root + s("/Dictations")), c.processed) << c.samples;
    }
}

TEST(DictationController, JournalRowOfAPastedDictation) {
    ControllerRig rig;
    rig.speech->text = s("hello wold");
    rig.controller->holdStarted();
    rig.controller->holdEnded();
    ASSERT_TRUE(rig.waitIdle());
    EXPECT_EQ(rig.pasted, QStringList{s("hello world.")}) << "the mishearings table runs before the cleanup";
    EXPECT_EQ(rig.journalEvents, QStringList{s("dictation-cleanup")});
    EXPECT_EQ(rig.lastRow.value(s("engine")).toString(), s("llama"));
    EXPECT_EQ(rig.lastRow.value(s("outcome")).toString(), s("cleaned"));
    EXPECT_EQ(rig.lastRow.value(s("chars_raw")).toInt(), 11);
    EXPECT_EQ(rig.lastRow.value(s("chars_out")).toInt(), 12);
    EXPECT_EQ(rig.lastRow.value(s("asr_gate")).toString(), s("en"));
    for (const char* key : {"ms", "asr_ms", "total_ms", "prep_ms", "paste_ms", "prepass"})
        EXPECT_TRUE(rig.lastRow.contains(s(key))) << key;
    EXPECT_FALSE(rig.lastRow.contains(s("usd")));
    EXPECT_EQ(rig.controller->lastText(), s("hello world."));
    EXPECT_TRUE(rig.logged(s("dictation filed as ")));

    DictationCleanup::DictationResult priced;
    priced.usd = 0.0000125;
    priced.model = s("m");
    priced.rejectionReason = s("alphabet");
    const QJsonObject row = DictationController::cleanupJournalRow(priced, 1, 1, 1, 1, 1, 1, std::nullopt,
                                                                   DictationSpeech::WarmUpTimings{5, 6, 2});
    EXPECT_DOUBLE_EQ(row.value(s("usd")).toDouble(), 0.000013);
    EXPECT_EQ(row.value(s("reason")).toString(), s("alphabet"));
    EXPECT_EQ(row.value(s("warm_count")).toInt(), 2);
    EXPECT_FALSE(row.contains(s("asr_gate")));
}

TEST(DictationController, HoldLatchToggleAndRepaste) {
    ControllerRig rig;
    // Repaste before any dictation only logs.
    rig.controller->repaste();
    EXPECT_TRUE(rig.logged(s("repaste requested but no dictation stored yet")));
    EXPECT_TRUE(rig.pasted.isEmpty());

    // Hands-free: fn held, Space, fn released: still recording; fn again ends it.
    rig.controller->holdStarted();
    rig.controller->latchRequested();
    rig.controller->holdEnded();
    EXPECT_TRUE(rig.controller->listening());
    rig.controller->holdStarted();
    EXPECT_FALSE(rig.controller->listening());
    EXPECT_TRUE(rig.controller->processing());
    // Presses during processing do nothing, and that release is ignored.
    rig.controller->holdEnded();
    rig.controller->holdStarted();
    EXPECT_FALSE(rig.controller->listening());
    rig.controller->holdEnded();
    ASSERT_TRUE(rig.waitIdle());
    EXPECT_EQ(rig.pasted.size(), 1);

    // Toggle: one press starts a latched dictation, the next ends it.
    rig.controller->toggled();
    EXPECT_TRUE(rig.controller->listening());
    EXPECT_TRUE(rig.controller->latched());
    rig.controller->holdEnded();
    EXPECT_TRUE(rig.controller->listening());
    rig.controller->toggled();
    ASSERT_TRUE(rig.waitIdle());
    EXPECT_EQ(rig.pasted.size(), 2);

    // Repaste while a new dictation records.
    rig.controller->holdStarted();
    rig.controller->repaste();
    EXPECT_EQ(rig.pasted.last(), s("hello world."));
    EXPECT_EQ(rig.pasted.size(), 3);
    rig.controller->holdEnded();
    ASSERT_TRUE(rig.waitIdle());
}

TEST(DictationController, MicrophoneRetriesAndReroute) {
    struct Case {
        const char* what;
        int failingStarts;
        bool listening;
        int attempts;
    };
    const Case cases[] = {{"works at the third attempt", 2, true, 3}, {"never works: four attempts", -1, false, 4}};
    for (const Case& c : cases) {
        ControllerRig rig;
        rig.failingStarts = c.failingStarts;
        rig.controller->holdStarted();
        spinFor(300);
        EXPECT_EQ(rig.controller->listening(), c.listening) << c.what;
        EXPECT_EQ(rig.starts, c.attempts) << c.what;
        EXPECT_TRUE(rig.panels.contains(s("Mic unavailable"))) << c.what;
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
    }
    // A release during the retries cancels them.
    ControllerRig released;
    released.failingStarts = -1;
    released.controller->holdStarted();
    released.controller->holdEnded();
    spinFor(200);
    EXPECT_EQ(released.starts, 1);

    // The built-in microphone refuses: the default input records in the same attempt.
    ControllerRig reroute;
    reroute.choice = DictationMicSelector::Choice::builtIn(7, s("Built-in Mic"));
    reroute.builtInFails = true;
    reroute.controller->holdStarted();
    EXPECT_TRUE(reroute.controller->listening());
    EXPECT_EQ(reroute.devices, (std::vector<std::optional<uint32_t>>{7u, std::nullopt}));
    EXPECT_TRUE(reroute.logged(s("built-in mic reroute failed")));
    reroute.controller->holdEnded();
    ASSERT_TRUE(reroute.waitIdle());
}

TEST(DictationController, NothingHeardFailuresAndFiling) {
    {
        ControllerRig rig;
        rig.speech->text.clear();
        rig.controller->holdStarted();
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        EXPECT_TRUE(rig.pasted.isEmpty());
        EXPECT_TRUE(rig.journalEvents.isEmpty());
        EXPECT_EQ(rig.panels.last(), s("Nothing heard"));
        EXPECT_TRUE(rig.logged(s("dictation transcript empty, peak level 0.2500 via ")));
        EXPECT_FALSE(QFile::exists(rig.root + s("/Dictations")));
    }
    {
        ControllerRig rig;
        rig.speech->fails = true;
        rig.controller->holdStarted();
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        EXPECT_TRUE(rig.logged(s("dictation failed: decoder timed out")));
        EXPECT_TRUE(rig.pasted.isEmpty());
        EXPECT_FALSE(rig.ducker.isDucked());
    }
    {
        ControllerRig rig;
        rig.root = rig.home.write(s("not-a-folder"), "x");
        rig.speech->text = s("\xd0\x96 text");
        rig.controller->setCleanupEnabled(false);
        rig.controller->holdStarted();
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        EXPECT_EQ(rig.pasted, QStringList{s("redecoded.")}) << "non-Latin output is re-decoded first";
        EXPECT_EQ(rig.engines, std::vector<CleanupEngine::Value>{CleanupEngine::Off});
        EXPECT_EQ(rig.journalEvents.size(), 1);
        EXPECT_TRUE(rig.logged(s("dictation filing failed: ")));
        EXPECT_EQ(rig.controller->lastText(), s("redecoded."));
        EXPECT_FALSE(Settings::standard().boolean(s("dictationCleanup"), true));
    }
}

TEST(DictationController, TheShadowFollowsOnlyAFiledDictation) {
    enum class Library { folder, aFile, none };
    const struct {
        const char* name;
        Library library;
        bool shadow;
    } cases[] = {
        {"pasted and filed", Library::folder, true},
        {"filing failed", Library::aFile, false},
        {"no library", Library::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.speech->text = s("hello wold");
        if (c.library == Library::aFile) rig.root = rig.home.write(s("not-a-folder"), "x");
        if (c.library == Library::none) rig.root.clear();
        rig.controller->holdStarted();
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        EXPECT_EQ(rig.pasted.size(), 1);
        ASSERT_EQ(rig.shadows.size(), c.shadow ? 1u : 0u);
        if (!c.shadow) continue;
        const auto& call = rig.shadows.front();
        EXPECT_EQ(call.samples, rig.samples);
        EXPECT_EQ(call.liveEngine, s("fake"));
        EXPECT_EQ(call.liveText, s("hello wold")) << "the recogniser's text, before mishearings and cleanup";
        EXPECT_GE(call.msLive, 0);
        // The saved audio's file name, or the month's note when no audio was saved.
        const bool audio = QFile::exists(rig.home.path() + s("/Audio/") + call.stem) && call.stem.endsWith(s(".m4a"));
        EXPECT_TRUE(audio || call.stem.endsWith(s(" Dictations"))) << call.stem.toStdString();
    }
}

}  // namespace

namespace {

TEST(DictationControllerArming, WithoutGlobalKeysItSaysWhyOnce) {
    g_controllerLog.clear();
    Log::setSink(collectControllerLog);
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    {
        AudioDucker ducker(std::make_shared<QuietVolumes>(), [] { return AudioRoute{}; }, [] { return false; });
        DictationController::Services sv;
        sv.ducker = &ducker;
        DictationController controller(sv);
        controller.armHotkey(false);
        controller.armHotkey(false);
        controller.armHotkey(true);
        EXPECT_FALSE(controller.hotkeyActive());
    }
    qputenv("DISPLAY", display);
    qunsetenv("WAYLAND_DISPLAY");
    Log::setSink(nullptr);
    EXPECT_EQ(g_controllerLog.count(s("Quillory: event tap unavailable (this is a Wayland session; global keys need X11)")), 1)
        << g_controllerLog.join(s("\n")).toStdString();
}

}  // namespace
