#include "XKeys.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>

struct XKeys::Connection {
    Display* display = nullptr;
    KeyCode fn = 0;
};

XKeys::XKeys() : m_x(std::make_unique<Connection>()) {
    m_x->display = XOpenDisplay(nullptr);
    if (!m_x->display) throw std::runtime_error("no X display for the test's keys");
}

XKeys::~XKeys() { XCloseDisplay(m_x->display); }

static KeySym xKeysSym(const QString& key) {
    if (key == QLatin1String("ctrl")) return XK_Control_L;
    if (key == QLatin1String("alt")) return XK_Alt_L;
    if (key == QLatin1String("shift")) return XK_Shift_L;
    if (key == QLatin1String("super")) return XK_Super_L;
    if (key == QLatin1String("space")) return XK_space;
    if (key == QLatin1String("grave")) return XK_grave;
    if (key == QLatin1String("escape")) return XK_Escape;
    return XStringToKeysym(key.toLatin1().constData());
}

static KeyCode xKeysCode(Display* d, KeyCode& fn, const QString& key) {
    if (key == QLatin1String("fn")) {
        if (!fn) {
            // A spare key code with no symbol, given XF86Fn.
            int low = 0, high = 0;
            XDisplayKeycodes(d, &low, &high);
            for (int code = high; code >= low && !fn; --code) {
                int per = 0;
                KeySym* syms = XGetKeyboardMapping(d, KeyCode(code), 1, &per);
                bool empty = true;
                for (int i = 0; i < per; ++i)
                    if (syms[i] != NoSymbol) empty = false;
                XFree(syms);
                if (!empty) continue;
                KeySym sym = 0x10081000 + 0x1D0;  // XF86XK_Fn
                XChangeKeyboardMapping(d, code, 1, &sym, 1);
                XSync(d, False);
                fn = KeyCode(code);
            }
        }
        return fn;
    }
    return XKeysymToKeycode(d, xKeysSym(key));
}

void XKeys::down(const QString& key) {
    XTestFakeKeyEvent(m_x->display, xKeysCode(m_x->display, m_x->fn, key), True, CurrentTime);
    XSync(m_x->display, False);
    spinFor(30);
}

void XKeys::up(const QString& key) {
    XTestFakeKeyEvent(m_x->display, xKeysCode(m_x->display, m_x->fn, key), False, CurrentTime);
    XSync(m_x->display, False);
    spinFor(30);
}

void XKeys::tap(const QString& key) {
    down(key);
    up(key);
}

void XKeys::hold(int ms) { spinFor(ms); }

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void spinFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}
