#include "X11Clipboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <mutex>
#include <vector>

struct X11Clipboard::Connection {
    Display* display = nullptr;
    Atom clipboard = 0;
    int fixesEvent = 0;
    std::mutex mutex;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

X11Clipboard::X11Clipboard() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(nullptr);
    if (!x->display) return;
    int fixesError = 0, event = 0, error = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(x->display, &x->fixesEvent, &fixesError) ||
        !XTestQueryExtension(x->display, &event, &error, &major, &minor))
        return;
    x->clipboard = XInternAtom(x->display, "CLIPBOARD", False);
    XFixesSelectSelectionInput(x->display, DefaultRootWindow(x->display), x->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(x->display, False);
    m_x = std::move(x);
}

X11Clipboard::~X11Clipboard() = default;

X11Clipboard& X11Clipboard::shared() {
    // Never closed: at exit the X server may already be gone, and Xlib ends
    // the process on a broken connection.
    static X11Clipboard* clipboard = new X11Clipboard;
    return *clipboard;
}

bool X11Clipboard::isUsable() const { return m_x != nullptr; }

uint64_t X11Clipboard::changeCount() {
    if (!m_x) return 0;
    std::lock_guard lock(m_x->mutex);
    Display* d = m_x->display;
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == m_x->fixesEvent + XFixesSelectionNotify) ++m_count;
    }
    return m_count;
}

bool X11Clipboard::sendPasteKeys() {
    if (!m_x) return false;
    std::lock_guard lock(m_x->mutex);
    Display* d = m_x->display;
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    if (!v || !control) return false;
    // Modifier keys held now (the repaste key is still down when it acts).
    char keys[32];
    XQueryKeymap(d, keys);
    std::vector<KeyCode> held;
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    for (int i = 0; modifiers && i < 8 * modifiers->max_keypermod; ++i) {
        const KeyCode code = modifiers->modifiermap[i];
        if (code && (keys[code / 8] & (1 << (code % 8)))) held.push_back(code);
    }
    if (modifiers) XFreeModifiermap(modifiers);
    for (const KeyCode code : held) XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    for (const KeyCode code : held) XTestFakeKeyEvent(d, code, True, CurrentTime);
    XSync(d, False);
    return true;
}
