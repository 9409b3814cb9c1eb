#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QSocketNotifier;

// Global keys on X11: its own display connection read on the GUI thread.
// XInput 2 raw key events report every key of every application (with the
// modifier state the tap keeps itself); passive key grabs swallow exactly the
// combinations the owner asks for, so the focused application never sees
// them. Keys are reported in a layout-free form: the codes below for the keys
// that matter, 1000 + the X key code for any other.
class X11KeyTap : public QObject {
    Q_OBJECT
public:
    enum class EventType { KeyDown, KeyUp, FlagsChanged };
    // Key codes and modifier flags in the form the hot key reads.
    static constexpr int64_t keySpace = 49, keyV = 9, keyD = 2, keyGrave = 50, keyFn = 63;
    static constexpr uint64_t flagFn = 0x800000, flagCommand = 0x100000, flagShift = 0x20000,
                              flagControl = 0x40000, flagOption = 0x80000;

    // A key that is grabbed whenever its modifiers (flags above, Command
    // standing for Super, Option for Alt) are held; Caps and Num Lock may be
    // on too.
    struct Grab {
        int64_t key = 0;
        uint64_t flags = 0;
    };

    using Handler = std::function<void(EventType type, int64_t keyCode, uint64_t flags, bool repeat)>;

    explicit X11KeyTap(QObject* parent = nullptr);
    ~X11KeyTap() override;

    // Opens the connection, checks XTest and XInput 2, selects raw key events
    // and installs the grabs. False with `reason` set when global keys cannot
    // work here.
    bool start(const std::vector<Grab>& grabs, Handler handler, QString* reason);
    void stop();
    bool isRunning() const;

    // Space is grabbed with any modifiers only while fn is held.
    void setLatchGrabbed(bool grabbed);

    // Why global keys cannot work in this session, or none when they can.
    static std::optional<QString> unavailableReason();

private:
    struct Connection;
    void readEvents();
    void installGrabs(bool install);
    void resolveKeys();

    std::unique_ptr<Connection> m_x;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<Grab> m_grabs;
    Handler m_handler;
    bool m_latchGrabbed = false;
};
