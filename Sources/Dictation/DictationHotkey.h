#pragma once

#include "X11KeyTap.h"

#include <QObject>

#include <functional>
#include <vector>

// The global keys of dictation. It reads every key event from the key tap,
// recognises the dictation keys, swallows the ones that act and reports five
// gestures, each as a queued call on the GUI thread in the order of the keys:
//   hold      fn held; Control+Space; Control+`; Control+Alt+D
//   latch     Space while fn is held (hands-free)
//   toggle    Control+Alt+`
//   repaste   Super+Shift+V
class DictationHotkey : public QObject {
    Q_OBJECT
public:
    using Type = X11KeyTap::EventType;

    explicit DictationHotkey(QObject* parent = nullptr);
    ~DictationHotkey() override;

    std::function<void()> onHoldStart, onHoldEnd, onToggle, onLatch, onPasteLast;

    // Whether this session lets us read and type global keys (an X11 display
    // with XTest and XInput 2). Nothing to ask the owner for: `prompt` is kept
    // for callers that would ask.
    static bool accessibilityGranted(bool prompt);

    // Arms the keys; false (and a log line with the reason) when they cannot
    // be armed here.
    bool start();
    void stop();

    // One key event; true when it is swallowed.
    bool handle(Type type, int64_t keyCode, uint64_t flags, bool repeat = false);

    // A hold (fn or a combination) is down now: keys typed meanwhile would
    // reach this program's grab, not the front application.
    bool holdKeysDown() const { return m_fnHeld || m_comboHeld; }

    // The combinations that are swallowed whenever pressed.
    static std::vector<X11KeyTap::Grab> grabs();

private:
    void emitGesture(std::function<void()> DictationHotkey::*callback);
    void setFnHeld(bool held);

    X11KeyTap* m_tap;
    bool m_fnHeld = false;
    bool m_comboHeld = false;
    bool m_comboNeedsAlt = false;
};
