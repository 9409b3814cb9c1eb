// The hot key and the paste on a real X server: keys typed through XTest,
// a focused text field as the front application, xclip as another program
// that owns the clipboard.
#include "CaretPaster.h"
#include "DictationHotkey.h"
#include "TextLiterals.h"
#include "XKeys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The front application: a focused text field.
struct Target {
    QLineEdit field;
    Target() {
        field.setWindowTitle(s("paste target"));
        field.resize(400, 40);
        field.show();
        field.activateWindow();
        field.setFocus();
        EXPECT_TRUE(spinUntil([&] { return field.hasFocus() && QApplication::focusWidget() == &field; }));
        spinFor(100);
    }
};

// The clipboard's bytes of `type`, as another program reads them.
QByteArray clipboardElsewhere(const QString& type) {
    QProcess xclip;
    xclip.start(s("xclip"), {s("-selection"), s("clipboard"), s("-t"), type, s("-o")});
    EXPECT_TRUE(spinUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    return xclip.readAllStandardOutput();
}

using Clock = std::chrono::steady_clock;

// Every change of the clipboard this process sees, timed when it happens:
// what the test checks is when the restore ran, not when the test looked.
struct ClipboardLog {
    std::vector<std::pair<Clock::time_point, QString>> changes;
    QMetaObject::Connection connection;
    ClipboardLog() {
        connection = QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [this] {
            changes.emplace_back(Clock::now(), QApplication::clipboard()->text());
        });
    }
    ~ClipboardLog() { QObject::disconnect(connection); }
    std::optional<Clock::time_point> firstAfter(Clock::time_point since, const QString& text) const {
        for (const auto& [when, now] : changes)
            if (when >= since && now == text) return when;
        return std::nullopt;
    }
};

