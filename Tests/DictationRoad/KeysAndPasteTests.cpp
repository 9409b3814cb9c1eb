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
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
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

// Every change of the clipboard this process sees, timed when it happens.
// The paster's own writes (the paste and the restore) are told to this
// process while they are made, so the time between them is the paster's
// alone: not when the test looked, nor how long the paste took to read the
// owner's clipboard first.
struct ClipboardLog {
    struct Change {
        Clock::time_point when;
        QString text;
        QStringList formats;
    };
    std::vector<Change> changes;
    QMetaObject::Connection connection;
    ClipboardLog() {
        connection = QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [this] {
            const Clock::time_point when = Clock::now();
            const QMimeData* data = QApplication::clipboard()->mimeData();
            changes.push_back({when, data ? data->text() : QString(), data ? data->formats() : QStringList()});
        });
    }
    ~ClipboardLog() { QObject::disconnect(connection); }
    std::optional<Clock::time_point> firstAfter(Clock::time_point since,
                                                const std::function<bool(const Change&)>& matches) const {
        for (const Change& change : changes)
            if (change.when >= since && matches(change)) return change.when;
        return std::nullopt;
    }
    std::optional<Clock::time_point> firstAfter(Clock::time_point since, const QString& text) const {
        return firstAfter(since, [&](const Change& change) { return change.text == text; });
    }
};

// The restore came within half the set time after it was due: one at twice
// the set time does not pass, whatever the machine's load did to the paste.
void expectRestoredInTime(Clock::time_point pasted, Clock::time_point restored, std::chrono::milliseconds after,
                          const char* what) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(restored - pasted);
    EXPECT_GE(waited, after) << what << ": restored " << waited.count() << " ms after the paste";
    EXPECT_LT(waited, after * 3 / 2) << what << ": restored " << waited.count() << " ms after the paste";
}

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
    const auto start = Clock::now();
    paster.pasteText(s("dictated"));
    ASSERT_TRUE(spinUntil([&] { return target.field.text() == s("dictated"); }));
    ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->text() == owners; }));
    const auto pasted = log.firstAfter(start, s("dictated"));
    ASSERT_TRUE(pasted);
    const auto restored = log.firstAfter(*pasted, owners);
    ASSERT_TRUE(restored);
    expectRestoredInTime(*pasted, *restored, paster.restoreAfter, "one paste");

    // Two pastes within the window restore what preceded both, two seconds
    // after the second.
    target.field.clear();
    const auto chainStart = Clock::now();
    paster.pasteText(s("one "));
    spinFor(500);
    paster.pasteText(s("two"));
    ASSERT_TRUE(spinUntil([&] { return target.field.text() == s("one two"); }));
    ASSERT_TRUE(spinUntil([&] { return QApplication::clipboard()->text() == owners; }));
    const auto first = log.firstAfter(chainStart, s("one "));
    ASSERT_TRUE(first);
    const auto second = log.firstAfter(*first, s("two"));
    ASSERT_TRUE(second);
    ASSERT_LT(*second - *first, paster.restoreAfter) << "the machine stalled between the pastes";
    const auto chainRestored = log.firstAfter(*second, owners);
    ASSERT_TRUE(chainRestored);
    expectRestoredInTime(*second, *chainRestored, paster.restoreAfter,
                         "the second paste's window runs from the second paste");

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
    paster.restoreAfter = std::chrono::milliseconds(1000);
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
    ClipboardLog log;
    for (const Case& c : cases) {
        target.field.clear();
        ownClipboardElsewhere(c.bytes, s(c.type), dir);
        paster.snapshotNow();  // the dictation's start
        const auto start = Clock::now();
        paster.pasteText(s("over it"));
        ASSERT_TRUE(spinUntil([&] { return target.field.text() == s("over it"); })) << c.type;
        EXPECT_TRUE(spinUntil([&] { return clipboardElsewhere(s(c.type)) == c.bytes; })) << c.type;
        const auto pasted = log.firstAfter(start, s("over it"));
        ASSERT_TRUE(pasted) << c.type;
        const auto restored =
            log.firstAfter(*pasted, [&](const ClipboardLog::Change& change) { return change.formats.contains(s(c.type)); });
        ASSERT_TRUE(restored) << c.type;
        expectRestoredInTime(*pasted, *restored, paster.restoreAfter, c.type);
    }
    paster.restoreAfter = std::chrono::milliseconds(2000);
}

}  // namespace
