#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QTimer;
class X11Clipboard;

// Types a text at the caret of whatever has the keyboard focus: the text goes
// on the clipboard, a synthetic Control+V follows, and two seconds later the
// owner's clipboard comes back, every format of it, unless someone wrote to
// the clipboard in between. Pastes that follow each other within that window
// form a chain that restores what preceded the first.
class CaretPaster : public QObject {
    Q_OBJECT
public:
    // Every format of a clipboard: (MIME type, bytes).
    using Snapshot = std::vector<std::pair<QString, QByteArray>>;

    static CaretPaster& shared();
    static void paste(const QString& text) { shared().pasteText(text); }

    // Keeps the clipboard as it is now; a paste that finds it unchanged uses
    // this copy instead of asking the owner again (the dictation's start).
    void snapshotNow();
    void pasteText(const QString& text);
    // A pending restore happens now (quitting).
    void restoreNow();

    std::chrono::milliseconds restoreAfter{2000};
    std::chrono::milliseconds pollEvery{50};

    static Snapshot read();
    static void write(const Snapshot& snapshot);

private:
    explicit CaretPaster(X11Clipboard& clipboard);
    uint64_t changeCount();
    void watchTick();
    void finish(bool changed);

    X11Clipboard& m_x;
    QTimer* m_watch;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_chainActive = false;
    uint64_t m_countAfterWrite = 0;
    std::optional<Snapshot> m_chainRoot;
    std::optional<std::pair<uint64_t, Snapshot>> m_early;  // change count, contents
};
