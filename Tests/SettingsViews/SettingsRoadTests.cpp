// The settings and the first-run window as the owner drives them, through
// the accessibility bus: the real program on a private X server, with a
// private keyring and a loopback cloud speech service.
#include "AtSpiClient.h"
#include "FakeModelHub.h"
#include "KeychainKeys.h"
#include "LoopbackHttpServer.h"
#include "PrivateKeyring.h"
#include "Settings.h"
#include "TextLiterals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

bool settingsRoadWait(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QByteArray settingsRoadFiles(const QString& folder) {
    QByteArray all;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.size() < 4 * 1024 * 1024 && file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

// The real program on a private X server and bus, with a private keyring
// and accessibility bus, in a home of its own whose settings file a test may
// write first.
struct FirstRunRoad {
    PrivateKeyring keyring;  // this process's session bus from here on
    AccessibilityBus a11y{keyring.busAddress()};
    QTemporaryDir home;
    QProcess program;
    QByteArray output;
    std::unique_ptr<AtSpiClient> atspi;
    std::optional<AtSpiNode> app;
    std::optional<AtSpiNode> window;

    Settings settings() const { return Settings::atFile(home.path() + s("/.config/quillory/com.quillory.app.conf")); }

    ~FirstRunRoad() {
        if (program.state() == QProcess::NotRunning) return;
        program.terminate();
        if (!program.waitForFinished(10000)) program.kill();
        program.waitForFinished(3000);
    }

    // Starts the program and finds it on the accessibility bus; false, with
    // the reason in a failure, when it is not there.
    bool start(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
        if (a11y.address.isEmpty()) {
            ADD_FAILURE() << "at-spi-bus-launcher gave no address";
            return false;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(s("HOME"), home.path());
        env.insert(s("XDG_CONFIG_HOME"), home.path() + s("/.config"));
        env.insert(s("XDG_DATA_HOME"), home.path() + s("/.local/share"));
        env.insert(s("XDG_CACHE_HOME"), home.path() + s("/.cache"));
        env.insert(s("XDG_DOCUMENTS_DIR"), home.path() + s("/Documents"));
        env.insert(s("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
        env.insert(s("QT_QPA_PLATFORM"), s("xcb"));
        env.insert(s("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), s("1"));
        env.insert(s("QUILLORY_TEST_RUN"), s("1"));
        env.remove(s("PULSE_SERVER"));
        for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
        program.setProcessEnvironment(env);
        QObject::connect(&program, &QProcess::readyReadStandardError, [this] { output += program.readAllStandardError(); });
        QObject::connect(&program, &QProcess::readyReadStandardOutput, [this] { output += program.readAllStandardOutput(); });
        program.start(s(QUILLORY_BINARY), arguments);
        if (!program.waitForStarted(10000)) {
            ADD_FAILURE() << "the program did not start";
            return false;
        }
        atspi = std::make_unique<AtSpiClient>(a11y.address);
        if (!atspi->connected() ||
            !settingsRoadWait([&] { return (app = atspi->application({s("Quillory"), s("com.quillory.app")})).has_value(); }, 30000)) {
            ADD_FAILURE() << "not on the accessibility bus: " << output.toStdString();
            return false;
        }
        return true;
    }

    std::optional<AtSpiNode> find(const QString& name, const QString& role = QString()) {
        std::optional<AtSpiNode> node;
        settingsRoadWait([&] { return (node = atspi->find(*app, name, role)).has_value(); }, 20000);
        return node;
    }

    // On to the first-run window's model step. Each step is seen before the
    // next press, so a press a busy machine loses is made again, and one that
    // is only slow never skips a step.
    bool toModelStep() {
        if (!(window = find(s("Welcome to Quillory")))) {
            ADD_FAILURE() << "no first-run window: " << atspi->describe(*app).toStdString();
            return false;
        }
        for (const QString& shown : {s("Microphone"), s("Speech model")}) {
            bool there = false;
            for (int press = 0; press < 3 && !there; ++press) {
                if ((there = atspi->find(*window, shown).has_value())) break;
                const auto next = atspi->find(*window, s("Continue"), s("push button"));
                if (!next || !atspi->doAction(*next)) break;
                there = settingsRoadWait([&] { return atspi->find(*window, shown).has_value(); }, 10000);
            }
            if (!there) {
                ADD_FAILURE() << "step not reached: " << shown.toStdString() << "\n" << atspi->describe(*window).toStdString();
                return false;
            }
        }
        return true;
    }

    bool press(const QString& button) {
        const std::optional<AtSpiNode> node = find(button, s("push button"));
        return node && atspi->doAction(*node);
    }

    // The first-run window's texts as the accessibility bus reads them.
    QStringList texts() {
        QStringList shown;
        for (const AtSpiNode& node : atspi->all(*window))
            if (const QString name = atspi->name(node); !name.isEmpty()) shown << name;
        return shown;
    }
    bool shows(const std::function<bool(const QString&)>& wanted, int ms = 30000) {
        return settingsRoadWait(
            [&] {
                const QStringList shown = texts();
                return std::any_of(shown.cbegin(), shown.cend(), wanted);
            },
            ms);
    }
    bool shows(const QString& text, int ms = 30000) {
        return shows([&](const QString& shown) { return shown == text; }, ms);
    }
};

TEST(SettingsRoad, KeySavedUsedByTheFirstRunWindowAndRemovedWithoutATrace) {
    const QString key = s("sk-e2e-1");
    FirstRunRoad road;
    LoopbackHttpServer cloud;
    cloud.setFallback(LoopbackHttpServer::Reply::json(R"({"text":"Hello.","language_code":"en","words":[]})"));
    QProcessEnvironment env;
    env.insert(s("QUILLORY_SCRIBE_BASE"), cloud.url(s("/v1")).toString());
    ASSERT_TRUE(road.start({s("-showSettings"), s("ai"), s("-showOnboarding")}, env));
    AtSpiClient& atspi = *road.atspi;
    const AtSpiNode app = *road.app;
    const QByteArray& output = road.output;

    // The cloud keys: "BYOK", then the key saved with spaces around it.
    const auto byok = road.find(s("BYOK"), s("radio button"));
    ASSERT_TRUE(byok) << output.toStdString();
    ASSERT_TRUE(atspi.doAction(*byok));
    std::optional<AtSpiNode> field;
    ASSERT_TRUE(settingsRoadWait([&] {
        for (const AtSpiNode& node : atspi.all(app))
            if (atspi.name(node) == s("ElevenLabs key") && atspi.role(node).contains(s("text"))) field = node;
        return field.has_value();
    })) << atspi.describe(app).toStdString();
    ASSERT_TRUE(atspi.setText(*field, s(" ") + key + s(" ")));
    const auto save = road.find(s("Save ElevenLabs key"));
    ASSERT_TRUE(save);
    ASSERT_TRUE(atspi.doAction(*save));
    const auto status = road.find(s("ElevenLabs key status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(settingsRoadWait([&] { return atspi.description(*status) == s("stored"); }))
        << "text " << atspi.text(*status).toStdString() << ", name " << atspi.name(*status).toStdString() << ", description "
        << atspi.description(*status).toStdString();
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), key);

    // The first-run window: on to the model step, then "Check now", as the
    // button is named when there is nothing to download.
    ASSERT_TRUE(road.toModelStep());
    ASSERT_TRUE(road.press(s("Check now"))) << atspi.describe(app).toStdString() << output.toStdString();
    ASSERT_TRUE(cloud.waitForRequests(1, std::chrono::seconds(30))) << output.toStdString();
    const LoopbackHttpServer::Request request = cloud.requests().first();
    EXPECT_EQ(request.path, s("/v1/speech-to-text"));
    EXPECT_EQ(request.header("xi-api-key"), key.toUtf8());
    // One second at 16 kHz: 32000 bytes of 16-bit samples in the WAV's data chunk.
    const qsizetype data = request.body.indexOf("data", request.body.indexOf("WAVEfmt "));
    ASSERT_GE(data, 0);
    const QByteArray size = request.body.mid(data + 4, 4);
    EXPECT_EQ(qFromLittleEndian<quint32>(size.constData()), 32000u);
    EXPECT_TRUE(road.find(s("Model ready")).has_value()) << output.toStdString();
    QByteArray journal;
    EXPECT_TRUE(settingsRoadWait([&] {
        journal = settingsRoadFiles(road.home.path());
        return journal.contains("\"cloud-call\"");
    })) << "no cloud-call row";

    // Removed: no item left, and the key nowhere.
    const auto remove = road.find(s("Remove ElevenLabs key"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(atspi.doAction(*remove));
    EXPECT_TRUE(settingsRoadWait([&] { return !KeychainKeys::read(CloudProvider::ElevenLabs).has_value(); }));
    QStringList accessible;
    for (const AtSpiNode& node : atspi.all(app)) accessible << atspi.name(node) << atspi.description(node) << atspi.text(node);
    EXPECT_FALSE(accessible.join(u'\n').contains(key));
    road.program.terminate();
    EXPECT_TRUE(road.program.waitForFinished(15000));
    road.output += road.program.readAllStandardError() + road.program.readAllStandardOutput();
    EXPECT_FALSE(output.contains(key.toUtf8())) << output.toStdString();
    EXPECT_FALSE(settingsRoadFiles(road.home.path()).contains(key.toUtf8()));
}

// Whisper base in a repository a hub serves: the fake speech server's
// script is its model file.
bool putWhisperBase(const QTemporaryDir& repository) {
    QFile model(repository.filePath(s("ggml-base.bin")));
    return model.open(QIODevice::WriteOnly) && model.write(R"({"default": {"text": " hello"}})") > 0;
}

// Dictation set to the cloud with no key stored: the step says from the
// start that nothing is sent and that the model on this computer runs
// instead, naming it; "Download now" downloads and starts it and sends the
// service nothing, and nothing says the dictation goes to the service.
TEST(SettingsRoad, ACloudServiceWithoutAKeySaysNothingIsSentAndNamesTheModel) {
    QTemporaryDir repository;
    ASSERT_TRUE(putWhisperBase(repository));
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    LoopbackHttpServer cloud;
    cloud.setFallback(LoopbackHttpServer::Reply::json(R"({"text":"Hello.","language_code":"en","words":[]})"));
    FirstRunRoad road;
    const Settings settings = road.settings();
    ASSERT_TRUE(settings.set(s("dictationASR"), s("scribe")));
    ASSERT_TRUE(settings.set(s("dictationModel"), s("base")));
    ASSERT_TRUE(settings.set(s("speechModelHub"), hub.endpoint()));
    ASSERT_TRUE(settings.set(s("speechServers/openai_whisper-base/program"), s(QUILLORY_FAKE_SPEECH_SERVER)));
    ASSERT_TRUE(settings.set(s("speechServers/openai_whisper-large-v3_947MB/port"), 8178));
    QProcessEnvironment env;
    env.insert(s("QUILLORY_SCRIBE_BASE"), cloud.url(s("/v1")).toString());
    ASSERT_TRUE(road.start({s("-showOnboarding")}, env) && road.toModelStep());
    const QString noKey = s("No ElevenLabs key is stored, so this model on this computer runs instead of ElevenLabs. ");
    EXPECT_TRUE(road.shows(s("ElevenLabs, a cloud speech service, is chosen, but no ElevenLabs key is stored, so nothing is "
                             "sent to it: Quillory transcribes with local speech models on this computer until a key is added "
                             "in Settings, AI & Privacy.")))
        << road.texts().join(u'\n').toStdString();
    EXPECT_TRUE(road.shows(s("Whisper base")));
    EXPECT_TRUE(road.shows(noKey + s("Not downloaded yet: Download now fetches it.")));
    ASSERT_TRUE(road.press(s("Download now"))) << road.atspi->describe(*road.window).toStdString();
    EXPECT_TRUE(road.shows(noKey + s("Ready."), 60000)) << road.texts().join(u'\n').toStdString() << road.output.toStdString();
    EXPECT_TRUE(road.shows(s("Model ready")));
    const QStringList shown = road.texts();
    for (const char* untrue : {"Sent to ElevenLabs", "sent to its servers", "checking", "one second of silence"})
        for (const QString& text : shown) EXPECT_FALSE(text.contains(s(untrue))) << text.toStdString();
    EXPECT_FALSE(road.atspi->find(*road.window, s("Download now"), s("push button")).has_value());
    EXPECT_EQ(cloud.requestCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(road.home.path() + s("/.local/share/com.quillory.app/speech-models/openai_whisper-base/ggml-base.bin")));
}

// A hub that takes the request for its file list and sends nothing: while
// it is asked the card says so, not that a download runs; then the step says
// the hub went quiet, after the rate window the settings give, not that it
// could not be reached.
TEST(SettingsRoad, AStalledFileListIsSaidAsAStall) {
    QTemporaryDir repository;
    ASSERT_TRUE(putWhisperBase(repository));
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    hub.setListingStall(std::chrono::seconds(300));
    FirstRunRoad road;
    const Settings settings = road.settings();
    ASSERT_TRUE(settings.set(s("dictationModel"), s("base")));
    ASSERT_TRUE(settings.set(s("speechModelHub"), hub.endpoint()));
    ASSERT_TRUE(settings.set(s("speechModelRateWindow"), 3));
    ASSERT_TRUE(settings.set(s("speechServers/openai_whisper-base/program"), s(QUILLORY_FAKE_SPEECH_SERVER)));
    ASSERT_TRUE(settings.set(s("speechServers/openai_whisper-large-v3_947MB/port"), 8178));
    ASSERT_TRUE(road.start({s("-showOnboarding")}) && road.toModelStep());
    ASSERT_TRUE(road.press(s("Download now"))) << road.atspi->describe(*road.window).toStdString();
    EXPECT_TRUE(road.shows(s("Asking the model hub for its file list; the download starts once it answers."), 20000))
        << road.texts().join(u'\n').toStdString();
    EXPECT_TRUE(road.shows(
        [](const QString& text) {
            return text.startsWith(s("The speech model Whisper base could not be downloaded from ")) &&
                   text.contains(s(": the hub took the request for its file list but did not send it (nothing came for 3 s); "));
        },
        30000))
        << road.texts().join(u'\n').toStdString() << road.output.toStdString();
    EXPECT_TRUE(road.atspi->find(*road.window, s("Try again"), s("push button")).has_value());
    for (const QString& text : road.texts())
        for (const char* untrue : {"could not be reached", "Downloading now", "Operation canceled"})
            EXPECT_FALSE(text.contains(s(untrue))) << text.toStdString();
    EXPECT_EQ(hub.requestCount(), 1);
}

}  // namespace
