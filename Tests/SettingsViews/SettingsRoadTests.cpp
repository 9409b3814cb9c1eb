// The settings and the first-run window as the owner drives them, through
// the accessibility bus: the real program on a private X server, with a
// private keyring and a loopback cloud speech service.
#include "AtSpiClient.h"
#include "KeychainKeys.h"
#include "LoopbackHttpServer.h"
#include "PrivateKeyring.h"
#include "TextLiterals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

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

TEST(SettingsRoad, KeySavedUsedByTheFirstRunWindowAndRemovedWithoutATrace) {
    const QString key = s("sk-e2e-1");
    PrivateKeyring keyring;  // this process's session bus from here on
    AccessibilityBus a11y(keyring.busAddress());
    ASSERT_FALSE(a11y.address.isEmpty()) << "at-spi-bus-launcher gave no address";

    LoopbackHttpServer cloud;
    cloud.setFallback(LoopbackHttpServer::Reply::json(R"({"text":"Hello.","language_code":"en","words":[]})"));

    QTemporaryDir home;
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
    env.insert(s("QUILLORY_SCRIBE_BASE"), cloud.url(s("/v1")).toString());
    env.remove(s("PULSE_SERVER"));
    QProcess program;
    program.setProcessEnvironment(env);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyReadStandardError, [&] { output += program.readAllStandardError(); });
    QObject::connect(&program, &QProcess::readyReadStandardOutput, [&] { output += program.readAllStandardOutput(); });
    program.start(s(QUILLORY_BINARY), {s("-showSettings"), s("ai"), s("-showOnboarding")});
    ASSERT_TRUE(program.waitForStarted(10000));
    struct Stop {
        QProcess& p;
        ~Stop() {
            if (p.state() == QProcess::NotRunning) return;
            p.terminate();
            if (!p.waitForFinished(10000)) p.kill();
            p.waitForFinished(3000);
        }
    } stop{program};

    AtSpiClient atspi(a11y.address);
    ASSERT_TRUE(atspi.connected());
    std::optional<AtSpiNode> app;
    ASSERT_TRUE(settingsRoadWait([&] { return (app = atspi.application({s("Quillory"), s("com.quillory.app")})).has_value(); }, 30000)) << output.toStdString();
    auto waitFind = [&](const QString& name, const QString& role = QString()) {
        std::optional<AtSpiNode> node;
        settingsRoadWait([&] { return (node = atspi.find(*app, name, role)).has_value(); }, 20000);
        return node;
    };

    // The cloud keys: "BYOK", then the key saved with spaces around it.
    const auto byok = waitFind(s("BYOK"), s("radio button"));
    ASSERT_TRUE(byok) << output.toStdString();
    ASSERT_TRUE(atspi.doAction(*byok));
    std::optional<AtSpiNode> field;
    ASSERT_TRUE(settingsRoadWait([&] {
        for (const AtSpiNode& node : atspi.all(*app))
            if (atspi.name(node) == s("ElevenLabs key") && atspi.role(node).contains(s("text"))) field = node;
        return field.has_value();
    })) << atspi.describe(*app).toStdString();
    ASSERT_TRUE(atspi.setText(*field, s(" ") + key + s(" ")));
    const auto save = waitFind(s("Save ElevenLabs key"));
    ASSERT_TRUE(save);
    ASSERT_TRUE(atspi.doAction(*save));
    const auto status = waitFind(s("ElevenLabs key status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(settingsRoadWait([&] { return atspi.description(*status) == s("stored"); }))
        << "text " << atspi.text(*status).toStdString() << ", name " << atspi.name(*status).toStdString() << ", description "
        << atspi.description(*status).toStdString();
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), key);

    // The first-run window: on to the model step, then "Download now". Each
    // step is seen before the next press, so a press a busy machine loses is
    // made again, and one that is only slow never skips a step.
    const auto firstRun = waitFind(s("Welcome to Quillory"));
    ASSERT_TRUE(firstRun) << atspi.describe(*app).toStdString();
    const auto continueTo = [&](const QString& shown) {
        for (int press = 0; press < 3; ++press) {
            if (atspi.find(*firstRun, shown).has_value()) return true;
            const auto next = atspi.find(*firstRun, s("Continue"), s("push button"));
            if (!next || !atspi.doAction(*next)) return false;
            if (settingsRoadWait([&] { return atspi.find(*firstRun, shown).has_value(); }, 10000)) return true;
        }
        return false;
    };
    ASSERT_TRUE(continueTo(s("Microphone"))) << atspi.describe(*firstRun).toStdString();
    ASSERT_TRUE(continueTo(s("Speech model"))) << atspi.describe(*firstRun).toStdString();
    const auto download = waitFind(s("Download now"), s("push button"));
    ASSERT_TRUE(download) << atspi.describe(*app).toStdString() << output.toStdString();
    ASSERT_TRUE(atspi.doAction(*download));
    ASSERT_TRUE(cloud.waitForRequests(1, std::chrono::seconds(30))) << output.toStdString();
    const LoopbackHttpServer::Request request = cloud.requests().first();
    EXPECT_EQ(request.path, s("/v1/speech-to-text"));
    EXPECT_EQ(request.header("xi-api-key"), key.toUtf8());
    // One second at 16 kHz: 32000 bytes of 16-bit samples in the WAV's data chunk.
    const qsizetype data = request.body.indexOf("data", request.body.indexOf("WAVEfmt "));
    ASSERT_GE(data, 0);
    const QByteArray size = request.body.mid(data + 4, 4);
    EXPECT_EQ(qFromLittleEndian<quint32>(size.constData()), 32000u);
    EXPECT_TRUE(waitFind(s("Model ready")).has_value()) << output.toStdString();
    QByteArray journal;
    EXPECT_TRUE(settingsRoadWait([&] {
        journal = settingsRoadFiles(home.path());
        return journal.contains("\"cloud-call\"");
    })) << "no cloud-call row";

    // Removed: no item left, and the key nowhere.
    const auto remove = waitFind(s("Remove ElevenLabs key"));
    ASSERT_TRUE(remove);
    ASSERT_TRUE(atspi.doAction(*remove));
    EXPECT_TRUE(settingsRoadWait([&] { return !KeychainKeys::read(CloudProvider::ElevenLabs).has_value(); }));
    QStringList accessible;
    for (const AtSpiNode& node : atspi.all(*app)) accessible << atspi.name(node) << atspi.description(node) << atspi.text(node);
    EXPECT_FALSE(accessible.join(u'\n').contains(key));
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(15000));
    output += program.readAllStandardError() + program.readAllStandardOutput();
    EXPECT_FALSE(output.contains(key.toUtf8())) << output.toStdString();
    EXPECT_FALSE(settingsRoadFiles(home.path()).contains(key.toUtf8()));
}

}  // namespace
