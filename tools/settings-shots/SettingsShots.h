#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <mutex>

class QWidget;

// Screenshots of the settings: every pane, the AI & Privacy pane in its
// Local, BYOK and pinned Custom modes, under a light and a dark desktop
// palette. Each shot carries what the geometry check found wrong.
namespace SettingsShots {

struct Shot {
    QString name;
    QImage image;
    QStringList problems;
};

// Takes every shot with the user defaults in `configFolder`. Needs a QApplication.
QList<Shot> take(const QString& configFolder);

// Every visible text widget under `window` lies inside it, overlaps no other
// text widget, and reaches 3:1 contrast against the pixels around it in `image`.
QStringList check(const QWidget& window, const QImage& image);

// A speech model preparation that waits while held, then loads, or fails
// with `failure`.
struct HeldModel {
    std::atomic<int> calls{0};
    QString failure;
    std::mutex mutex;
    std::condition_variable wake;
    bool held = false;

    void prepare();
    void release();
};

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b);

}  // namespace SettingsShots
