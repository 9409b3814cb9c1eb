#pragma once

#include "ShellShots.h"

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

// Takes every shot of the settings with the user defaults in
// `configFolder`. Needs a QApplication.
QList<Shot> take(const QString& configFolder);
// The first-run window: every step in each of its states, as it opens and
// at its smallest, under a light or a dark desktop palette. Needs a
// QApplication.
QList<Shot> onboarding(bool dark);

// The window shots' text check.
using ShellShots::check;
using ShellShots::contrast;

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


}  // namespace SettingsShots
