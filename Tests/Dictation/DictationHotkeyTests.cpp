#include "DictationHotkey.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

using T = X11KeyTap;
using Type = DictationHotkey::Type;

struct Key {
    Type type;
    int64_t code;
    uint64_t flags;
    bool swallowed;
};

// Gestures as letters: S hold start, E hold end, L latch, T toggle, P repaste.
QString run(const std::vector<Key>& keys, QString* swallowFaults) {
    DictationHotkey hotkey;
    QString gestures;
    hotkey.onHoldStart = [&] { gestures += QLatin1Char('S'); };
    hotkey.onHoldEnd = [&] { gestures += QLatin1Char('E'); };
    hotkey.onLatch = [&] { gestures += QLatin1Char('L'); };
    hotkey.onToggle = [&] { gestures += QLatin1Char('T'); };
    hotkey.onPasteLast = [&] { gestures += QLatin1Char('P'); };
    for (size_t i = 0; i < keys.size(); ++i) {
        if (hotkey.handle(keys[i].type, keys[i].code, keys[i].flags) != keys[i].swallowed)
            *swallowFaults += QString::number(i) + QLatin1Char(' ');
    }
    QCoreApplication::processEvents();
    return gestures;
}

TEST(DictationHotkey, KeySequences) {
    const uint64_t C = T::flagControl, A = T::flagOption, M = T::flagCommand, Sh = T::flagShift, F = T::flagFn;
    const int64_t ctrl = 1037, alt = 1064, super = 1133, shift = 1050;
    const Type D = Type::KeyDown, U = Type::KeyUp, G = Type::FlagsChanged;
    struct Case {
        const char* what;
        std::vector<Key> keys;
        const char* gestures;
    };
    const Case cases[] = {
        {"fn alone", {{G, T::keyFn, F, false}, {G, T::keyFn, 0, false}}, "SE"},
        {"fn held, Space latches; Space up passes",
         {{G, T::keyFn, F, false}, {D, T::keySpace, F, true}, {U, T::keySpace, F, false}, {G, T::keyFn, 0, false}},
         "SLE"},
        {"Space with fn flag but no fn hold", {{D, T::keySpace, F, false}}, ""},
        {"Control+Space with auto-repeat",
         {{G, ctrl, C, false}, {D, T::keySpace, C, true}, {D, T::keySpace, C, true}, {D, T::keySpace, C, true},
          {U, T::keySpace, C, true}, {G, ctrl, 0, false}},
         "SE"},
        {"Control released first; the later Space up passes",
         {{G, ctrl, C, false}, {D, T::keySpace, C, true}, {G, ctrl, 0, false}, {U, T::keySpace, 0, false}}, "SE"},
        {"Control+Alt+D, Alt released first",
         {{G, ctrl, C, false}, {G, alt, C | A, false}, {D, T::keyD, C | A, true}, {G, alt, C, false},
          {U, T::keyD, C, false}},
         "SE"},
        {"Control+Shift+Space is a hold too", {{D, T::keySpace, C | Sh, true}, {U, T::keySpace, C | Sh, true}}, "SE"},
        {"Control+` holds; Control+Alt+` toggles",
         {{D, T::keyGrave, C, true}, {U, T::keyGrave, C, true}, {D, T::keyGrave, C | A, true},
          {U, T::keyGrave, C | A, false}},
         "SET"},
        {"Super+Shift+V repastes; Super+V and Control+Super+Shift+V pass",
         {{D, T::keyV, M | Sh, true}, {D, T::keyV, M, false}, {D, T::keyV, M | Sh | C, false}}, "P"},
        {"Super added to a hold or toggle passes",
         {{D, T::keySpace, C | M, false}, {D, T::keyGrave, C | M, false}, {D, T::keyGrave, C | A | M, false},
          {D, T::keyD, C | A | M, false}, {G, super, C | A, false}},
         ""},
        {"Control+D without Alt passes", {{D, T::keyD, C, false}}, ""},
        {"plain typing passes", {{D, T::keySpace, 0, false}, {D, 1038, 0, false}, {U, T::keySpace, 0, false}}, ""},
        {"shift changes nothing during a hold",
         {{D, T::keySpace, C, true}, {G, shift, C | Sh, false}, {U, T::keySpace, C | Sh, true}}, "SE"},
    };
    for (const Case& c : cases) {
        QString faults;
        EXPECT_EQ(run(c.keys, &faults), s(c.gestures)) << c.what;
        EXPECT_TRUE(faults.isEmpty()) << c.what << ": wrong swallow decision at key " << faults.toStdString();
    }
}

TEST(DictationHotkey, GrabsAreExactlyTheSwallowedSet) {
    // Every grabbed combination is swallowed by the key logic, so a grab never
    // eats a key the logic would let through.
    for (const X11KeyTap::Grab& grab : DictationHotkey::grabs()) {
        DictationHotkey hotkey;
        EXPECT_TRUE(hotkey.handle(Type::KeyDown, grab.key, grab.flags)) << grab.key << " " << grab.flags;
        EXPECT_FALSE(grab.flags & T::flagCommand && grab.key != T::keyV);
    }
}

TEST(DictationHotkey, WithoutADisplayItSaysWhy) {
    const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(X11KeyTap::unavailableReason(), s("this is a Wayland session; global keys need X11"));
    DictationHotkey hotkey;
    EXPECT_FALSE(hotkey.start());
    EXPECT_FALSE(DictationHotkey::accessibilityGranted(false));
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(X11KeyTap::unavailableReason(), s("no X display"));
    if (!display.isEmpty()) qputenv("DISPLAY", display);
    if (!wayland.isEmpty()) qputenv("WAYLAND_DISPLAY", wayland);
}

}  // namespace
