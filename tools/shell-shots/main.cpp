// Writes screenshots of the main window and its states as PNG files, and
// prints what the text check found in each:
//   shell-shots <output folder> [extra notes, default 300]
// Run it under an X server (Xvfb) or with QT_QPA_PLATFORM=offscreen.
#include "ShellShots.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: shell-shots <output folder> [extra notes]\n");
        return 2;
    }
    const QString out = args.at(1);
    const int extra = args.size() > 2 ? args.at(2).toInt() : 300;
    QTemporaryDir library;
    ShellShots::buildLibrary(library.path(), extra);
    QDir().mkpath(out);
    int failed = 0;
    for (const ShellShots::Shot& shot : ShellShots::take(library.path())) {
        const QString path = QDir(out).filePath(shot.name + QStringLiteral(".png"));
        if (!shot.image.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failed;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
        for (const QString& problem : shot.problems) {
            std::printf("  %s\n", qPrintable(problem));
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
