#include "FakeModelHub.h"
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "ModelStore.h"
#include "QuilloryConfig.h"
#include "QuilloryError.h"
#include "SettingsSandbox.h"
#include "SpeechModelFetch.h"
#include "SpeechServerConfig.h"
#include "TextLiterals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// whisper.cpp's repository on a loopback hub: one model file, above the
// size the hub keeps in LFS, so it has a checksum and comes through a redirect.
struct WhisperHub {
    QTemporaryDir repository;
    QByteArray body;
    std::unique_ptr<FakeModelHub> hub;

    WhisperHub() {
        body.resize(3 * 512 * 1024 + 123);
        for (qsizetype i = 0; i < body.size(); ++i) body[i] = char((i * 7919) >> 3);
        QFile file(repository.filePath(s("ggml-base.bin")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        hub = std::make_unique<FakeModelHub>(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    }
    ~WhisperHub() {
        QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
        QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).removeRecursively();
    }
    ModelStore store() const {
        return ModelStore(std::make_shared<FoundationTransport>(std::chrono::seconds(5)),
                          std::make_shared<FoundationFileSystem>(QString()), hub->endpoint());
    }
};

// Every file under speech-models, hidden ones too.
QStringList speechModelFiles() {
    QStringList files;
    QDirIterator it(SpeechServerConfig::modelCacheDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    return files;
}

QString fetchError(const QString& tag, const ModelStore& store) {
    try {
        SpeechModelFetch::fetch(tag, store);
    } catch (const QuilloryError& e) {
        return e.sentence();
    }
    return {};
}

TEST(SpeechModelFetchTest, WhereTheModelComesFromAndGoes) {
    EXPECT_EQ(SpeechModelFetch::source(s("base")),
              (SpeechModelFetch::Source{s("ggerganov/whisper.cpp"), s("main"), s("ggml-base.bin")}));
    EXPECT_EQ(SpeechModelFetch::source(s("large-v3-v20240930_626MB")).file, s("ggml-large-v3-turbo-q5_0.bin"));
    EXPECT_EQ(SpeechModelFetch::target(s("small")),
              SpeechServerConfig::modelCacheDir() + s("/openai_whisper-small/ggml-small.bin"));
    for (const char* tag : {"base", "large-v3_947MB", "large-v3.q5"}) EXPECT_TRUE(SpeechModelFetch::isValidTag(s(tag))) << tag;
    for (const char* tag : {"", "..", ".hidden", "../base", "a/b", "base\n", "a b"})
        EXPECT_FALSE(SpeechModelFetch::isValidTag(s(tag))) << tag;
}

// A model name that could leave its folder is refused before the hub is asked.
TEST(SpeechModelFetchTest, ANameThatIsNoModelIsRefusedUntouched) {
    WhisperHub hub;
    EXPECT_TRUE(fetchError(s("../base"), hub.store()).contains(s("is not a Whisper model name")));
    EXPECT_EQ(hub.hub->requestCount(), 0);
    EXPECT_TRUE(speechModelFiles().isEmpty());
}

// The hub is a setting: https, or http to this computer; anything else is
// refused rather than sent to.
TEST(SpeechModelFetchTest, TheHubIsASetting) {
    SettingsSandbox sandbox;
    EXPECT_EQ(SpeechModelFetch::hubEndpoint(sandbox.settings()), ModelStore::defaultEndpoint());
    sandbox.settings().set(s("speechModelHub"), s("https://models.example.org/"));
    EXPECT_EQ(SpeechModelFetch::hubEndpoint(sandbox.settings()), s("https://models.example.org"));
    sandbox.settings().set(s("speechModelHub"), s("http://127.0.0.1:8080"));
    EXPECT_EQ(SpeechModelFetch::hubEndpoint(sandbox.settings()), s("http://127.0.0.1:8080"));
    sandbox.settings().set(s("speechModelHub"), s("http://models.example.org"));
    EXPECT_THROW(SpeechModelFetch::hubEndpoint(sandbox.settings()), QuilloryError);
}

// Progress from nothing to the whole; the file lands where the speech
// server's settings look for it, and nothing else is left there; a second
// fetch asks the hub nothing.
TEST(SpeechModelFetchTest, DownloadsWithProgressIntoSpeechModels) {
    WhisperHub hub;
    SettingsSandbox sandbox;
    sandbox.settings().set(s("speechModelHub"), hub.hub->endpoint());
    QList<DownloadProgress> seen;
    const QString placed = SpeechModelFetch::fetch(s("base"), sandbox.settings(), [&](const DownloadProgress& p) { seen.append(p); });
    EXPECT_EQ(placed, SpeechModelFetch::target(s("base")));
    QFile file(placed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), hub.body);
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.first(), (DownloadProgress{0, hub.body.size()}));
    EXPECT_EQ(seen.last(), (DownloadProgress{hub.body.size(), hub.body.size()}));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                               [](const DownloadProgress& a, const DownloadProgress& b) { return a.completedBytes < b.completedBytes; }));
    const SpeechServerConfig config = SpeechServerConfig::fromSettings(s("openai_whisper-base"), s("base"), sandbox.settings(), QString());
    EXPECT_EQ(config.modelFile, placed);
    EXPECT_EQ(speechModelFiles(), QStringList{placed});
    EXPECT_FALSE(QFileInfo::exists(QuilloryConfig::dir() + s("/speech-model-downloads/openai_whisper-base")));

    const int requests = hub.hub->requestCount();
    EXPECT_EQ(SpeechModelFetch::fetch(s("base"), hub.store()), placed);
    EXPECT_EQ(hub.hub->requestCount(), requests);
}

