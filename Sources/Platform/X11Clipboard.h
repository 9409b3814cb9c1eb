#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The X11 side of pasting at the caret: a change count of the CLIPBOARD
// selection (one more each time any client takes it, through XFixes) and a
// synthetic Control+V through XTest.
class X11Clipboard {
public:
    X11Clipboard();
    ~X11Clipboard();
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    // The process's one connection; unusable (changeCount 0, no keys) when
    // there is no X display.
    static X11Clipboard& shared();
    bool isUsable() const;

    // Owner changes seen so far; the round trip first makes sure every change
    // the server made before this call is counted.
    uint64_t changeCount();

    // Control+V on the key that types "v": modifiers held now are released
    // before it and pressed again after it. False when keys cannot be sent.
    bool sendPasteKeys();

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    uint64_t m_count = 0;
};
