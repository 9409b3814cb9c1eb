// Writes screenshots of the settings and the first-run window as PNG files,
// and prints what the geometry check found in each:
//   settings-shots <output folder> [settings|onboarding]
// (both by default). Run it under an X server (Xvfb).
#include "SettingsShots.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: settings-shots <output folder> [settings|onboarding]\n");
        return 2;
    }
    QDir().mkpath(args.at(1));
    QTemporaryDir config;
    int failed = 0;
    const QString only = args.size() > 2 ? args.at(2) : QString();
    QList<SettingsShots::Shot> shots;
    if (only != QStringLiteral("onboarding")) shots += SettingsShots::take(config.path());
    if (only != QStringLiteral("settings")) shots += SettingsShots::onboarding(false) + SettingsShots::onboarding(true);
    for (const SettingsShots::Shot& shot : shots) {
        const QString path = QDir(args.at(1)).filePath(shot.name + QStringLiteral(".png"));
        if (!shot.image.save(path)) ++failed;
        std::printf("%s\n", qPrintable(path));
        for (const QString& problem : shot.problems) {
            std::printf("  %s\n", qPrintable(problem));
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
