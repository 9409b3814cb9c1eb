#include "X11KeyTap.h"

#include <QSocketNotifier>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <map>

namespace {
// The header's evdev helper is undefined at its end: the value of XF86XK_Fn.
constexpr KeySym keyTapFnKeysym = 0x10081000 + 0x1D0;
// Xlib reports a refused grab (another client holds the combination) through
// its error handler; while we grab, errors are counted instead of ending us.
int g_keyTapErrors = 0;
int countKeyTapError(Display*, XErrorEvent*) {
    ++g_keyTapErrors;
    return 0;
}
}  // namespace

struct X11KeyTap::Connection {
    Display* display = nullptr;
    int xiOpcode = 0;
    // X key code → our code, for the keys the hot key names.
    std::map<int, int64_t> keyCodes;
    // X key code → the flag its key holds (modifier keys and fn).
    std::map<int, uint64_t> modifierKeys;
    std::map<int, bool> down;  // modifier keys held now
    struct Seen {
        Time time = 0;
        int code = 0;
        bool press = false;
        bool operator==(const Seen&) const = default;
    };
    std::array<Seen, 16> recent{};
    size_t next = 0;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
    uint64_t flags() const {
        uint64_t f = 0;
        for (const auto& [code, held] : down)
            if (held) f |= modifierKeys.at(code);
        return f;
    }
    int xKey(int64_t ours) const {
        for (const auto& [x, code] : keyCodes)
            if (code == ours) return x;
        return 0;
    }
};

X11KeyTap::X11KeyTap(QObject* parent) : QObject(parent) {}

X11KeyTap::~X11KeyTap() { stop(); }

std::optional<QString> X11KeyTap::unavailableReason() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return QStringLiteral("this is a Wayland session; global keys need X11");
        return QStringLiteral("no X display");
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return QStringLiteral("cannot open the X display");
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    std::optional<QString> reason;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        reason = QStringLiteral("the X server lacks XTest");
    } else if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        reason = QStringLiteral("the X server lacks XInput 2");
    } else {
        int xiMajor = 2, xiMinor = 2;
        if (XIQueryVersion(display, &xiMajor, &xiMinor) != Success) reason = QStringLiteral("the X server lacks XInput 2.2");
    }
    XCloseDisplay(display);
    return reason;
}

bool X11KeyTap::isRunning() const { return m_x != nullptr; }

