#include "FakeModelHub.h"
#include "FileSizeLimit.h"
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "ModelStore.h"
#include "OllamaPullStatus.h"
#include "QuilloryConfig.h"
#include "QuilloryError.h"
#include "SettingsSandbox.h"
#include "SpeechModelFetch.h"
#include "SpeechModelFetchError.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TextLiterals.h"
#include "ThrownText.h"
#include "WhisperRecognizer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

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
    ModelStore store() const { return store(FoundationTransport::Limits{std::chrono::seconds(5)}); }
    ModelStore store(const FoundationTransport::Limits& limits) const {
        return ModelStore(std::make_shared<FoundationTransport>(limits), std::make_shared<FoundationFileSystem>(QString()),
                          hub->endpoint());
    }
};

// Waits, turning events, until `done`; false when `ms` passed first.
bool fetchWait(const std::function<bool()>& done, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Folders left in the staging area besides the lock files beside them.
QStringList stagingLeft() {
    return QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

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

// The one sentence a failed download ends in: the model as the pickers name
// it, the hub it was asked of, why in plain words, and the folder its file
// belongs in.
QString fetchFailure(const QString& name, const QString& hub, const QString& why, const QString& file, const QString& folder) {
    return s("The speech model %1 could not be downloaded from %2: %3; try again, or put its file %4 in %5 yourself.")
        .arg(name, hub, why, file, folder);
}

// A cut download, a wrong or missing checksum, an error answer or a hub that
// is gone leave nothing in speech-models and say why in words, never in an
// error's name; asking again once the hub answers right completes it.
TEST(SpeechModelFetchTest, ACutOrFalseDownloadLeavesNothingAndAnotherTryCompletes) {
    const struct {
        const char* what;
        std::optional<FakeModelHub::Fault> fault;
        bool stopped;
        const char* why;  // the whole reason, or its start when it ends in "("
    } cases[] = {
        {"cut off without a length", FakeModelHub::Fault::cut(700 * 1024, false), false,
         "the file that came did not match the hub's size and SHA-256, so it was thrown away"},
        {"cut off with its length", FakeModelHub::Fault::cut(700 * 1024, true), false, "the transfer failed ("},
        {"wrong checksum", FakeModelHub::Fault::wrongOid(QString(64, QLatin1Char('1'))), false,
         "the file that came did not match the hub's size and SHA-256, so it was thrown away"},
        {"no checksum", FakeModelHub::Fault::withoutOid(), false, "the hub's file list gave no SHA-256 to check the file by"},
        {"an error answer", FakeModelHub::Fault::failing(503), false, "the hub answered with HTTP status 503"},
        {"hub gone", std::nullopt, true, "the hub could not be reached ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WhisperHub owned;
        WhisperHub* hub = &owned;
        if (c.fault) hub->hub->setFault(s("ggml-base.bin"), *c.fault);
        if (c.stopped) hub->hub->stop();
        const QString error = fetchError(s("base"), hub->store());
        const QString folder = QFileInfo(SpeechModelFetch::target(s("base"))).absolutePath();
        const QString why = QString::fromUtf8(c.why);
        if (why.endsWith(u'(')) {
            const QString head = fetchFailure(s("Whisper base"), hub->hub->endpoint(), why, {}, {});
            EXPECT_TRUE(error.startsWith(head.left(head.indexOf(u'(') + 1))) << error.toStdString();
            EXPECT_TRUE(error.endsWith(s("); try again, or put its file ggml-base.bin in ") + folder + s(" yourself."))) << error.toStdString();
        } else {
            EXPECT_EQ(error, fetchFailure(s("Whisper base"), hub->hub->endpoint(), why, s("ggml-base.bin"), folder));
        }
        for (const char* code : {"requestFailed", "integrity check", "Welcome Tour"}) EXPECT_FALSE(error.contains(s(code))) << code;
        EXPECT_TRUE(speechModelFiles().isEmpty()) << speechModelFiles().join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));

        if (c.stopped) continue;
        hub->hub->clearFaults();
        const QString placed = SpeechModelFetch::fetch(s("base"), hub->store());
        QFile file(placed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), hub->body);
        EXPECT_EQ(speechModelFiles(), QStringList{placed});
    }
}

