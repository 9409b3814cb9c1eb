#pragma once

#include "CaptureControlling.h"
#include "DictationControlling.h"
#include "MainWindow.h"
#include "NoteActions.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

// Screenshots of the main window and its states, for looking at and for the
// pixel checks: the window on a library by day (calls from Zoom and Slack
// with their applications' icons), each banner kind, the player, the report
// sheet, the window's menu carrying the tray's rows and the tray icons, light
// and dark.
namespace ShellShots {

struct Shot {
    QString name;
    QImage image;
    // Title rectangles of the visible note rows, in image coordinates.
    QList<QRect> titles;
    // What the text check found (check() below).
    QStringList problems;
};

// A capture controller showing a given status; the automatic recording
// switch sets it like the real one.
class Capture : public CaptureControlling {
public:
    CaptureStatus current;
    CaptureStatus status() const override { return current; }
    void toggleManual() override {}
    void keepRecordingAfterSilence() override {}
    void discardCurrent() override {}
    void openSystemAudioSettings() override {}
    void dismissAudioServerAlert() override {}
    void copyAudioServerFix() override {}
    void setAutoRecord(bool on) override {
        current.autoRecord = on;
        emit changed();
    }
    void shutdown() override {}
    void set(const CaptureStatus& s) {
        current = s;
        emit changed();
    }
};

// A dictation controller whose hot key and cleanup switch are plain fields;
// setting them through the controller announces the change like the real one.
class Dictation : public DictationControlling {
public:
    bool active = true;
    bool cleanup = true;
    int armed = 0;
    bool hotkeyActive() const override { return active; }
    bool cleanupEnabled() const override { return cleanup; }
    void setCleanupEnabled(bool on) override {
        cleanup = on;
        emit changed();
    }
    void armHotkey(bool) override { ++armed; }
};

// Owner edits that change nothing.
class Actions : public NoteActions {
public:
    void trash(const QString&, const QString&) override {}
    void confirmProposal(const QString&, const QString&, const QString&, const QString&) override {}
    void rejectProposal(const QString&, const QString&, const QString&, const QString&) override {}
    void queueSummaryRerun(const QString&) override {}
    QList<ProposalGroup> proposalGroups(const QStringList& proposals) const override;
};

// The window's services for shots over the library at `root`, on a fixed day.
MainWindow::Services services(Capture& capture, Actions& actions, SettingsRoute& route, const QString& root);

// Writes the fixture-like library plus `extra` notes over 60 days under `root`.
void buildLibrary(const QString& root, int extra);

// XDG_DATA_DIRS set to `folders` while the object lives, then put back.
class DataDirs {
public:
    explicit DataDirs(const QStringList& folders);
    ~DataDirs();
    DataDirs(const DataDirs&) = delete;
    DataDirs& operator=(const DataDirs&) = delete;

private:
    bool m_had;
    QByteArray m_before;
};

// Installs an application where the icon look-ups find it, under the XDG data
// folder `dataDir`: its desktop entry "applications/<desktopId>.desktop"
// naming `iconName`, and that icon in the "hicolor" theme at 16 and 32
// pixels, a rounded square in `colour` with `mark` in white on it.
void installApplication(const QString& dataDir, const QString& desktopId, const QString& iconName, const QColor& colour,
                        const QString& mark);

// Takes every shot over the library at `root`. Needs a QApplication.
QList<Shot> take(const QString& root);

// The dark desktop palette the shots are taken under.
QPalette darkPalette();

// True when the image has more than one colour.
bool varied(const QImage& image);
// True when the rectangle holds pixels that reach 4.5:1 against its
// background (the colour at its right edge).
bool holdsContrast(const QImage& image, const QRect& rect);

// The contrast text needs against its own background (WCAG's ratio for
// normal text).
inline constexpr double readableContrast = 4.5;
// What drawn text must at least reach: its smoothed edges never quite reach
// the colour it is drawn in, but text drawn in another colour than its
// palette's falls far below.
inline constexpr double drawnContrast = 3.0;
// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b);
// What a symbol needs against the surface it stands on (WCAG's ratio for
// graphics).
inline constexpr double iconReadable = 3.0;
// How a symbol drawn in `rect` of `image` reads against the surface around
// it: the contrast its strongest fifth of pixels reaches.
double iconContrast(const QImage& image, const QRect& rect);
// No scroll area under `window` scrolls sideways, and every visible text
// widget under it lies inside it, is not cut off at the right of a scroll
// area nor within itself (a picker shows its whole choice), overlaps no other
// text widget, is told to draw
// its text at readableContrast against the pixels around it in `image` (a
// grab of `window`), and was drawn at drawnContrast at least; a button that
// shows only its symbol draws it at iconReadable, on its surface and on the
// face it shows under the pointer (drawn anew for that).
QStringList check(const QWidget& window, const QImage& image);

}  // namespace ShellShots
