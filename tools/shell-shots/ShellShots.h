#pragma once

#include "CaptureControlling.h"
#include "DictationControlling.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QRect>
#include <QString>
#include <QStringList>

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
// True when the rectangle holds pixels that contrast with its background
// (the colour at its right edge).
bool holdsContrast(const QImage& image, const QRect& rect);

}  // namespace ShellShots