// What a hub sends that does not fit its own file list, comes too slowly or
// finds no room is given up as soon as it shows: the owner reads why, the
// failure has its cause, nothing is left in speech-models or the staging
// area, the hub is never read far past the listed size, and a later try the
// hub answers right completes. A 64 MiB file size limit stands guard, so a
// download that does not stop ends there instead of filling the disk.
TEST(SpeechModelFetchTest, AnAnswerThatDoesNotFitTheListIsGivenUpAsItComes) {
    using Cause = SpeechModelFetchError::Cause;
    const qint64 listed = 3 * 512 * 1024 + 123;  // WhisperHub's file
    const FoundationTransport::Limits limits{std::chrono::seconds(5), 100'000, std::chrono::milliseconds(500)};
    const struct {
        const char* what;
        std::optional<FakeModelHub::Fault> fault;
        rlim_t fileLimit;
        Cause cause;
        QString why;
    } cases[] = {
        {"ten GiB stated", FakeModelHub::Fault::statingLength(qint64(10) << 30), 64 << 20, Cause::WrongSize,
         s("the hub's answer did not have the length its file list gives (the answer states 10737418240 bytes where the "
           "file list gives %1), so it was refused").arg(listed)},
        {"less stated than listed", FakeModelHub::Fault::statingLength(listed / 2), 64 << 20, Cause::WrongSize,
         s("the hub's answer did not have the length its file list gives (the answer states %1 bytes where the file list "
           "gives %2), so it was refused").arg(listed / 2).arg(listed)},
        {"a body without end", FakeModelHub::Fault::endlessBody(), 64 << 20, Cause::WrongSize,
         s("the hub's answer did not have the length its file list gives (more than the %1 bytes the file list gives "
           "came), so it was refused").arg(listed)},
        {"a trickle", FakeModelHub::Fault::trickling(std::chrono::milliseconds(20), 16), 64 << 20, Cause::TooSlow,
         s("the hub sent it too slowly (less than 100 kB a second came over 0.5 s), so it was given up")},
        {"a full disk", std::nullopt, 700 * 1024, Cause::DiskFull, s("the disk is full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WhisperHub hub;
        if (c.fault) hub.hub->setFault(s("ggml-base.bin"), *c.fault);
        const QString folder = QFileInfo(SpeechModelFetch::target(s("base"))).absolutePath();
        {
            FileSizeLimit full(c.fileLimit);
            if (!full.set()) GTEST_SKIP() << "no file size limit can be set here";
            try {
                SpeechModelFetch::fetch(s("base"), hub.store(limits));
                ADD_FAILURE() << "downloaded";
            } catch (const SpeechModelFetchError& error) {
                EXPECT_EQ(error.sentence(), fetchFailure(s("Whisper base"), hub.hub->endpoint(), c.why, s("ggml-base.bin"), folder));
                EXPECT_EQ(int(error.cause()), int(c.cause));
            }
        }
        EXPECT_LT(hub.hub->bytesServed(), qint64(32) << 20);
        EXPECT_TRUE(speechModelFiles().isEmpty()) << speechModelFiles().join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
        QDirIterator left(QuilloryConfig::dir() + s("/speech-model-downloads"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (left.hasNext()) EXPECT_FALSE(left.next().contains(s(".part"))) << left.filePath().toStdString();

        hub.hub->clearFaults();
        QFile placed(SpeechModelFetch::fetch(s("base"), hub.store(limits)));
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
        EXPECT_EQ(placed.readAll(), hub.body);
    }
}

// A hub that takes a request and then sends nothing answered: it is said as
// a stall, after the window's seconds, and never as a hub out of reach. The
// file list is given up after the rate window; a file, after the idle limit.
// The size the first-run window asks for first says the same, at once.
TEST(SpeechModelFetchTest, AHubThatGoesQuietIsAStallNotOutOfReach) {
    using Cause = SpeechModelFetchError::Cause;
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        bool listing;  // the file list stalls; else the file
        FoundationTransport::Limits limits;
        Cause cause;
        const char* why;
        const char* brief;
    } cases[] = {
        {"the file list, the rate window shorter than the idle limit", true, {5s, 100'000, 700ms}, Cause::Stalled,
         "the hub took the request for its file list but did not send it (nothing came for 0.7 s)", "the hub stopped answering"},
        {"the file list, no least rate", true, {1500ms, 0, 100ms}, Cause::Stalled,
         "the hub took the request for its file list but did not send it (nothing came for 1.5 s)", "the hub stopped answering"},
        {"the file, before its first byte", false, {700ms, 0, 100ms}, Cause::TooSlow,
         "the hub sent it too slowly (nothing came for 0.7 s), so it was given up", "too slow"},
    };
    OllamaPullStatus& status = OllamaPullStatus::speechModels();
    std::mutex lock;
    std::optional<OllamaPullProgress> last;
    status.observer = [&](const std::optional<OllamaPullProgress>& p) {
        std::lock_guard guard(lock);
        if (p) last = p;
    };
    struct Clear {
        OllamaPullStatus& status;
        ~Clear() { status.observer = {}; }
    } clear{status};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WhisperHub hub;
        // Longer than any limit the program has.
        if (c.listing) hub.hub->setListingStall(90s);
        else hub.hub->setFault(s("ggml-base.bin"), FakeModelHub::Fault::stalled(90s));
        const QString expected = fetchFailure(s("Whisper base"), hub.hub->endpoint(), s(c.why), s("ggml-base.bin"),
                                              QFileInfo(SpeechModelFetch::target(s("base"))).absolutePath());
        QElapsedTimer clock;
        clock.start();
        try {
            SpeechModelFetch::fetch(s("base"), hub.store(c.limits));
            ADD_FAILURE() << "downloaded";
        } catch (const SpeechModelFetchError& error) {
            EXPECT_EQ(error.sentence(), expected);
            EXPECT_EQ(int(error.cause()), int(c.cause));
        }
        EXPECT_LT(clock.elapsed(), 20'000);
        {
            std::lock_guard guard(lock);
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(last->line(), s("failed: ") + s(c.brief));
        }
        EXPECT_TRUE(speechModelFiles().isEmpty()) << speechModelFiles().join(u' ').toStdString();
        // Asked for the size first, as the first-run window does, with the
        // settings that give the same limits (the idle limit is no setting).
        if (!c.listing || c.limits.minimumRate == 0) continue;
        SettingsSandbox sandbox;
        sandbox.settings().set(s("speechModelHub"), hub.hub->endpoint());
        sandbox.settings().set(s("speechModelMinimumRate"), double(c.limits.minimumRate));
        sandbox.settings().set(s("speechModelRateWindow"), double(c.limits.rateWindow.count()) / 1000.0);
        try {
            SpeechModelFetch::remoteSize(s("base"), sandbox.settings());
            ADD_FAILURE() << "a size came";
        } catch (const SpeechModelFetchError& error) {
            EXPECT_EQ(error.sentence(), expected);
            EXPECT_EQ(int(error.cause()), int(Cause::Stalled));
        }
    }
    // A hub that answers its list gives the size; one that lists no such file, none.
    WhisperHub hub;
    SettingsSandbox sandbox;
    sandbox.settings().set(s("speechModelHub"), hub.hub->endpoint());
    EXPECT_EQ(SpeechModelFetch::remoteSize(s("base"), sandbox.settings()), hub.body.size());
    EXPECT_EQ(SpeechModelFetch::remoteSize(s("small"), sandbox.settings()), std::nullopt);
}

// A steady answer a piece at a time, well above the least rate, is not a
// trickle: it completes. Its windows are wide enough for a busy machine to
// leave the test unscheduled for a moment without a stall being read.
TEST(SpeechModelFetchTest, ASlowButSteadyAnswerCompletes) {
    WhisperHub hub;
    hub.hub->setFault(s("ggml-base.bin"), FakeModelHub::Fault::trickling(std::chrono::milliseconds(10), 16 * 1024));
    const FoundationTransport::Limits limits{std::chrono::seconds(10), 100'000, std::chrono::milliseconds(500)};
    QFile placed(SpeechModelFetch::fetch(s("base"), hub.store(limits)));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), hub.body);
}

// The least rate and its window are settings, read as the program reads them.
TEST(SpeechModelFetchTest, TheLeastRateIsASetting) {
    SettingsSandbox sandbox;
    const FoundationTransport::Limits standard = SpeechModelFetch::limits(sandbox.settings());
    EXPECT_EQ(standard.minimumRate, FoundationTransport::Limits{}.minimumRate);
    EXPECT_EQ(standard.rateWindow, FoundationTransport::Limits{}.rateWindow);
    sandbox.settings().set(s("speechModelMinimumRate"), 5000);
    sandbox.settings().set(s("speechModelRateWindow"), 0.25);
    const FoundationTransport::Limits set = SpeechModelFetch::limits(sandbox.settings());
    EXPECT_EQ(set.minimumRate, 5000);
    EXPECT_EQ(set.rateWindow, std::chrono::milliseconds(250));
}

// A download under way ends at a stop, and so does the wait of a second
// fetch of it, each as soon as asked; a model already in place is handed
// out at once while another model's download goes on.
TEST(SpeechModelFetchTest, AStopEndsADownloadAndItsWaitersWhileAModelInPlaceWaitsForNone) {
    WhisperHub hub;
    // One piece a tenth of a second: never done within the test, never too slow for its limits.
    hub.hub->setFault(s("ggml-base.bin"), FakeModelHub::Fault::trickling(std::chrono::milliseconds(100), 1024));
    const FoundationTransport::Limits patient{std::chrono::seconds(30), 1, std::chrono::seconds(60)};
    const ModelStore store = hub.store(patient);
    std::stop_source first, second;
    auto downloading = std::async(std::launch::async, [&] { return SpeechModelFetch::fetch(s("base"), store, {}, first.get_token()); });
    ASSERT_TRUE(fetchWait([&] { return hub.hub->contentRequests(s("ggml-base.bin")) == 1; }));
    auto waiting = std::async(std::launch::async, [&] { return SpeechModelFetch::fetch(s("base"), store, {}, second.get_token()); });

    // Another model in place.
    const QString small = SpeechModelFetch::target(s("small"));
    QDir().mkpath(QFileInfo(small).absolutePath());
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("weights");
    }
    auto inPlace = std::async(std::launch::async, [&] { return SpeechModelFetch::fetch(s("small"), store); });
    const bool handedOut = inPlace.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(handedOut) << "the model in place waited for the other download";
    EXPECT_EQ(downloading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    if (!handedOut) hub.hub->stop();  // ends the other download, so the test ends
    EXPECT_EQ(inPlace.get(), small);
    QFile::remove(small);

    second.request_stop();
    try {
        waiting.get();
        ADD_FAILURE() << "the waiter downloaded";
    } catch (const SpeechModelFetchError& error) {
        EXPECT_EQ(int(error.cause()), int(SpeechModelFetchError::Cause::Stopped)) << error.what();
    }
    EXPECT_EQ(downloading.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    first.request_stop();
    try {
        downloading.get();
        ADD_FAILURE() << "downloaded";
    } catch (const SpeechModelFetchError& error) {
        EXPECT_EQ(error.sentence(), fetchFailure(s("Whisper base"), hub.hub->endpoint(), s("the download was stopped"),
                                                 s("ggml-base.bin"), QFileInfo(SpeechModelFetch::target(s("base"))).absolutePath()));
        EXPECT_EQ(int(error.cause()), int(SpeechModelFetchError::Cause::Stopped));
    }
    EXPECT_EQ(hub.hub->contentRequests(s("ggml-base.bin")), 1);
    EXPECT_TRUE(speechModelFiles().isEmpty()) << speechModelFiles().join(u' ').toStdString();
}

// Two processes that need the same missing model download it once: the
// second waits for the first and takes its placed file. A waiter still has
// its own stop, and gives up on a first whose download stops growing.
TEST(SpeechModelFetchTest, TwoProcessesDownloadAModelOnce) {
    WhisperHub hub;
    // About a second and a half for the whole file.
    hub.hub->setFault(s("ggml-base.bin"), FakeModelHub::Fault::trickling(std::chrono::milliseconds(10), 12 * 1024));
    const auto helper = [&](QProcess& process, const QString& window) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(s(SPEECH_MODEL_FETCH_HELPER), {hub.hub->endpoint(), s("base"), window});
        ASSERT_TRUE(process.waitForStarted(10000));
    };
    const auto outcome = [](QProcess& process) {
        EXPECT_TRUE(fetchWait([&] { return process.state() == QProcess::NotRunning; }, 60000));
        return std::pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed());
    };
    const QString placed = SpeechModelFetch::target(s("base"));
    {
        QProcess first, second;
        helper(first, s("60"));
        ASSERT_TRUE(fetchWait([&] { return hub.hub->contentRequests(s("ggml-base.bin")) == 1; }));
        helper(second, s("60"));
        EXPECT_EQ(outcome(first), std::pair(0, placed));
        EXPECT_EQ(outcome(second), std::pair(0, placed));
        EXPECT_EQ(hub.hub->contentRequests(s("ggml-base.bin")), 1);
        QFile file(placed);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), hub.body);
        EXPECT_EQ(speechModelFiles(), QStringList{placed});
        EXPECT_TRUE(stagingLeft().isEmpty()) << stagingLeft().join(u' ').toStdString();
    }
    QFile::remove(placed);

    // The first stands still (stopped by a signal) in the middle of its download.
    QProcess first;
    helper(first, s("60"));
    ASSERT_TRUE(fetchWait([&] { return hub.hub->contentRequests(s("ggml-base.bin")) == 2; }));
    ASSERT_TRUE(fetchWait([&] { return hub.hub->bytesServed() > hub.body.size() + 100 * 1024; }));
    ::kill(pid_t(first.processId()), SIGSTOP);
    // A waiter in this process ends at its stop.
    std::stop_source stop;
    std::promise<void> asked;
    OllamaPullStatus& status = OllamaPullStatus::speechModels();
    status.observer = [&](const std::optional<OllamaPullProgress>& p) {
        if (p && p->phase == OllamaPullProgress::Phase::Preparing) stop.request_stop();
    };
    struct Clear {
        OllamaPullStatus& status;
        ~Clear() { status.observer = {}; }
    } clear{status};
    const QString stopped = thrownText([&] { SpeechModelFetch::fetch(s("base"), hub.store(), {}, stop.get_token()); });
    EXPECT_TRUE(stopped.contains(s(": the download was stopped;"))) << stopped.toStdString();
    status.observer = {};
    // A waiter that wants the file to grow by at least its least rate gives up.
    QProcess second;
    helper(second, s("0.5"));
    const auto [code, text] = outcome(second);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(text.contains(s("the hub sent it too slowly (another Quillory process downloads it, and less than 100 kB a second came over 0.5 s)")))
        << text.toStdString();
    ::kill(pid_t(first.processId()), SIGCONT);
    EXPECT_EQ(outcome(first), std::pair(0, placed));
    EXPECT_EQ(hub.hub->contentRequests(s("ggml-base.bin")), 2);
}

// A model the hub does not hold is named as the pickers name it.
TEST(SpeechModelFetchTest, AModelTheHubLacksIsNamed) {
    WhisperHub hub;
    const QString error = fetchError(s("large-v3-v20240930_626MB"), hub.store());
    EXPECT_EQ(error, fetchFailure(s("Whisper large-v3 turbo"), hub.hub->endpoint(), s("the hub has no such file"),
                                  s("ggml-large-v3-turbo-q5_0.bin"),
                                  QFileInfo(SpeechModelFetch::target(s("large-v3-v20240930_626MB"))).absolutePath()));
    EXPECT_TRUE(speechModelFiles().isEmpty());
}

// Every download shows in the speech models' pull status, from preparing to
// done (cleared a moment later) or to a failure that says why in a few words.
TEST(SpeechModelFetchTest, ADownloadShowsInThePullStatus) {
    OllamaPullStatus& status = OllamaPullStatus::speechModels();
    status.clearAfter = std::chrono::milliseconds(50);
    std::mutex lock;
    QList<std::optional<OllamaPullProgress>> seen;
    status.observer = [&](const std::optional<OllamaPullProgress>& p) {
        std::lock_guard guard(lock);
        seen.append(p);
    };
    struct Clear {
        OllamaPullStatus& status;
        ~Clear() { status.observer = {}; }
    } clear{status};
    for (const bool corrupt : {true, false}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "whole");
        WhisperHub hub;
        if (corrupt) hub.hub->setFault(s("ggml-base.bin"), FakeModelHub::Fault::wrongOid(QString(64, u'3')));
        {
            std::lock_guard guard(lock);
            seen.clear();
        }
        fetchError(s("base"), hub.store());
        std::lock_guard guard(lock);
        ASSERT_GE(seen.size(), 3);
        EXPECT_EQ(seen.first()->phase, OllamaPullProgress::Phase::Preparing);
        for (const auto& p : seen) EXPECT_EQ(p->model, s("Whisper base"));
        const OllamaPullProgress last = *seen.last();
        if (corrupt) {
            EXPECT_EQ(last.phase, OllamaPullProgress::Phase::Failed);
            EXPECT_EQ(last.line(), s("failed: checksum did not match"));
            continue;
        }
        EXPECT_EQ(last.phase, OllamaPullProgress::Phase::Done);
        const auto bytes = std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p->total > 0; });
        ASSERT_NE(bytes, seen.end());
        EXPECT_EQ((*bytes)->total, quint64(hub.body.size()));
    }
    // The finished download leaves the status shortly after.
    const QDeadlineTimer deadline(5000);
    while (status.current() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(status.current().has_value());
}

