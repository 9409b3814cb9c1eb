#include "DictationHotkey.h"

#include "Log.h"

#include <QPointer>

DictationHotkey::DictationHotkey(QObject* parent) : QObject(parent), m_tap(new X11KeyTap(this)) {}

DictationHotkey::~DictationHotkey() = default;

bool DictationHotkey::accessibilityGranted(bool) { return !X11KeyTap::unavailableReason().has_value(); }

std::vector<X11KeyTap::Grab> DictationHotkey::grabs() {
    using T = X11KeyTap;
    std::vector<T::Grab> list;
    // Modifiers the hold combinations do not look at: each is grabbed with
    // and without them, never with Super (Super added lets the keys through).
    for (const uint64_t extra : {uint64_t(0), T::flagShift, T::flagOption, T::flagShift | T::flagOption})
        list.push_back({T::keySpace, T::flagControl | extra});
    for (const uint64_t extra : {uint64_t(0), T::flagShift}) {
        list.push_back({T::keyGrave, T::flagControl | extra});
        list.push_back({T::keyGrave, T::flagControl | T::flagOption | extra});
        list.push_back({T::keyD, T::flagControl | T::flagOption | extra});
    }
    list.push_back({T::keyV, T::flagCommand | T::flagShift});
    return list;
}

bool DictationHotkey::start() {
    stop();
    QString reason;
    const bool armed = m_tap->start(
        grabs(), [this](Type type, int64_t code, uint64_t flags, bool repeat) { handle(type, code, flags, repeat); },
        &reason);
    if (!armed) Log::line(QStringLiteral("event tap unavailable (%1)").arg(reason));
    return armed;
}

void DictationHotkey::stop() {
    m_tap->stop();
    m_fnHeld = m_comboHeld = m_comboNeedsAlt = false;
}

void DictationHotkey::setFnHeld(bool held) {
    m_fnHeld = held;
    m_tap->setLatchGrabbed(held);
}

void DictationHotkey::emitGesture(std::function<void()> DictationHotkey::*callback) {
    QMetaObject::invokeMethod(
        this, [this, callback] {
            if (this->*callback) (this->*callback)();
        },
        Qt::QueuedConnection);
}

bool DictationHotkey::handle(Type type, int64_t code, uint64_t flags, bool) {
    using T = X11KeyTap;
    const bool control = flags & T::flagControl, option = flags & T::flagOption, command = flags & T::flagCommand,
               shift = flags & T::flagShift, fn = flags & T::flagFn;
    switch (type) {
    case Type::KeyDown: {
        if (code == T::keySpace && fn && m_fnHeld) {
            emitGesture(&DictationHotkey::onLatch);
            return true;
        }
        if (code == T::keyV && command && shift && !control && !option) {
            emitGesture(&DictationHotkey::onPasteLast);
            return true;
        }
        if (code == T::keyGrave && control && option && !command) {
            emitGesture(&DictationHotkey::onToggle);
            return true;
        }
        bool needsAlt = false;
        bool hold = false;
        if (code == T::keySpace && control && !command) {
            hold = true;
        } else if (code == T::keyGrave && control && !option && !command) {
            hold = true;
        } else if (code == T::keyD && control && option && !command) {
            hold = true;
            needsAlt = true;
        }
        if (!hold) return false;
        if (m_comboHeld) return true;  // auto-repeat
        m_comboHeld = true;
        m_comboNeedsAlt = needsAlt;
        emitGesture(&DictationHotkey::onHoldStart);
        return true;
    }
    case Type::KeyUp:
        if ((code == T::keySpace || code == T::keyD || code == T::keyGrave) && m_comboHeld) {
            m_comboHeld = false;
            emitGesture(&DictationHotkey::onHoldEnd);
            return true;
        }
        return false;
    case Type::FlagsChanged:
        if (!m_fnHeld && fn && code == T::keyFn) {
            setFnHeld(true);
            emitGesture(&DictationHotkey::onHoldStart);
        } else if (m_fnHeld && !fn) {
            setFnHeld(false);
            emitGesture(&DictationHotkey::onHoldEnd);
        }
        if (m_comboHeld && !(control && (!m_comboNeedsAlt || option))) {
            m_comboHeld = false;
            emitGesture(&DictationHotkey::onHoldEnd);
        }
        return false;
    }
    return false;
}

#include "moc_DictationHotkey.cpp"