// A cut download, a wrong checksum or a hub that is gone leave nothing in
// speech-models and say why and what to do; asking again once the hub
// answers right completes it.
TEST(SpeechModelFetchTest, ACutOrFalseDownloadLeavesNothingAndAnotherTryCompletes) {
    const struct {
        const char* what;
        std::optional<FakeModelHub::Fault> fault;
        bool stopped;
        const char* error;
    } cases[] = {
        {"cut off without a length", FakeModelHub::Fault::cut(700 * 1024, false), false,
         "The downloaded speech model did not match the model hub's size and checksum, so it was thrown away."},
        {"cut off with its length", FakeModelHub::Fault::cut(700 * 1024, true), false,
         "The speech model could not be downloaded from http://127.0.0.1:"},
        {"wrong checksum", FakeModelHub::Fault::wrongOid(QString(64, QLatin1Char('1'))), false,
         "The downloaded speech model did not match the model hub's size and checksum, so it was thrown away."},
        {"hub gone", std::nullopt, true, "The speech model could not be downloaded from http://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WhisperHub owned;
        WhisperHub* hub = &owned;
        if (c.fault) hub->hub->setFault(s("ggml-base.bin"), *c.fault);
        if (c.stopped) hub->hub->stop();
        const QString error = fetchError(s("base"), hub->store());
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        EXPECT_TRUE(error.contains(s("open the Welcome Tour again to try again."))) << error.toStdString();
        EXPECT_TRUE(speechModelFiles().isEmpty()) << speechModelFiles().join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(SpeechModelFetch::target(s("base"))).absolutePath()));

        if (c.stopped) continue;
        hub->hub->clearFaults();
        const QString placed = SpeechModelFetch::fetch(s("base"), hub->store());
        QFile file(placed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), hub->body);
        EXPECT_EQ(speechModelFiles(), QStringList{placed});
    }
}

// A model the hub does not hold says which and where a file could go.
TEST(SpeechModelFetchTest, AModelTheHubLacksIsNamed) {
    WhisperHub hub;
    const QString error = fetchError(s("small"), hub.store());
    EXPECT_TRUE(error.startsWith(s("The model hub has no file for the Whisper model \"small\"."))) << error.toStdString();
    EXPECT_TRUE(speechModelFiles().isEmpty());
}

}  // namespace
