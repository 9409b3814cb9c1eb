// Opening the settings: a window holding SettingsView on each pane, from
// creation to the first paint of the pane, beside an empty QMainWindow to its
// first paint; alternated, median and worst of 20. Run under an X server:
//   xvfb-run -a build/release/bench/settings_open_bench
#include "ConfigStore.h"
#include "EngineLocalModels.h"
#include "EngineMode.h"
#include "SettingsView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The first paint of a widget, timed from when the clock was started.
class FirstPaint : public QObject {
public:
    QElapsedTimer since;
    qint64 at = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && at < 0) at = since.nsecsElapsed();
        return false;
    }
};

double settingsBenchOpen(const std::function<QWidget*(FirstPaint&)>& make) {
    FirstPaint clock;
    clock.since.start();
    QWidget* window = make(clock);
    window->resize(980, 680);
    window->show();
    while (clock.at < 0 && clock.since.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 1);
    const double ms = double(clock.at) / 1e6;
    delete window;
    QApplication::processEvents();
    return ms;
}

struct Figures {
    double median;
    double worst;
};

Figures settingsBenchFigures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QList<MishearingEntry> words;
    for (int i = 0; i < 200; ++i)
        words.append({QUuid::createUuid(), QStringLiteral("Word %1").arg(i), {QStringLiteral("heard %1").arg(i)}});
    ConfigStore(config.filePath(QStringLiteral("quillory"))).saveMishearings(words);
    const Settings defaults = Settings::standard();
    // The Dictation pane counts the names of the library's People pages.
    QTemporaryDir library;
    QDir().mkpath(library.filePath(QStringLiteral("People")));
    for (int i = 0; i < 200; ++i) {
        QFile page(library.filePath(QStringLiteral("People/Person %1.md").arg(i)));
        if (page.open(QIODevice::WriteOnly)) page.write(QStringLiteral("---\naliases: [P%1]\n---\n# Person %1\n").arg(i).toUtf8());
    }
    defaults.set(QStringLiteral("contextRoot"), library.path());
    EngineLocalModels localModels;

    struct Case {
        const char* name;
        SettingsPane pane;
        std::optional<EngineMode::Value> mode;
    };
    const QList<Case> cases{{"General", SettingsPane::General, {}},
                            {"Dictation (200 words, 200 People pages)", SettingsPane::Dictation, {}},
                            {"Calls", SettingsPane::Calls, {}},
                            {"Projects", SettingsPane::Projects, {}},
                            {"AI & Privacy, Local", SettingsPane::AI, EngineMode::Local},
                            {"AI & Privacy, BYOK", SettingsPane::AI, EngineMode::Byok},
                            {"AI & Privacy, Custom", SettingsPane::AI, EngineMode::Custom},
                            {"Vault", SettingsPane::Vault, {}}};
    std::printf("%-34s %10s %10s %10s %10s %8s\n", "pane", "median ms", "worst ms", "empty med", "empty wst", "ratio");
    for (const Case& c : cases) {
        if (c.mode) EngineMode::apply(*c.mode, defaults);
        std::vector<double> pane, empty;
        for (int i = 0; i < 20; ++i) {
            empty.push_back(settingsBenchOpen([](FirstPaint& clock) {
                auto* w = new QMainWindow;
                w->installEventFilter(&clock);
                return w;
            }));
            pane.push_back(settingsBenchOpen([&](FirstPaint& clock) {
                auto* w = new QMainWindow;
                auto* view = new SettingsView(c.pane, {nullptr, nullptr, nullptr, &localModels, config.filePath(QStringLiteral("quillory"))});
                view->paneContent()->installEventFilter(&clock);
                w->setCentralWidget(view);
                return w;
            }));
        }
        const Figures p = settingsBenchFigures(pane), e = settingsBenchFigures(empty);
        std::printf("%-34s %10.1f %10.1f %10.1f %10.1f %8.2f\n", c.name, p.median, p.worst, e.median, e.worst, p.median / e.median);
    }
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
