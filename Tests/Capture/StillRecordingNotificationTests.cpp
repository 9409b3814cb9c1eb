// The still-recording question and the audio server alert on a private bus
// with a fake notification server.
#include "CaptureController.h"
#include "CaptureJournal.h"
#include "DesktopNotifications.h"
#include "FakeCapture.h"
#include "ManualClock.h"
#include "PrivateDBus.h"
#include "StillRecordingNotifications.h"
#include "TapError.h"
#include "TextLiterals.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FakeNotificationService.h"

namespace {

TEST(StillRecordingNotificationBus, PostsReplacesClosesAndAnswersOnlyItsOwn) {
    PrivateDBus bus;
    FakeNotificationService server(bus.connection());
    ASSERT_TRUE(server.registered());
    DesktopNotifications notifications(bus.connection());
    std::vector<std::pair<StillRecordingAnswer, std::optional<QString>>> answers;
    StillRecordingNotifications still(notifications, [&](StillRecordingAnswer a, const std::optional<QString>& stamp) {
        answers.emplace_back(a, stamp);
    });

    still.post(s("Nobody has spoken on the <b>Tom & Jerry</b> recording for 15 minutes."), s("1700000000.123"));
    ASSERT_TRUE(spinUntil([&] { return server.notified.size() == 1; }));
    const auto first = server.notified[0];
    EXPECT_EQ(first.app, s("Quillory"));
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.title, s("Still recording?"));
    EXPECT_EQ(first.body, s("Nobody has spoken on the &lt;b&gt;Tom &amp; Jerry&lt;/b&gt; recording for 15 minutes."));
    EXPECT_EQ(first.actions, (QStringList{s("still-recording.stop"), s("Stop & save"), s("still-recording.keep"), s("Keep recording")}));
    EXPECT_EQ(first.hints.value(s("sound-name")).toString(), s("message-new-instant"));
    ASSERT_TRUE(spinUntil([&] { return notifications.serverId(s("com.quillory.app.still-recording")).has_value(); }));

    // A new question takes the old one's place.
    still.post(s("again"), s("1700000000.123"));
    ASSERT_TRUE(spinUntil([&] { return server.notified.size() == 2; }));
    EXPECT_EQ(server.notified[1].replaces, first.id);

    struct Case {
        const char* name;
        uint id;
        const char* action;
        bool answered;
    } cases[] = {
        {"another id's keep", 999, "still-recording.keep", false},
        {"a click on the notification itself", first.id, "default", false},
        {"keep", first.id, "still-recording.keep", true},
        {"stop", first.id, "still-recording.stop", true},
    };
    ASSERT_TRUE(spinUntil([&] { return notifications.serverId(s("com.quillory.app.still-recording")) == first.id; }));
    for (const Case& c : cases) {
        const size_t before = answers.size();
        server.invoke(c.id, QString::fromUtf8(c.action));
        spinUntil([&] { return answers.size() > before; }, std::chrono::milliseconds(c.answered ? 5000 : 150));
        EXPECT_EQ(answers.size(), before + (c.answered ? 1 : 0)) << c.name;
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, StillRecordingAnswer::keep);
    EXPECT_EQ(answers[0].second, s("1700000000.123"));
    EXPECT_EQ(answers[1].first, StillRecordingAnswer::stop);

    still.withdraw();
    ASSERT_TRUE(spinUntil([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.closed[0], first.id);
    server.invoke(first.id, s("still-recording.keep"));
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(answers.size(), 2u) << "a withdrawn question answers nothing";
}

TEST(StillRecordingNotificationBus, PlainBodiesForAServerWithoutMarkup) {
    PrivateDBus bus;
    FakeNotificationService server(bus.connection(), {s("body"), s("actions")});
    DesktopNotifications notifications(bus.connection());
    spinUntil([] { return false; }, std::chrono::milliseconds(100));  // let the capabilities arrive
    DesktopNotifications::Request request;
    request.key = s("k");
    request.title = s("t");
    request.body = s("a < b & c");
    request.sound = false;
    notifications.post(request);
    ASSERT_TRUE(spinUntil([&] { return server.notified.size() == 1; }));
    EXPECT_EQ(server.notified[0].body, s("a < b & c"));
    EXPECT_TRUE(server.notified[0].hints.value(s("suppress-sound")).toBool());
}

TEST(StillRecordingNotificationBus, ControllerAsksAndAKeepAnswerClosesTheQuestion) {
    QFile::remove(CaptureJournal::defaultURL());
    PrivateDBus bus;
    FakeNotificationService server(bus.connection());
    DesktopNotifications notifications(bus.connection());
    ManualClock clock;
    FakeOpener opener([&] { return clock.now(); });
    QTemporaryDir library;
    CaptureController::Services services;
    services.clock = &clock;
    services.open = opener.function();
    services.notifications = &notifications;
    services.root = [path = library.path()] { return path; };
    services.silencePolicy = SilenceWatch::Policy{900, 300};
    services.settings = Settings::atFile(library.filePath(s("settings.ini")));
    auto controller = std::make_unique<CaptureController>(std::move(services));
    controller->installStillRecordingNotifications();
    controller->toggleManual();
    ASSERT_TRUE(spinUntil([&] { return controller->isRecording(); }));
    const auto recording = opener.made().back();
    for (int i = 0; i < 91 && !controller->status().silencePrompt; ++i) {
        clock.advance(10000);
        recording->micBytesValue += 100;
        recording->systemBytesValue += 100;
        const double at = double(recording->startedAt().msecsTo(clock.now())) / 1000.0;
        recording->micReading = SpeechActivityReading{at, 0};
        recording->systemReading = SpeechActivityReading{at, 0};
        controller->checkHealth();
    }
    ASSERT_TRUE(controller->status().silencePrompt.has_value());
    ASSERT_TRUE(spinUntil([&] { return server.notified.size() == 1 && notifications.serverId(s("com.quillory.app.still-recording")); }));
    EXPECT_EQ(server.notified[0].body, s("Nobody has spoken on this recording for 15 minutes. You started it, so it keeps going until you stop it."));
    server.invoke(server.notified[0].id, s("still-recording.keep"));
    ASSERT_TRUE(spinUntil([&] { return !controller->status().silencePrompt.has_value(); }));
    EXPECT_EQ(journalRows(s("silence-kept")).size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return server.closed.size() == 1; }));

    // An audio server failure posts its alert once; a later start that opens closes it.
    controller->toggleManual();
    opener.failNext(std::make_exception_ptr(TapError::audioServer(s("connect"), 6)));
    controller->toggleManual();
    ASSERT_TRUE(spinUntil([&] { return server.notified.size() == 2; }));
    EXPECT_EQ(server.notified[1].title, s("Quillory cannot record: the audio server is not responding"));
    const uint alert = server.notified[1].id;
    ASSERT_TRUE(spinUntil([&] { return notifications.serverId(s("com.quillory.app.audio-server-stuck")).has_value(); }));
    controller->toggleManual();
    ASSERT_TRUE(spinUntil([&] { return controller->isRecording(); }));
    ASSERT_TRUE(spinUntil([&] { return server.closed.size() == 2; }));
    EXPECT_EQ(server.closed[1], alert);
    controller.reset();
    CaptureController::waitForBackgroundWork();
}

}  // namespace