// Loading a Whisper model whose file is missing downloads it when a server
// program is there to run it, then starts the server with it; with no
// program, or a port set, nothing is downloaded.
TEST(SpeechModelFetchTest, LoadingAMissingModelDownloadsItFirst) {
    // The fake speech server's script is the "model file" the hub serves.
    QTemporaryDir repository;
    const QByteArray script = QJsonDocument(QJsonObject{{s("default"), QJsonObject{{s("text"), s(" hello from the hub")}}}}).toJson();
    {
        QFile file(repository.filePath(s("ggml-base.bin")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
    }
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    struct Leave {
        ~Leave() {
            SpeechServers::shared().stopAll();
            QDir(SpeechServerConfig::modelCacheDir()).removeRecursively();
            QDir(QuilloryConfig::dir() + s("/speech-model-downloads")).removeRecursively();
        }
    } leave;
    SettingsSandbox sandbox;
    sandbox.settings().set(s("speechModelHub"), hub.endpoint());
    const SpeechServerConfig before = WhisperRecognizer::config(s("base"), sandbox.settings());
    EXPECT_FALSE(SpeechModelFetch::needed(before, sandbox.settings()));  // no program yet

    // A wrong checksum: the load fails naming the model, no file, no server.
    sandbox.settings().set(s("speechServers/openai_whisper-base/program"), s(QUILLORY_FAKE_SPEECH_SERVER));
    EXPECT_TRUE(SpeechModelFetch::needed(WhisperRecognizer::config(s("base"), sandbox.settings()), sandbox.settings()));
    hub.setFault(s("ggml-base.bin"), FakeModelHub::Fault::wrongOid(QString(64, u'4')));
    try {
        WhisperRecognizer::load(s("base"), {}, sandbox.settings());
        ADD_FAILURE() << "loaded";
    } catch (const QuilloryError& error) {
        EXPECT_TRUE(error.sentence().startsWith(s("The speech model Whisper base could not be downloaded from ") + hub.endpoint()))
            << error.what();
    }
    EXPECT_TRUE(speechModelFiles().isEmpty());

    hub.clearFaults();
    const auto recogniser = WhisperRecognizer::load(s("base"), {}, sandbox.settings());
    QFile placed(SpeechModelFetch::target(s("base")));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), script);
    const std::vector<float> tone = [] {
        std::vector<float> samples(16000);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.3 * std::sin(double(i) * 0.2));
        return samples;
    }();
    EXPECT_EQ(recogniser->transcribe(tone, {}).at(0).text.trimmed(), s("hello from the hub"));
    // In place now: the next load asks the hub nothing.
    const int asked = hub.requestCount();
    SpeechServers::shared().stopAll();
    WhisperRecognizer::load(s("base"), {}, sandbox.settings());
    EXPECT_EQ(hub.requestCount(), asked);

    // A port is the owner's own server: never a download.
    sandbox.settings().set(s("speechServers/openai_whisper-small/program"), s(QUILLORY_FAKE_SPEECH_SERVER));
    sandbox.settings().set(s("speechServers/openai_whisper-small/port"), 1);
    EXPECT_FALSE(SpeechModelFetch::needed(WhisperRecognizer::config(s("small"), sandbox.settings()), sandbox.settings()));
}

}  // namespace
