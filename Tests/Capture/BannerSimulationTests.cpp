// Made-up capture state for looking at the window's banners, against a manual clock.
#include "CaptureController.h"
#include "ManualClock.h"
#include "TextLiterals.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct BannerCase {
    const char* name;
    QStringList arguments;
    std::optional<int> startedSecondsAgo;
    std::optional<int> stuckSecondsAgo;
    bool prompt = false;
};

class BannerSimulationTest : public ::testing::Test {
protected:
    std::unique_ptr<CaptureController> make() {
        CaptureController::Services services;
        services.clock = &clock;
        services.open = [this](const QString&) -> OpenedSession {
            ++opens;
            throw std::runtime_error("no recording in a banner simulation");
        };
        services.root = [path = library.path()] { return path; };
        services.calendarHints = [](const QString&, const QDateTime&, const QDateTime&) {};
        services.settings = Settings::atFile(library.filePath(QStringLiteral("settings.ini")));
        return std::make_unique<CaptureController>(std::move(services));
    }

    QTemporaryDir library;
    ManualClock clock;
    int opens = 0;
};

TEST_F(BannerSimulationTest, EachKindSetsItsStateFromTheClock) {
    const QDateTime now = clock.now();
    const BannerCase cases[] = {
        {"audio server stuck", {s("quillory"), s("-showBanner"), s("audioStuck")}, std::nullopt, 240},
        {"stalled", {s("quillory"), s("-showBanner"), s("stalled")}, 660, std::nullopt},
        {"system silent", {s("quillory"), s("-showBanner"), s("systemSilent")}, 660, std::nullopt},
        {"still recording", {s("quillory"), s("-showBanner"), s("stillRecording")}, 660, std::nullopt, true},
        {"unknown kind: a recording only", {s("quillory"), s("-showBanner"), s("sparkles")}, 660, std::nullopt},
        {"after another deep link", {s("quillory"), s("-showProject"), s("Atlas"), s("-showBanner"), s("stalled")}, 660,
         std::nullopt},
        {"first of two", {s("quillory"), s("-showBanner"), s("systemSilent"), s("-showBanner"), s("stalled")}, 660,
         std::nullopt},
        {"kind missing", {s("quillory"), s("-showBanner")}, std::nullopt, std::nullopt},
        {"no deep link", {s("quillory"), s("stalled")}, std::nullopt, std::nullopt},
        {"a one-shot run", {s("quillory"), s("-leakProbe"), s("call.m4a")}, std::nullopt, std::nullopt},
    };
    for (const BannerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CaptureController> controller = make();
        int changes = 0;
        QObject::connect(controller.get(), &CaptureControlling::changed, [&changes] { ++changes; });
        const CaptureStatus before = controller->status();
        controller->simulateBannerIfRequested(c.arguments);
        CaptureStatus expected = before;
        if (c.startedSecondsAgo) {
            expected.recordingLabel = s("Call WhatsApp");
            expected.recordingStartedAt = now.addSecs(-*c.startedSecondsAgo);
            const QString chosen = c.arguments.at(c.arguments.indexOf(s("-showBanner")) + 1);
            expected.captureStalled = chosen == s("stalled");
            expected.systemChannelSilent = chosen == s("systemSilent");
        }
        if (c.stuckSecondsAgo) {
            expected.audioServerStuck = true;
            expected.audioServerStuckSince = now.addSecs(-*c.stuckSecondsAgo);
        }
        if (c.prompt) expected.silencePrompt = SilencePrompt{now.addSecs(-960), now.addSecs(240)};
        EXPECT_EQ(controller->status(), expected);
        EXPECT_EQ(changes > 0, !(expected == before));
    }
    EXPECT_EQ(opens, 0);
}

// The banner's buttons on a made-up recording take the made-up state away;
// they never open a real recording.
TEST_F(BannerSimulationTest, StopAndDiscardOnAMadeUpRecordingOpenNothing) {
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discard" : "stop");
        const std::unique_ptr<CaptureController> controller = make();
        controller->simulateBannerIfRequested({s("quillory"), s("-showBanner"), s("stillRecording")});
        ASSERT_TRUE(controller->status().recordingLabel.has_value());
        if (discard) {
            controller->discardCurrent();
        } else {
            controller->toggleManual();
        }
        const CaptureStatus after = controller->status();
        EXPECT_FALSE(after.recordingLabel.has_value());
        EXPECT_FALSE(after.recordingStartedAt.has_value());
        EXPECT_FALSE(after.silencePrompt.has_value());
        EXPECT_FALSE(after.startPending);
    }
    EXPECT_EQ(opens, 0);
}

}  // namespace
