#include "AtSpiClient.h"
#include "AudioFixtures.h"
#include "FakeModelHub.h"
#include "FakeOllamaFixture.h"
#include "GeneratedCall.h"
#include "FakeTrayHost.h"
#include "PrivateDBus.h"
#include "PrivatePulseServer.h"
#include "Settings.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

bool roadWait(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void roadPut(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray roadNote(const char* date) { return QByteArray("---\ndate: ") + date + "\nlabel: Call Zoom\n---\n\nHello.\n"; }

// The program as the owner starts it: the principal app, in a home of the test's own.
struct Program {
    QTemporaryDir home;
    QString library;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess process;
    QByteArray errors;

    explicit Program(const QString& busAddress) {
        library = home.path() + "/Documents/Quillory";
        roadPut(library + "/Calls/2026-03-09 1330 Call Zoom.md", roadNote("2026-03-09T13:30:00Z"));
        roadPut(library + "/Calls/2026-03-08 0915 Call Teams.md", roadNote("2026-03-08T09:15:00Z"));
        env.remove("QUILLORY_TEST_RUN");
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
        env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
        env.insert("XDG_DOCUMENTS_DIR", home.path() + "/Documents");
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (qEnvironmentVariableIsSet("PULSE_SERVER")) env.insert("PULSE_SERVER", qEnvironmentVariable("PULSE_SERVER"));
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { errors += process.readAllStandardError(); });
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void start() {
        process.start(QStringLiteral(QUILLORY_BINARY), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    int scannedCount(int count) const { return errors.count(QByteArray("stream scanned ") + QByteArray::number(count) + " notes"); }
    // Runs a second launch with the same environment to its end.
    int secondLaunch() const {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(QUILLORY_BINARY), {});
        roadWait([&] { return second.state() == QProcess::NotRunning || second.waitForFinished(10); }, 20000);
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
};

// The process has ended and been reaped, or is a zombie waiting for it.
bool processGone(const QString& pid) {
    QFile stat("/proc/" + pid + "/stat");
    return !stat.open(QIODevice::ReadOnly) || stat.readAll().split(' ').value(2) == "Z";
}

// Every process below `pid` now, children first found first.
QStringList descendantsOf(qint64 pid) {
    QMultiHash<QString, QString> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // The name in parentheses may hold spaces: the fields follow its end.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) children.insert(QString::fromLatin1(fields[1]), entry);
    }
    QStringList found;
    QStringList queue{QString::number(pid)};
    while (!queue.isEmpty()) {
        const QList<QString> below = children.values(queue.takeFirst());
        found += below;
        queue += below;
    }
    return found;
}

// Some window named "Quillory" whose xwininfo report passes `matches` (Qt
// keeps a few unmapped helpers of the same name).
bool someProgramWindow(const std::function<bool(const QByteArray& info)>& matches) {
    QProcess tree;
    tree.start("xwininfo", {"-root", "-tree"});
    if (!tree.waitForFinished(5000)) return false;
    for (const QByteArray& line : tree.readAllStandardOutput().split('\n')) {
        if (!line.contains("\"Quillory\"")) continue;
        const QByteArray id = line.trimmed().split(' ').first();
        QProcess info;
        info.start("xwininfo", {"-id", QString::fromLatin1(id)});
        if (info.waitForFinished(5000) && matches(info.readAllStandardOutput())) return true;
    }
    return false;
}

bool mainWindowViewable() {
    return someProgramWindow([](const QByteArray& info) { return info.contains("IsViewable"); });
}

// A popup of the program (a mapped override-redirect window, as menus are) is showing.
bool popupViewable() {
    return someProgramWindow([](const QByteArray& info) {
        return info.contains("IsViewable") && info.contains("Override Redirect State: yes");
    });
}

TEST(ShellRoad, TrayWindowRescanSecondLaunchAndQuit) {
    PrivatePulseServer pulse;  // the program's sound goes here, never to the desktop
    QString pulseError;
    ASSERT_TRUE(pulse.start(&pulseError)) << pulseError.toStdString();
    PrivateDBus bus;
    QDBusConnection connection = bus.connection();
    FakeTrayHost host(connection);
    Program program(bus.address());
    program.start();
    ASSERT_TRUE(roadWait([&] { return !host.items().isEmpty(); })) << program.errors.toStdString();

    QStringList labels;
    ASSERT_TRUE(roadWait([&] {
        labels.clear();
        for (const FakeTrayHost::MenuEntry& e : host.menu()) labels << e.label;
        return labels.contains("Quit Quillory");
    })) << labels.join('|').toStdString();
    for (const char* wanted : {"Quillory 0.1.0", "Open Quillory", "Settings...", "Check for Updates", "Welcome Tour",
                               "Start Recording", "Auto-record calls", "Dictate anywhere: hold fn or ctrl+space",
                               "AI cleanup of dictations"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(wanted))) << wanted << " in " << labels.join('|').toStdString();
    EXPECT_FALSE(mainWindowViewable());

    ASSERT_TRUE(host.click("Open Quillory"));
    ASSERT_TRUE(roadWait([] { return mainWindowViewable(); }));
    ASSERT_TRUE(roadWait([&] { return program.scannedCount(2) > 0; })) << program.errors.toStdString();

    // A new note, then one notes-changed broadcast: the next scan counts it.
    roadPut(program.library + "/Calls/2026-03-10 1000 Call Meet.md", roadNote("2026-03-10T10:00:00Z"));
    ToolRun::check("dbus-send", {"--bus=" + bus.address(), "--type=signal", "/com/quillory/app",
                                 "com.quillory.app.NotesDidChange"});
    ASSERT_TRUE(roadWait([&] { return program.scannedCount(3) == 1; })) << program.errors.toStdString();

    EXPECT_EQ(program.secondLaunch(), 0);
    EXPECT_EQ(program.process.state(), QProcess::Running);

    ASSERT_TRUE(host.click("Quit Quillory"));
    ASSERT_TRUE(roadWait([&] { return program.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
}

// A left click on the item (the host's Activate) opens the tray menu, as a
// right click does.
TEST(ShellRoad, LeftClickOnTheTrayItemOpensItsMenu) {
    PrivateDBus bus;
    QDBusConnection connection = bus.connection();
    FakeTrayHost host(connection);
    Program program(bus.address());
    program.start();
    ASSERT_TRUE(roadWait([&] { return !host.items().isEmpty(); })) << program.errors.toStdString();
    ASSERT_TRUE(roadWait([&] { return !host.menu().isEmpty(); }));
    EXPECT_FALSE(popupViewable());

    ASSERT_TRUE(host.activate(40, 10));
    EXPECT_TRUE(roadWait([] { return popupViewable(); })) << program.errors.toStdString();
}

// With no tray host on the bus, the window's own menu carries the tray
// menu's rows, and they work from there: the first-run window opens and the
// program quits.
TEST(ShellRoad, WithoutATrayTheWindowsMenuCarriesTheTrayRows) {
    PrivateDBus bus;
    AccessibilityBus a11y(bus.address());
    ASSERT_FALSE(a11y.address.isEmpty()) << "at-spi-bus-launcher gave no address";
    Program program(bus.address());
    program.env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    program.process.setProcessEnvironment(program.env);
    program.start();
    AtSpiClient atspi(a11y.address);
    ASSERT_TRUE(atspi.connected());
    std::optional<AtSpiNode> app;
    ASSERT_TRUE(roadWait([&] { return (app = atspi.application({"Quillory", "com.quillory.app"})).has_value(); }, 30000))
        << program.errors.toStdString();

    // The entries of the menu bar's menu, in order, as an assistive tool reads them.
    const auto menuEntries = [&] {
        QStringList entries;
        for (const AtSpiNode& bar : atspi.all(*app)) {
            if (atspi.role(bar) != "menu bar") continue;
            for (const AtSpiNode& node : atspi.all(bar)) {
                const QString role = atspi.role(node);
                if (role == "separator") entries << "---";
                else if (role.contains("menu item")) entries << atspi.name(node);
            }
        }
        return entries;
    };
    const QStringList rows{"Quillory", "Quillory 0.1.0", "---", "Open Quillory", "Settings...", "Check for Updates",
                           "Welcome Tour", "Start Recording", "Auto-record calls", "---",
                           "Dictate anywhere: hold fn or ctrl+space", "AI cleanup of dictations", "---", "Quit Quillory"};
    QStringList shown;
    EXPECT_TRUE(roadWait([&] { return (shown = menuEntries()) == rows; }))
        << shown.join('|').toStdString() << "\n" << atspi.describe(*app).toStdString();

    const auto entry = [&](const QString& name) { return atspi.find(*app, name); };
    // Its settings say where the program is found: not in a tray.
    const std::optional<AtSpiNode> settings = entry("Settings...");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(atspi.doAction(*settings));
    EXPECT_TRUE(roadWait([&] {
        return entry("Quillory sits in your app menu. This desktop shows no tray, so the Quillory menu of its window holds "
                     "the tray's items.")
            .has_value();
    })) << atspi.describe(*app).toStdString();
    EXPECT_FALSE(entry("Quillory sits in your tray and in your app menu."));
    const std::optional<AtSpiNode> tour = entry("Welcome Tour");
    ASSERT_TRUE(tour);
    ASSERT_TRUE(atspi.doAction(*tour));
    EXPECT_TRUE(roadWait([&] { return entry("Welcome to Quillory").has_value(); })) << atspi.describe(*app).toStdString();
    const std::optional<AtSpiNode> quit = entry("Quit Quillory");
    ASSERT_TRUE(quit);
    atspi.doAction(*quit);  // its answer may not come: the program is leaving
    ASSERT_TRUE(roadWait([&] { return program.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
}

TEST(ShellRoad, WithoutATrayTheWindowShowsAtStartAndTermQuitsCleanly) {
    PrivateDBus bus;
    Program program(bus.address());
    program.start();
    ASSERT_TRUE(roadWait([] { return mainWindowViewable(); })) << program.errors.toStdString();
    EXPECT_TRUE(roadWait([&] { return program.errors.contains("Quillory: no system tray, showing the main window"); }));
    // Closing the window does not end the app; a logout's TERM does, with 0.
    program.process.terminate();
    ASSERT_TRUE(roadWait([&] { return program.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
    program.errors += program.process.readAllStandardError();
    EXPECT_TRUE(program.errors.contains("Quillory: quitting on signal 15")) << program.errors.toStdString();
}

// A quit during a call run that waits on something that never comes: a
// speech server that passed its readiness check and never answers a
// transcription, or the model's download from a hub that trickles. The run
// stops its requests, waits and download, nothing starts a server again, the
// note is left for the next start ("recorded"), no half model is left, and
// the program ends with 0, its speech server with it.
TEST(ShellRoad, AQuitDuringACallThatWaitsOnItsSpeechEnds) {
    QTemporaryDir voices;
    const AudioFixtures::Format mono{16000, 1, {}};
    const QString words = "Thank you for calling about the invoice for the new office chairs, the desks and the lamps. "
                          "We would like to move the delivery to the second week of next month if that suits you. ";
    // A call long enough for the language vote: its requests are the first to hang.
    const QString call = voices.filePath("call.wav");
    AudioFixtures::twoChannel(call, AudioFixtures::speech(voices.filePath("owner.wav"), words + words + words, mono),
                              AudioFixtures::speech(voices.filePath("remote.wav"), words + words + words, mono, "en-gb"));
    ASSERT_GT(AudioFixtures::containerSeconds(call), 21.0);
    const QString modelFile = "ggml-large-v3-q5_0.bin";  // the calls' model on the hub

    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "a model download that trickles" : "a speech server that never answers");
        PrivateDBus bus;
        Program program(bus.address());
        const QString home = program.home.path();
        const QString audio = home + "/.local/share/Quillory/Audio/2026-03-09_1330-CAFEBABE.wav";
        QDir().mkpath(QFileInfo(audio).absolutePath());
        ASSERT_TRUE(QFile::copy(call, audio));
        const QString note = program.library + "/Calls/2026-03-09 1330 Call Zoom.md";
        roadPut(note, "---\ndate: 2026-03-09T13:30:00Z\ntype: call\nstatus: recorded\nlabel: Call Zoom\n"
                      "audio: 2026-03-09_1330-CAFEBABE.wav\nduration: 0:25\n---\n\n# Call Zoom\n");
        // The speech server answers its probe's silence and hangs on speech.
        QTemporaryDir repository;
        const QString script = download ? repository.filePath(modelFile) : home + "/hanging-server.json";
        const QString requests = home + "/hanging-server.log";
        QByteArray scriptText = QJsonDocument(QJsonObject{{"default", QJsonObject{{"hang", true}}}, {"log", requests}}).toJson();
        scriptText += QByteArray(64 * 1024, ' ');
        roadPut(script, scriptText);
        FakeModelHub hub("ggerganov/whisper.cpp", "main", repository.path());
        hub.setFault(modelFile, FakeModelHub::Fault::trickling(std::chrono::milliseconds(50), 64));
        const Settings settings = Settings::atFile(home + "/.config/quillory/com.quillory.app.conf");
        const QString model = "speechServers/openai_whisper-large-v3_947MB/";
        ASSERT_TRUE(settings.set(model + "program", QStringLiteral(QUILLORY_FAKE_SPEECH_SERVER)));
        if (download)
            ASSERT_TRUE(settings.set("speechModelHub", hub.endpoint()));
        else
            ASSERT_TRUE(settings.set(model + "model", script));
        const auto underWay = [&] {
            if (download) return hub.bytesServed() > 0;
            QFile log(requests);
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("\"silent\":false");
        };

        program.start();
        ASSERT_TRUE(roadWait(underWay, 120000)) << program.errors.toStdString();
        program.process.terminate();
        const bool ended = roadWait([&] { return program.process.state() == QProcess::NotRunning; }, 30000);
        program.errors += program.process.readAllStandardError();
        ASSERT_TRUE(ended) << program.errors.toStdString();
        EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process.exitCode(), 0);

        const qsizetype quitting = program.errors.indexOf("Quillory: quitting on signal 15");
        ASSERT_GE(quitting, 0) << program.errors.toStdString();
        const QByteArray after = program.errors.mid(quitting);
        for (const char* line : {"started, pid", "call languages pinned", "pipeline failed"})
            EXPECT_FALSE(after.contains(line)) << line << " after the quit:\n" << program.errors.toStdString();
        QFile written(note);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll().contains("\nstatus: recorded\n"));
        const QString models = home + "/.local/share/com.quillory.app/speech-models";
        EXPECT_FALSE(QFileInfo::exists(models + "/openai_whisper-large-v3_947MB/" + modelFile));
        // Every speech server the program started is gone with it.
        static const QRegularExpression started("speech server \\([^)]*\\) started, pid (\\d+)");
        for (auto it = started.globalMatch(QString::fromUtf8(program.errors)); it.hasNext();) {
            const QString pid = it.next().captured(1);
            EXPECT_TRUE(roadWait([&] { return processGone(pid); }, 5000)) << "speech server " << pid.toStdString() << " still runs";
        }
    }
}

// A quit while the local language model is being pulled from a server of
// the owner's that streams the pull's progress and never ends it: the pull
// ends with the quit, the exit waits for nothing until its bound, and
// nothing the program started stays.
TEST(ShellRoad, AQuitDuringALanguageModelPullEnds) {
    // Outside a test run the program reaches Ollama on its own port only; a
    // server that holds that port already is not the test's to stand in for.
    FakeOllamaFixture ollama(11434);
    if (!ollama.portFree()) GTEST_SKIP() << "another server listens on Ollama's port 11434";
    const QString model = "qwen2.5:3b";
    const QJsonArray progress{R"({"status":"pulling manifest"})",
                              R"({"status":"pulling a","total":2147483648,"completed":536870912})"};
    ollama.setScript({{"pull", QJsonObject{{model, progress}}}, {"pull_endless", true}, {"pause_ms", 100}});
    ollama.startExternal();
    ASSERT_FALSE(ollama.portFree()) << "the fake Ollama did not start";

    PrivateDBus bus;
    Program program(bus.address());
    // Both models the program wants are the one whose pull never ends.
    program.env.insert("QUILLORY_CLEANUP_MODEL", model);
    program.env.insert("QUILLORY_OLLAMA_MODEL", model);
    program.process.setProcessEnvironment(program.env);
    program.start();
    ASSERT_TRUE(roadWait([&] {
        return program.errors.contains("Ollama model qwen2.5:3b missing, pulling in the background") &&
               !ollama.requestsTo("/api/pull").isEmpty();
    }, 120000)) << program.errors.toStdString();

    const QStringList started = descendantsOf(program.process.processId());
    QElapsedTimer quitting;
    quitting.start();
    program.process.terminate();
    // Far beyond the exit's bound: a quit held by the pull ends by that bound.
    const bool ended = roadWait([&] { return program.process.state() == QProcess::NotRunning; }, 60000);
    std::printf("the quit took %lld ms\n", static_cast<long long>(quitting.elapsed()));
    program.errors += program.process.readAllStandardError();
    ASSERT_TRUE(ended) << program.errors.toStdString();
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
    EXPECT_TRUE(program.errors.contains("Quillory: quitting on signal 15")) << program.errors.toStdString();
    EXPECT_FALSE(program.errors.contains("still not ended after quitting")) << program.errors.toStdString();
    for (const QString& pid : started)
        EXPECT_TRUE(roadWait([&] { return processGone(pid); }, 5000)) << "process " << pid.toStdString() << " still runs";
}

// A gallery whose one print is of the earlier 37-value features, over a
// filed call whose note names the remote voice.
struct StaleGallery {
    QString gallery;

    StaleGallery(const Program& program, const QString& stem, int loops) {
        const QString data = program.home.path() + "/.local/share/Quillory";
        const QString audio = data + "/Audio/" + stem + ".m4a";
        QDir().mkpath(data + "/Audio");
        const AudioFixtures::CallRecipe recipe = AudioFixtures::listRecipe();
        const QString once = loops > 1 ? program.home.path() + "/once.m4a" : audio;
        const AudioFixtures::GeneratedCall call = AudioFixtures::generatedCall(once, recipe);
        // A long call is the same call over and over: the remote side's turns repeat with it.
        if (loops > 1)
            ToolRun::fixture("ffmpeg", {"-nostdin", "-y", "-loglevel", "error", "-stream_loop", QString::number(loops - 1),
                                        "-i", once, "-c", "copy", audio},
                             {audio});
        const double length = recipe.seconds;
        QString note = "---\ntype: call\nstatus: analyzed\naudio: " + stem + ".m4a\n---\n\n# Call\n\n## Conversation\n\n";
        for (int loop = 0; loop < loops; ++loop) {
            for (const AudioFixtures::PlacedLine& line : call.lines) {
                const int at = int(loop * length + line.start);
                note += QStringLiteral("**%1** [%2:%3:%4]: %5\n\n")
                            .arg(line.owner ? "Jan" : "Anna Lind")
                            .arg(at / 3600, 2, 10, QLatin1Char('0'))
                            .arg(at / 60 % 60, 2, 10, QLatin1Char('0'))
                            .arg(at % 60, 2, 10, QLatin1Char('0'))
                            .arg(line.text);
            }
        }
        roadPut(program.library + "/Calls/" + stem + " Call.md", note.toUtf8());
        QJsonArray earlier;
        for (int i = 0; i < 37; ++i) earlier.append(i == 0 ? 1.0 : 0.0);
        const QJsonObject sample{{"added", "2025-05-04T10:30:00Z"}, {"call", stem}, {"channel", "sys"},
                                 {"embedding", earlier}, {"label", "Remote 1"}, {"note", stem + " Call.md"},
                                 {"seconds", 90}, {"via", "owner-confirmed"}};
        const QJsonObject person{{"name", "Anna Lind"}, {"negatives", QJsonArray{}}, {"samples", QJsonArray{sample}}};
        gallery = data + "/voice-gallery.json";
        roadPut(gallery, QJsonDocument(QJsonObject{{"metric", "cosine"}, {"people", QJsonArray{person}}, {"version", 1}})
                             .toJson(QJsonDocument::Compact));
    }
    // The one print as the file holds it now; empty when the file is not a whole gallery.
    QJsonObject print() const {
        QFile file(gallery);
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QJsonObject g = QJsonDocument::fromJson(file.readAll()).object();
        if (g.value("version").toInt() != 1) return {};
        return g.value("people").toArray().at(0).toObject().value("samples").toArray().at(0).toObject();
    }
};

// At start the program makes the earlier print again from its call, on its own.
TEST(ShellRoad, AGalleryOfEarlierPrintsIsCarriedForwardAtStart) {
    PrivateDBus bus;
    Program program(bus.address());
    const StaleGallery stale(program, "2025-05-04_1000-AAAAAAAA", 1);
    program.start();
    // The carry-forward runs niced: beside two busy processes on two cores it
    // took 283 s under the sanitizers, against 35 s alone.
    ASSERT_TRUE(roadWait([&] { return program.errors.contains("prints of earlier voice features made again"); }, 480000))
        << program.errors.toStdString();
    EXPECT_TRUE(program.errors.contains("voice gallery: 1 prints of earlier voice features made again from their "
                                        "recordings, 0 set aside for good, 0 left for a later start"))
        << program.errors.toStdString();
    const QJsonObject print = stale.print();
    EXPECT_EQ(print.value("embedding").toArray().size(), 14);
    EXPECT_EQ(print.value("engine").toString(), "quillory-offline-voice-classes-15");
    EXPECT_EQ(print.value("added").toString(), "2025-05-04T10:30:00Z");
    program.process.terminate();
    ASSERT_TRUE(roadWait([&] { return program.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.process.exitCode(), 0);
}

// A quit while a long call is being read ends the program at once, and the
// gallery stays whole: the print as it was, for the next start to make.
TEST(ShellRoad, AQuitDuringTheGallerysCarryForwardLeavesItWhole) {
    PrivateDBus bus;
    Program program(bus.address());
    const StaleGallery stale(program, "2025-05-04_1000-BBBBBBBB", 8);
    const QJsonObject before = stale.print();
    program.start();
    ASSERT_TRUE(roadWait([] { return mainWindowViewable(); })) << program.errors.toStdString();
    program.process.terminate();
    ASSERT_TRUE(roadWait([&] { return program.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
    program.errors += program.process.readAllStandardError();
    const QJsonObject after = stale.print();
    ASSERT_FALSE(after.isEmpty());
    if (program.errors.contains("0 set aside for good, 1 left for a later start")) {
        EXPECT_EQ(after, before);
    } else {
        EXPECT_EQ(after.value("engine").toString(), "quillory-offline-voice-classes-15") << "done before the quit";
    }
}

}  // namespace
