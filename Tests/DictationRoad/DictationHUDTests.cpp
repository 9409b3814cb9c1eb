#include "DictationHUD.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>

namespace {

using State = DictationHUDState;

TEST(DictationHUD, WhatEachStateShows) {
    struct Case {
        State state;
        const char* title;
        const char* hint;
        QColor bar;
    };
    const QColor green = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    const QColor orange = QColor::fromRgbF(0.93f, 0.6f, 0.15f);
    const Case cases[] = {
        {State::listening(), "Listening", "release to insert", green},
        {State::listening(s("Built-in Mic")), "Listening", "via Built-in Mic", green},
        {State::nothingHeard(s("Headset"), 0.0005f), "Nothing heard", "via Headset \u00B7 silent \u00B7 muted or wrong mic?",
         orange},
        {State::nothingHeard(std::nullopt, 0.001f), "Nothing heard", "peak 0% \u00B7 muted or wrong mic?", orange},
        {State::nothingHeard(std::nullopt, 0.126f), "Nothing heard", "peak 13% \u00B7 muted or wrong mic?", orange},
        {State::nothingHeard(std::nullopt, 0.4f), "Nothing heard", "peak 40% \u00B7 muted or wrong mic?", orange},
        {State::nothingHeard(std::nullopt, 0.125f), "Nothing heard", "peak 12% \u00B7 muted or wrong mic?", orange},
        {State::nothingHeard(std::nullopt, 0.375f), "Nothing heard", "peak 38% \u00B7 muted or wrong mic?", orange},
        {State::processing(), "Transcribing", "", green},
        {State::micError(), "Mic unavailable", "input device busy or off", QColor::fromRgbF(0.86f, 0.28f, 0.25f)},
        {State::stillProcessing(), "Transcribing", "the last dictation is still being transcribed", green},
        {State::failed(s("no answer on port 8178")), "Not transcribed", "no answer on port 8178 · recording kept",
         QColor::fromRgbF(0.86f, 0.28f, 0.25f)},
    };
    for (const Case& c : cases) {
        const HUDPill pill = HUDPill::forState(c.state);
        EXPECT_EQ(pill.text, s(c.title));
        EXPECT_EQ(pill.hint, s(c.hint));
        EXPECT_EQ(pill.barColor, c.bar) << c.title;
    }
    EXPECT_EQ(State::nothingHeard(s("a"), 0.2f), State::nothingHeard(s("a"), 0.2f));
    EXPECT_FALSE(State::nothingHeard(s("a"), 0.2f) == State::nothingHeard(s("a"), 0.3f));
    EXPECT_FALSE(State::listening(s("a")) == State::listening());
    EXPECT_FALSE(State::processing() == State::stillProcessing());
    EXPECT_FALSE(State::failed(s("a")) == State::failed(s("b")));
}

TEST(DictationHUD, PanelTakesNoFocusAndSitsBottomCentre) {
    QWidget front;
    front.setWindowTitle(s("front"));
    front.show();
    front.activateWindow();
    DictationHUD hud;
    EXPECT_FALSE(hud.current());
    hud.show(State::processing());
    QWidget* panel = hud.panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(panel->width(), DictationHUD::minimumWidth);
    EXPECT_EQ(panel->height(), DictationHUD::height);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE(std::abs(panel->geometry().center().x() - screen.center().x()), 1);
    EXPECT_EQ(screen.bottom() + 1 - panel->geometry().bottom() - 1, DictationHUD::bottomOffset);

    hud.show(State::listening(s("A very long microphone name from a conference room speaker bar")));
    EXPECT_EQ(hud.panel(), panel) << "later shows replace the content in place";
    EXPECT_GT(panel->width(), DictationHUD::minimumWidth);
    EXPECT_LE(std::abs(panel->geometry().center().x() - screen.center().x()), 1);
    EXPECT_EQ(*hud.current(), State::listening(s("A very long microphone name from a conference room speaker bar")));

    hud.dismiss();
    EXPECT_FALSE(hud.current());
    EXPECT_FALSE(hud.panel());
    hud.show(State::processing());
    EXPECT_TRUE(hud.panel()) << "a show after a dismissal makes a new panel";
}

TEST(DictationHUD, PreviewArgumentsAndPicture) {
    const QStringList base{s("quillory")};
    EXPECT_EQ(previewState(base + QStringList{s("-showHUD"), s("listening")}), State::listening(s("Wireless Headset")));
    EXPECT_EQ(previewState(base + QStringList{s("-showHUD"), s("nothingHeard"), s("/tmp/x.png")}),
              State::nothingHeard(s("Wireless Headset"), 0));
    EXPECT_FALSE(previewState(base + QStringList{s("-showHUD"), s("Listening")}));
    EXPECT_FALSE(previewState(base + QStringList{s("-showHUD")}));
    EXPECT_EQ(previewPicturePath(base + QStringList{s("-showHUD"), s("micError"), s("/tmp/x.png")}), s("/tmp/x.png"));
    EXPECT_FALSE(previewPicturePath(base + QStringList{s("-showHUD"), s("micError"), s("-NSFoo")}));

    QTemporaryDir dir;
    DictationHUD hud;
    EXPECT_FALSE(writePanelPicture(hud, dir.filePath(s("none.png"))));
    hud.show(State::nothingHeard(s("Wireless Headset"), 0));
    const QString path = dir.filePath(s("hud.png"));
    ASSERT_TRUE(writePanelPicture(hud, path));
    const QImage image(path);
    EXPECT_EQ(image.width(), hud.panel()->width());
    EXPECT_FALSE(writePanelPicture(hud, dir.filePath(s("missing/folder/hud.png"))));
    // Pictures to look at: QUILLORY_SHOTS=<folder>.
    if (const QString shots = qEnvironmentVariable("QUILLORY_SHOTS"); !shots.isEmpty()) {
        const std::pair<const char*, State> states[] = {
            {"listening", State::listening()}, {"listening-via", State::listening(s("Built-in Mic"))},
            {"processing", State::processing()}, {"micError", State::micError()},
            {"nothingHeard", State::nothingHeard(s("Wireless Headset"), 0.126f)},
            {"stillProcessing", State::stillProcessing()},
            {"failed", State::failed(s("no answer on port 8178"))}};
        for (const auto& [name, state] : states) {
            hud.show(state);
            writePanelPicture(hud, shots + s("/hud-") + s(name) + s(".png"));
        }
    }
}

}  // namespace
