// What the source marks of a page of call rows cost the interface thread,
// under an X server (Xvfb), with eight XDG data folders of 40 desktop entries
// each (as a desktop with Flatpak and a few prefixes has): the look-ups done
// while painting (SourceIcons::icon: the desktop entries read there and then,
// at every paint for an application that is not installed) beside the note
// list's way (NoteRowDelegate::sourceIcon: the cache, else a look-up handed to
// the thread pool, one per name at a time); for applications not installed,
// found before, and the first look-up of an installed one.
//   DISPLAY=:N QT_QPA_PLATFORM=xcb build/release/bench/note_row_icons_bench [calls]
#include "NoteRowDelegate.h"
#include "SourceIcons.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

void benchWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Microseconds of each call of `mark` on this thread, by the clock and in
// this thread's CPU time, after `between` ran untimed.
struct Times {
    std::vector<double> wall, cpu;
};

template <typename Mark, typename Between>
Times timed(int calls, Mark mark, Between between) {
    Times t;
    QElapsedTimer timer;
    for (int i = 0; i < calls; ++i) {
        between();
        const double cpu0 = threadCpuUs();
        timer.start();
        mark();
        t.wall.push_back(double(timer.nsecsElapsed()) / 1e3);
        t.cpu.push_back(threadCpuUs() - cpu0);
    }
    return t;
}

void report(const char* what, const Times& t) {
    std::printf("%s\n  wall p50 %8.1f us  p95 %8.1f us;  interface thread CPU p50 %8.1f us  p95 %8.1f us\n", what,
                percentile(t.wall, 0.5), percentile(t.wall, 0.95), percentile(t.cpu, 0.5), percentile(t.cpu, 0.95));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    QTemporaryDir data;
    QStringList folders;
    for (int d = 0; d < 8; ++d) {
        const QString folder = data.path() + QStringLiteral("/share%1").arg(d);
        for (int e = 0; e < 40; ++e)
            benchWrite(folder + QStringLiteral("/applications/app%1.desktop").arg(e),
                       "[Desktop Entry]\nName=App\nIcon=app-" + QByteArray::number(e) + "\n");
        folders << folder;
    }
    // Slack and Discord are installed in the last folder; Zoom is not
    // installed at all.
    const QString last = folders.last();
    benchWrite(last + QStringLiteral("/icons/hicolor/index.theme"),
               "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Threshold\n");
    QDir().mkpath(last + QStringLiteral("/icons/hicolor/16x16/apps"));
    for (const char* id : {"com.slack.Slack", "com.discordapp.Discord"}) {
        benchWrite(last + QStringLiteral("/applications/%1.desktop").arg(QLatin1String(id)),
                   "[Desktop Entry]\nName=App\nIcon=bench-" + QByteArray(id) + "\n");
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(QColor(0x4a, 0x15, 0x4b));
        icon.save(last + QStringLiteral("/icons/hicolor/16x16/apps/bench-%1.png").arg(QLatin1String(id)));
    }
    qputenv("XDG_DATA_DIRS", QFile::encodeName(folders.join(u':')));

    // One page of the list: 12 call rows from three applications.
    const auto page = [](const QStringList& apps) {
        QStringList rows;
        for (int row = 0; row < 12; ++row) rows << apps.at(row % apps.size());
        return rows;
    };
    const QStringList missing = page({QStringLiteral("Zoom"), QStringLiteral("Teams"), QStringLiteral("Webex")});
    // The look-ups handed over have come back; the pool keeps its threads
    // (waitForDone would end them, and each start would make a new one).
    const auto settled = [] {
        while (QThreadPool::globalInstance()->activeThreadCount() > 0) QThread::usleep(50);
        QCoreApplication::processEvents();
    };
    report("a page, 3 applications not installed, looked up while painting",
           timed(calls, [&] { for (const QString& name : missing) SourceIcons::icon(name); }, settled));
    NoteRowDelegate delegate(QStringLiteral("Owner"), {});
    // Each paint after the last look-ups came back hands over new ones.
    report("a page, 3 applications not installed, the note list's way",
           timed(calls, [&] { for (const QString& name : missing) delegate.sourceIcon(name); }, settled));
    settled();

    // The first look-up of an installed application, once each way: all of
    // it while painting, or only the icon made from the entry's answer.
    QElapsedTimer first;
    first.start();
    const QString installed = QStringLiteral("Slack");
    const bool found = SourceIcons::icon(installed).has_value();
    std::printf("first look-up of an installed application while painting: %.2f us (%s)\n",
                double(first.nsecsElapsed()) / 1e3, found ? "found" : "not found");
    const std::optional<QString> value = SourceIcons::iconName(QStringLiteral("Discord"));
    first.start();
    const bool made = SourceIcons::adopt(QStringLiteral("Discord"), value).has_value();
    std::printf("first look-up of an installed application, the note list's share: %.2f us (%s)\n",
                double(first.nsecsElapsed()) / 1e3, made ? "found" : "not found");
    const QStringList found12 = page({installed, QStringLiteral("Discord")});
    report("a page, 2 applications found before (either way: the cache)",
           timed(calls, [&] { for (const QString& name : found12) delegate.sourceIcon(name); }, [] {}));
    return found && made ? 0 : 1;
}