bool X11KeyTap::start(const std::vector<Grab>& grabs, Handler handler, QString* reason) {
    stop();
    if (const auto why = unavailableReason()) {
        if (reason) *reason = *why;
        return false;
    }
    auto x = std::make_unique<Connection>();
    x->display = XOpenDisplay(nullptr);
    int event = 0, error = 0;
    if (!x->display || !XQueryExtension(x->display, "XInputExtension", &x->xiOpcode, &event, &error)) {
        if (reason) *reason = QStringLiteral("cannot open the X display");
        return false;
    }
    int xiMajor = 2, xiMinor = 2;
    XIQueryVersion(x->display, &xiMajor, &xiMinor);
    // Held keys repeat as presses only: a repeat never looks like a release.
    XkbSetDetectableAutoRepeat(x->display, True, nullptr);
    m_x = std::move(x);
    m_grabs = grabs;
    m_handler = std::move(handler);
    resolveKeys();

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(m_x->display, DefaultRootWindow(m_x->display), &mask, 1);
    XSelectInput(m_x->display, DefaultRootWindow(m_x->display), 0);
    installGrabs(true);
    XFlush(m_x->display);

    m_notifier = new QSocketNotifier(ConnectionNumber(m_x->display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyTap::readEvents);
    return true;
}

void X11KeyTap::stop() {
    delete m_notifier;
    m_notifier = nullptr;
    if (m_x) {
        installGrabs(false);
        XFlush(m_x->display);
    }
    m_x.reset();
    m_latchGrabbed = false;
}

void X11KeyTap::resolveKeys() {
    Display* d = m_x->display;
    m_x->keyCodes.clear();
    m_x->modifierKeys.clear();
    const std::pair<KeySym, int64_t> keys[] = {{XK_space, keySpace}, {XK_v, keyV}, {XK_d, keyD}, {XK_grave, keyGrave}};
    for (const auto& [sym, ours] : keys)
        if (const int code = XKeysymToKeycode(d, sym)) m_x->keyCodes[code] = ours;
    const std::pair<KeySym, uint64_t> modifiers[] = {
        {XK_Control_L, flagControl}, {XK_Control_R, flagControl}, {XK_Shift_L, flagShift}, {XK_Shift_R, flagShift},
        {XK_Alt_L, flagOption},      {XK_Alt_R, flagOption},      {XK_Super_L, flagCommand}, {XK_Super_R, flagCommand},
        {keyTapFnKeysym, flagFn}};
    for (const auto& [sym, flag] : modifiers)
        if (const int code = XKeysymToKeycode(d, sym)) m_x->modifierKeys[code] = flag;
}

// The X modifier masks of our flags; Caps and Num Lock are added by the caller.
static unsigned keyTapModifierMask(uint64_t flags) {
    unsigned mask = 0;
    if (flags & X11KeyTap::flagControl) mask |= ControlMask;
    if (flags & X11KeyTap::flagShift) mask |= ShiftMask;
    if (flags & X11KeyTap::flagOption) mask |= Mod1Mask;
    if (flags & X11KeyTap::flagCommand) mask |= Mod4Mask;
    return mask;
}

void X11KeyTap::installGrabs(bool install) {
    Display* d = m_x->display;
    Window root = DefaultRootWindow(d);
    XSync(d, False);
    g_keyTapErrors = 0;
    auto* previous = XSetErrorHandler(countKeyTapError);
    static constexpr unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (const Grab& grab : m_grabs) {
        const int code = m_x->xKey(grab.key);
        if (!code) continue;
        for (const unsigned lock : locks) {
            const unsigned mods = keyTapModifierMask(grab.flags) | lock;
            if (install)
                XGrabKey(d, code, mods, root, False, GrabModeAsync, GrabModeAsync);
            else
                XUngrabKey(d, code, mods, root);
        }
    }
    XSync(d, False);
    XSetErrorHandler(previous);
}

void X11KeyTap::setLatchGrabbed(bool grabbed) {
    if (!m_x || grabbed == m_latchGrabbed) return;
    m_latchGrabbed = grabbed;
    const int space = m_x->xKey(keySpace);
    if (!space) return;
    Display* d = m_x->display;
    XSync(d, False);
    auto* previous = XSetErrorHandler(countKeyTapError);
    if (grabbed) {
        XGrabKey(d, space, AnyModifier, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        XSetErrorHandler(previous);
    } else {
        // Dropping the any-modifier grab drops the combinations' grabs of
        // Space too: put them back.
        XUngrabKey(d, space, AnyModifier, DefaultRootWindow(d));
        XSync(d, False);
        XSetErrorHandler(previous);
        installGrabs(true);
    }
    XFlush(d);
}

void X11KeyTap::readEvents() {
    if (!m_x) return;
    Display* d = m_x->display;
    while (m_x && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            installGrabs(false);
            resolveKeys();
            installGrabs(true);
            continue;
        }
        int code = 0;
        bool press = false, repeat = false;
        Time time = 0;
        if (event.type == KeyPress || event.type == KeyRelease) {
            // While one of our grabs is active the server sends no raw events,
            // only these core events to us, the grabbing client.
            code = int(event.xkey.keycode);
            press = event.type == KeyPress;
            time = event.xkey.time;
        } else {
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_x->xiOpcode || !XGetEventData(d, cookie))
                continue;
            const bool rawPress = cookie->evtype == XI_RawKeyPress;
            const bool rawRelease = cookie->evtype == XI_RawKeyRelease;
            if (rawPress || rawRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                code = raw->detail;
                press = rawPress;
                repeat = (raw->flags & XIKeyRepeat) != 0;
                time = raw->time;
            }
            XFreeEventData(d, cookie);
            if (!rawPress && !rawRelease) continue;
        }
        // The press that starts a grab comes both ways: once is enough.
        const Connection::Seen seen{time, code, press};
        if (std::find(m_x->recent.begin(), m_x->recent.end(), seen) != m_x->recent.end()) continue;
        m_x->recent[m_x->next++ % m_x->recent.size()] = seen;
        if (const auto modifier = m_x->modifierKeys.find(code); modifier != m_x->modifierKeys.end()) {
            if (repeat) continue;
            m_x->down[code] = press;
            const int64_t ours = modifier->second == flagFn ? keyFn : 1000 + code;
            if (m_handler) m_handler(EventType::FlagsChanged, ours, m_x->flags(), false);
            continue;
        }
        const auto known = m_x->keyCodes.find(code);
        const int64_t ours = known != m_x->keyCodes.end() ? known->second : 1000 + code;
        if (m_handler) m_handler(press ? EventType::KeyDown : EventType::KeyUp, ours, m_x->flags(), repeat);
    }
}

#include "moc_X11KeyTap.cpp"