// Puts `bytes` of `type` on the clipboard from another program.
void ownClipboardElsewhere(const QByteArray& bytes, const QString& type, const QTemporaryDir& dir) {
    const QString file = dir.filePath(s("clip.bin"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QProcess xclip;
    xclip.setStandardInputFile(file);
    xclip.start(s("xclip"), {s("-selection"), s("clipboard"), s("-t"), type, s("-i")});
    ASSERT_TRUE(xclip.waitForStarted());
    // xclip leaves a child that serves the selection; the one we started ends.
    ASSERT_TRUE(spinUntil([&] { return xclip.state() == QProcess::NotRunning; }));
    // The child takes the selection only once it runs, which on a busy
    // machine can be well after its parent ended.
    ASSERT_TRUE(spinUntil([&] { return clipboardElsewhere(type) == bytes; }, 20000)) << "xclip never took the clipboard";
}

TEST(DictationKeysOnX, KeySequencesReachTheTargetOrNot) {
    Target target;
    DictationHotkey hotkey;
    QString gestures;
    hotkey.onHoldStart = [&] { gestures += QLatin1Char('S'); };
    hotkey.onHoldEnd = [&] { gestures += QLatin1Char('E'); };
    hotkey.onLatch = [&] { gestures += QLatin1Char('L'); };
    hotkey.onToggle = [&] { gestures += QLatin1Char('T'); };
    hotkey.onPasteLast = [&] { gestures += QLatin1Char('P'); };
    ASSERT_TRUE(hotkey.start());
    XKeys keys;
    struct Case {
        const char* what;
        std::vector<std::pair<char, const char*>> keys;  // '+' down, '-' up, '.' tap, 'h' hold 1.2 s (auto-repeat)
        const char* gestures;
        const char* typed;
    };
    const Case cases[] = {
        {"plain typing", {{'.', "a"}, {'.', "space"}, {'.', "b"}}, "", "a b"},
        {"Control+Space held with auto-repeat",
         {{'+', "ctrl"}, {'+', "space"}, {'h', ""}, {'-', "space"}, {'-', "ctrl"}, {'.', "a"}}, "SE", "a"},
        {"Control released first",
         {{'+', "ctrl"}, {'+', "space"}, {'-', "ctrl"}, {'-', "space"}, {'.', "a"}}, "SE", "a"},
        {"fn alone, then fn with the latch Space",
         {{'+', "fn"}, {'-', "fn"}, {'+', "fn"}, {'.', "space"}, {'-', "fn"}, {'.', "space"}}, "SESLE", " "},
        {"Control+Alt+D, Alt released first",
         {{'+', "ctrl"}, {'+', "alt"}, {'+', "d"}, {'-', "alt"}, {'-', "d"}, {'-', "ctrl"}}, "SE", ""},
        {"Control+` holds, Control+Alt+` toggles",
         {{'+', "ctrl"}, {'.', "grave"}, {'+', "alt"}, {'.', "grave"}, {'-', "alt"}, {'-', "ctrl"}}, "SET", ""},
        {"Super+Shift+V repastes", {{'+', "super"}, {'+', "shift"}, {'.', "v"}, {'-', "shift"}, {'-', "super"}}, "P", ""},
        {"Caps Lock on: Control+Space still acts",
         {{'.', "Caps_Lock"}, {'+', "ctrl"}, {'.', "space"}, {'-', "ctrl"}, {'.', "Caps_Lock"}}, "SE", ""},
        {"Super added lets the key through", {{'+', "super"}, {'+', "ctrl"}, {'.', "space"}, {'-', "ctrl"}, {'-', "super"}},
         "", ""},
    };
    for (const Case& c : cases) {
        gestures.clear();
        target.field.clear();
        for (const auto& [op, key] : c.keys) {
            if (op == '+') keys.down(s(key));
            if (op == '-') keys.up(s(key));
            if (op == '.') keys.tap(s(key));
            if (op == 'h') keys.hold(1200);
        }
        spinFor(150);
        EXPECT_EQ(gestures, s(c.gestures)) << c.what;
        EXPECT_EQ(target.field.text(), s(c.typed)) << c.what;
    }
}

TEST(DictationPasteOnX, TextLandsAndTheClipboardComesBack) {
    Target target;
    QTemporaryDir dir;
    CaretPaster& paster = CaretPaster::shared();
    ClipboardLog log;
    const QString owners = s("owner's words");
    ownClipboardElsewhere(owners.toUtf8(), s("UTF8_STRING"), dir);
    const auto pasted = Clock::now();
    paster.pasteText(s("dictated"));
    ASSERT_TRUE(spinUntil([&] { return target.field.text() == s("dictated"); }));
    ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->text() == owners; }));
    const auto restored = log.firstAfter(pasted, owners);
    ASSERT_TRUE(restored);
    EXPECT_GE(*restored - pasted, paster.restoreAfter) << "restored before two seconds";

    // Two pastes within the window restore what preceded both, two seconds
    // after the second.
    target.field.clear();
    const auto first = Clock::now();
    paster.pasteText(s("one "));
    spinFor(500);
    const auto second = Clock::now();
    ASSERT_LT(second - first, paster.restoreAfter) << "the machine stalled between the pastes";
    paster.pasteText(s("two"));
    ASSERT_TRUE(spinUntil([&] { return target.field.text() == s("one two"); }));
    ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->text() == owners; }));
    const auto chainRestored = log.firstAfter(first, owners);
    ASSERT_TRUE(chainRestored);
    EXPECT_GE(*chainRestored - second, paster.restoreAfter) << "the second paste's window runs from the second paste";

    // A copy made within the two seconds stays.
    const auto third = Clock::now();
    paster.pasteText(s("three"));
    spinFor(300);
    ownClipboardElsewhere("copied meanwhile", s("UTF8_STRING"), dir);
    ASSERT_LT(Clock::now() - third, paster.restoreAfter) << "the copy came after the window";
    spinFor(2500);
    EXPECT_EQ(clipboardElsewhere(s("UTF8_STRING")), QByteArray("copied meanwhile"));
}

TEST(DictationPasteOnX, ImageAndHtmlComeBackByteForByte) {
    Target target;
    QTemporaryDir dir;
    CaretPaster& paster = CaretPaster::shared();
    paster.restoreAfter = std::chrono::milliseconds(500);
    struct Case {
        QByteArray bytes;
        const char* type;
    };
    QImage image(17, 9, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 128));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const Case cases[] = {{png, "image/png"}, {QByteArray("<p>caf\xc3\xa9 <b>bold</b></p>"), "text/html"}};
    for (const Case& c : cases) {
        target.field.clear();
        ownClipboardElsewhere(c.bytes, s(c.type), dir);
        paster.snapshotNow();  // the dictation's start
        paster.pasteText(s("over it"));
        ASSERT_TRUE(spinUntil([&] { return target.field.text() == s("over it"); })) << c.type;
        EXPECT_TRUE(spinUntil([&] { return clipboardElsewhere(s(c.type)) == c.bytes; })) << c.type;
    }
    paster.restoreAfter = std::chrono::milliseconds(2000);
}

}  // namespace
