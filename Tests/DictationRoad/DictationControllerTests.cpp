#include "AIEngineError.h"
#include "AtomicFile.h"
#include "DictationController.h"
#include "LoopbackHttpServer.h"
#include "Log.h"
#include "ParakeetRecognizer.h"
#include "SpeechServerError.h"
#include "TranscriptionTimeout.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "XKeys.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QThread>

#include <atomic>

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
    QStringList* hints;
    FakeHUD(QStringList* log, QStringList* hintLog) : shown(log), hints(hintLog) {}
    std::optional<DictationHUDState> current() const override { return state; }
    void show(const DictationHUDState& s) override {
        state = s;
        *shown << HUDPill::forState(s).text;
        *hints << HUDPill::forState(s).hint;
    }
    void dismiss() override {
        state.reset();
        *shown << s("dismissed");
    }
};

struct FakeSpeech final : DictationSpeech {
    QString text = s("hello world");
    bool fails = false;
    std::exception_ptr error;             // thrown instead of an answer
    std::atomic<bool> held{false};        // the answer waits while set
    std::function<Recognised()> recognise;  // instead of the fixed text
    Recognised transcribe(const std::vector<float>&) override {
        for (int i = 0; held && i < 2000; ++i) QThread::msleep(10);
        if (fails) throw QuilloryError(s("decoder timed out"));
        if (error) std::rethrow_exception(error);
        if (recognise) return recognise();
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
    QStringList panels, hints, pasted, journalEvents;
    std::vector<CleanupEngine::Value> engines;
    QJsonObject lastRow;
    std::vector<QJsonObject> rows;  // every journal row, its event under "event"
    bool realCleanup = false;  // the program's cleanup instead of adding a full stop
    bool keysDown = false;     // the hot key's keys
    std::vector<bool> keysDownAtPaste;
    QString root;
    struct ShadowCall {
        size_t samples;
        QString stem, liveEngine, liveText;
        qint64 msLive;
    };
    std::vector<ShadowCall> shadows;  // written off the GUI thread before the take closes
    std::unique_ptr<DictationController> controller;

    explicit ControllerRig(std::shared_ptr<DictationSpeech> otherSpeech = nullptr) {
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
        sv.makeHUD = [this] { return std::make_unique<FakeHUD>(&panels, &hints); };
        sv.chooseMic = [this] { return choice; };
        sv.micRetryDelay = std::chrono::milliseconds(20);
        sv.speech = otherSpeech ? otherSpeech : std::shared_ptr<DictationSpeech>(speech);
        sv.clean = [this](const QString& raw, CleanupEngine::Value engine) {
            engines.push_back(engine);
            if (realCleanup) return DictationCleanup::cleanDictation(raw, engine, root);
            DictationCleanup::DictationResult r;
            r.text = raw + s(".");
            r.engine = CleanupEngine::rawValue(engine);
            r.outcome = DictationCleanup::Outcome::cleaned(r.text);
            return r;
        };
        sv.applyMishearings = [](const QString& t) { return QString(t).replace(s("wold"), s("world")); };
        sv.engine = [] { return CleanupEngine::Llama; };
        sv.paste = [this](const QString& t) {
            pasted << t;
            keysDownAtPaste.push_back(keysDown);
        };
        sv.hotkeyKeysDown = [this] { return keysDown; };
        sv.keysUpLimit = std::chrono::milliseconds(1500);
        sv.libraryRoot = [this] { return root; };
        sv.audioDir = [this] { return home.path() + s("/Audio"); };
        sv.journal = [this](const QString& event, const QJsonObject& fields) {
            journalEvents << event;
            lastRow = fields;
            QJsonObject row = fields;
            row.insert(s("event"), event);
            rows.push_back(row);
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
        EXPECT_EQ(rig.journalEvents, QStringList{c.processed ? s("dictation-cleanup") : s("dictation")}) << c.samples;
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
        EXPECT_TRUE(spinUntil([&] { return rig.starts == c.attempts && rig.controller->listening() == c.listening; },
                              10000))
            << c.what;
        spinFor(100);  // no attempt after the last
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
        EXPECT_EQ(rig.journalEvents, QStringList{s("dictation")});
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
        EXPECT_TRUE(rig.panels.contains(s("Not transcribed")));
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


TEST(DictationController, EveryOutcomeIsJournaled) {
    struct Case {
        const char* name;
        size_t samples;
        QString text;
        bool fails;
        const char* event;
        const char* outcome;
        const char* field;  // one more field the row must carry
    };
    const Case cases[] = {
        {"too short", 6400, s("hello"), false, "dictation", "too-short", "samples"},
        {"nothing heard", 16000, QString(), false, "dictation", "nothing-heard", "peak"},
        {"recognition failed", 16000, s("hello"), true, "dictation", "failed", "reason"},
        {"pasted", 16000, s("hello"), false, "dictation-cleanup", "cleaned", "changed_by"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.samples = c.samples;
        rig.speech->text = c.text;
        rig.speech->fails = c.fails;
        rig.controller->holdStarted();
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        ASSERT_EQ(rig.rows.size(), 1u);
        EXPECT_EQ(rig.rows[0].value(s("event")).toString(), s(c.event));
        EXPECT_EQ(rig.rows[0].value(s("outcome")).toString(), s(c.outcome));
        EXPECT_TRUE(rig.rows[0].contains(s(c.field)));
    }
}

TEST(DictationController, TheRowSaysWhatChangedTheText) {
    struct Case {
        const char* name;
        QString recognised;
        bool cleanupOn;
        bool realCleanup;
        QString pasted;
        QStringList changedBy;
        const char* outcome;
    };
    const Case cases[] = {
        {"rules only, cleanup off", s("it is twenty five percent"), false, true, s("it is 25%"), {s("numbers")},
         "unchanged"},
        {"nothing to change", s("it is fine"), false, true, s("it is fine"), {}, "unchanged"},
        {"mishearing and cleanup", s("hello wold"), true, false, s("hello world."), {s("mishearings"), s("cleanup")},
         "cleaned"},
        {"re-decoded", s("\xd0\x96 text"), true, false, s("redecoded."), {s("redecode"), s("cleanup")}, "cleaned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.speech->text = c.recognised;
        rig.realCleanup = c.realCleanup;
        rig.controller->setCleanupEnabled(c.cleanupOn);
        rig.controller->holdStarted();
        rig.controller->holdEnded();
        ASSERT_TRUE(rig.waitIdle());
        ASSERT_EQ(rig.pasted.size(), 1);
        EXPECT_EQ(rig.pasted[0], c.pasted);
        EXPECT_EQ(rig.lastRow.value(s("outcome")).toString(), s(c.outcome));
        QStringList changedBy;
        for (const QJsonValue& v : rig.lastRow.value(s("changed_by")).toArray()) changedBy << v.toString();
        EXPECT_EQ(changedBy, c.changedBy);
    }
}

// The speech layer over a real speech server on the owner's port.
struct ServerSpeech final : DictationSpeech {
    std::shared_ptr<ParakeetRecognizer> recogniser;
    Recognised transcribe(const std::vector<float>& samples) override {
        return {recogniser->transcribe(samples).text, s("parakeet"), std::nullopt};
    }
    bool redecodeNeeded(const QString&) override { return false; }
    QString redecode(const QString& raw, const std::vector<float>&) override { return raw; }
    std::shared_ptr<WarmUpRun> warmUp() override { return nullptr; }
};

TEST(DictationController, ASpeechServerGoneBeforeTheReleaseKeepsWhatWasSaid) {
    auto speech = std::make_shared<ServerSpeech>();
    ControllerRig rig(speech);
    auto server = std::make_unique<LoopbackHttpServer>();
    server->setFallback(LoopbackHttpServer::Reply::json(R"({"text":"hello"})"));
    const quint16 port = server->port();
    rig.settings.settings().set(s("speechServers/parakeet-tdt-0.6b-v3/port"), port);
    // The server answered when the recogniser came up, then stops while the owner speaks.
    speech->recogniser = ParakeetRecognizer::load(ParakeetRecognizer::Version::v3, {}, rig.settings.settings());
    rig.controller->holdStarted();
    server.reset();
    rig.controller->holdEnded();
    ASSERT_TRUE(rig.waitIdle());

    const QString noAnswer = s("no answer on port %1").arg(port);
    EXPECT_TRUE(rig.pasted.isEmpty());
    EXPECT_TRUE(rig.logged(s("dictation failed: ") + noAnswer)) << g_controllerLog.join(s("\n")).toStdString();
    // The panel dismisses itself a while later, maybe before the filing ends.
    EXPECT_TRUE(rig.panels.contains(s("Not transcribed"))) << rig.panels.join(s(", ")).toStdString();
    EXPECT_TRUE(rig.hints.contains(noAnswer + s(" \u00B7 recording kept"))) << rig.hints.join(s(", ")).toStdString();
    // Filed as a pasted dictation is: the audio and the month's entry linking it.
    const QStringList audio = QDir(rig.home.path() + s("/Audio")).entryList({s("*-dict-*.m4a")});
    ASSERT_EQ(audio.size(), 1);
    const QString month = QDate::currentDate().toString(s("yyyy-MM"));
    const QString note = AtomicFile::readText(rig.root + s("/Dictations/") + month + s(" Dictations.md")).value_or(QString());
    EXPECT_TRUE(note.contains(s("[") + audio[0] + s("]("))) << note.toStdString();
    EXPECT_TRUE(note.contains(s("Not transcribed (") + noAnswer + s(")."))) << note.toStdString();
    ASSERT_EQ(rig.rows.size(), 1u);
    EXPECT_EQ(rig.rows[0].value(s("outcome")).toString(), s("failed"));
    EXPECT_EQ(rig.rows[0].value(s("cause")).toString(), noAnswer);
    EXPECT_EQ(rig.rows[0].value(s("audio")).toString(), audio[0]);
    EXPECT_FALSE(rig.ducker.isDucked());
}

TEST(DictationController, EachFailureNamesItsCause) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* cause;
    };
    const Case cases[] = {
        {"server gone", std::make_exception_ptr(SpeechServerError::noAnswer(8178, s("m"))), "no answer on port 8178"},
        {"server too slow", std::make_exception_ptr(SpeechServerError::timedOut(8178, s("m"))), "over the time limit"},
        {"the dictation's limit", std::make_exception_ptr(TranscriptionTimeout()), "over the time limit"},
        {"an error status", std::make_exception_ptr(AIEngineError::badResponse(s("speech server (m) HTTP 500: ## x"))),
         "the speech server refused"},
        {"a listener of another user",
         std::make_exception_ptr(AIEngineError::notConfigured(s("the server on its port was refused (user 7)"))),
         "the speech server refused"},
        {"no setup", std::make_exception_ptr(AIEngineError::notConfigured(s("no port"))), "no speech server is set up"},
        {"anything else", std::make_exception_ptr(QuilloryError(s("## a server's words"))), "recognition failed"},
    };
    for (const Case& c : cases) EXPECT_EQ(DictationController::failureCause(c.error), s(c.cause)) << c.name;
}

TEST(DictationController, APressDuringTranscriptionIsShownAndThePasteWaitsForTheKeys) {
    struct Case {
        const char* name;
        bool keysComeUp;
    };
    for (const Case c : {Case{"keys released", true}, Case{"keys held past the limit", false}}) {
        SCOPED_TRACE(c.name);
        ControllerRig slow;
        slow.speech->held = true;
        slow.controller->holdStarted();
        slow.controller->holdEnded();
        ASSERT_TRUE(slow.controller->processing());
        spinFor(300);
        // The hot key again 0.3 s after the release, held while the owner speaks.
        slow.keysDown = true;
        slow.controller->holdStarted();
        EXPECT_FALSE(slow.controller->listening());
        EXPECT_EQ(slow.panels.last(), s("Transcribing"));
        EXPECT_EQ(slow.hints.last(), s("the last dictation is still being transcribed"));
        ASSERT_FALSE(slow.rows.empty());
        EXPECT_EQ(slow.rows.back().value(s("outcome")).toString(), s("refused"));
        EXPECT_TRUE(slow.logged(s("dictation press refused")));
        slow.speech->held = false;
        ASSERT_TRUE(spinUntil([&] { return slow.logged(s("dictation waits for the hot key's release")); }, 10000));
        EXPECT_TRUE(slow.pasted.isEmpty()) << "no paste into the key grab";
        if (c.keysComeUp) {
            spinFor(100);
            slow.keysDown = false;
            slow.controller->holdEnded();
        }
        ASSERT_TRUE(slow.waitIdle());
        EXPECT_EQ(slow.pasted, QStringList{s("hello world.")});
        EXPECT_EQ(slow.keysDownAtPaste, std::vector<bool>{!c.keysComeUp});
        EXPECT_EQ(slow.logged(s("dictation hot key still held, pasting anyway")), !c.keysComeUp);
        EXPECT_EQ(slow.journalEvents.count(s("dictation-cleanup")), 1);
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
