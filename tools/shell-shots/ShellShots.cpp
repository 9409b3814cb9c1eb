#include "ShellShots.h"

#include "AudioPlayerBar.h"
#include "BannerArea.h"
#include "CallFailures.h"
#include "CallReruns.h"
#include "MainWindow.h"
#include "MenuBarIcon.h"
#include "ModelPullRows.h"
#include "NoteListModel.h"
#include "NoteRowDelegate.h"
#include "ReadingPane.h"
#include "ReviewReportView.h"
#include "SpeechServerConfig.h"
#include "TrayMenuActions.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>
#include <QSemaphore>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace {

void shotsWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// One second of silence as 16-bit mono WAV, enough for the player to load.
QByteArray shotsSilentWav() {
    const quint32 rate = 16000;
    const quint32 bytes = rate * 2;
    QByteArray wav;
    auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav.append("RIFF");
    u32(36 + bytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(bytes);
    wav.append(QByteArray(int(bytes), '\0'));
    return wav;
}

void shotsSettle(int ms = 150) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Re-runs held until let go, so that a shot catches one under way; they
// leave the note as it was.
class ShotReruns : public CallReruns {
public:
    QString regenerate(const QString& notePath, const QString&, const QString&) override {
        if (m_underWay) throw CallRunRefused(*m_underWay);
        m_gate.acquire();
        return notePath;
    }
    QString retranscribe(const QString& notePath, const QString&, const QString&, const std::optional<QString>&) override {
        m_gate.acquire();
        return notePath;
    }
    void scheduleSummaryRegeneration(const QString&, const QString&, const QString&, std::chrono::milliseconds) override {}
    bool isSummaryRegenPending(const QString&) override { return false; }
    std::optional<QString> callSpeechModel() const override { return QStringLiteral("Whisper large-v3"); }
    std::optional<CallRunUnderWay> runUnderWay(const QString&, const QString&, QString* left) const override {
        if (left) *left = m_underWay ? QString() : m_left;
        return m_underWay;
    }
    void letGo() { m_gate.release(); }
    // The run every note has under way from now on, as if started elsewhere;
    // with none, the id of a run a killed process left it in.
    void setUnderWay(const std::optional<CallRunUnderWay>& run, const QString& left = {}) {
        m_underWay = run;
        m_left = left;
        emit runsUnderWayChanged();
    }

private:
    QSemaphore m_gate{0};
    std::optional<CallRunUnderWay> m_underWay;
    QString m_left;
};

QPalette shotsDarkPalette() {
    // Shades (light, mid, dark, shadow) from the dark button, as a desktop's
    // dark scheme has them, so frames and disabled texts look as they would there.
    QPalette p(QColor(55, 55, 60), QColor(40, 40, 44));
    p.setColor(QPalette::WindowText, QColor(235, 235, 240));
    p.setColor(QPalette::Base, QColor(30, 30, 33));
    p.setColor(QPalette::Text, QColor(235, 235, 240));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    p.setColor(QPalette::Highlight, QColor(60, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // The rest as a dark desktop theme gives them, so that nothing the
    // window leaves to the desktop stays light by accident.
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 49));
    p.setColor(QPalette::ToolTipBase, QColor(30, 30, 33));
    p.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    p.setColor(QPalette::Light, QColor(75, 75, 80));
    p.setColor(QPalette::Midlight, QColor(62, 62, 67));
    p.setColor(QPalette::Mid, QColor(35, 35, 38));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, QColor(120, 170, 255));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(130, 130, 135));
    return p;
}

ShellShots::Shot shotOf(const QString& name, QWidget& widget, const MainWindow* window = nullptr) {
    // Texts that changed just now are laid out before the grab.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    widget.repaint();
    shotsSettle(50);
    ShellShots::Shot shot{name, widget.grab().toImage(), {}, {}};
    if (window) {
        QListView* list = window->noteList();
        const auto* delegate = static_cast<const NoteRowDelegate*>(list->itemDelegate());
        const QPoint origin = list->viewport()->mapTo(&widget, QPoint(0, 0));
        for (int row = 0; row < window->noteModel()->rowCount(); ++row) {
            const NoteListModel::Entry& e = window->noteModel()->entry(row);
            const QRect rect = list->visualRect(window->noteModel()->index(row));
            if (e.header || !list->viewport()->rect().contains(rect)) continue;
            shot.titles.append(delegate->titleRect(e.note(), rect).translated(origin));
        }
    }
    return shot;
}

// The window with its application menu open below the menu bar, as one
// image: the window, and the menu laid over it where it shows.
ShellShots::Shot menuShotOf(const QString& name, MainWindow& window) {
    QMenu* menu = window.appMenu();
    QMenuBar* bar = window.menuBar();
    menu->popup(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).bottomLeft()));
    shotsSettle(150);
    QImage image = window.grab().toImage();
    {
        QPainter p(&image);
        p.drawImage(window.mapFromGlobal(menu->mapToGlobal(QPoint(0, 0))), menu->grab().toImage());
    }
    menu->hide();
    return ShellShots::Shot{name, image, {}, {}};
}

// The window as the owner reaches for the reading pane's re-run menu: the
// menu open below its button, or its hover help (which says why the menu is
// off, when it is), laid over the window where they show. None for a menu
// that cannot open.
std::optional<ShellShots::Shot> rerunShotOf(const QString& name, MainWindow& window, bool help) {
    QToolButton* button = nullptr;
    for (QToolButton* b : window.noteView()->findChildren<QToolButton*>(QStringLiteral("rerunMenu")))
        if (b->isVisible()) button = b;
    QImage image = window.grab().toImage();
    if (!button || (!help && !button->isEnabled())) return std::nullopt;
    const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
    // A tip goes away by itself when something hides it meanwhile.
    QPointer<QWidget> shown;
    if (help) {
        QToolTip::showText(corner, button->toolTip(), button);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible()) shown = top;
    } else {
        shown = button->menu();
        button->menu()->popup(corner - QPoint(button->menu()->sizeHint().width(), 0));
    }
    shotsSettle(150);
    if (!shown) std::fprintf(stderr, "%s: the hover help went away before the shot\n", qPrintable(name));
    if (shown) {
        // Right-aligned under the button, as far as the window goes.
        if (help) shown->move(corner - QPoint(shown->width(), -4));
        QPainter p(&image);
        p.drawImage(window.mapFromGlobal(shown->mapToGlobal(QPoint(0, 0))), shown->grab().toImage());
    }
    if (help) QToolTip::hideText();
    else button->menu()->hide();
    shotsSettle(50);
    // A tip fades out a while after it is hidden: the next shot is taken without it.
    for (int i = 0; i < 50 && shown && shown->isVisible(); ++i) shotsSettle(20);
    return ShellShots::Shot{name, image, {}, {}};
}

// Calls from these applications show their icons in the list.
void installShotApplications(const QString& dataDir) {
    ShellShots::installApplication(dataDir, QStringLiteral("us.zoom.Zoom"), QStringLiteral("quillory-shots-zoom"),
                                   QColor(0x2d, 0x8c, 0xff), QStringLiteral("Z"));
    ShellShots::installApplication(dataDir, QStringLiteral("com.slack.Slack"), QStringLiteral("quillory-shots-slack"),
                                   QColor(0x4a, 0x15, 0x4b), QStringLiteral("#"));
}

double shotsLuminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The colour the widget draws its text in.
QColor shotsTextColour(const QWidget* w) {
    const QPalette::ColorGroup group = w->isEnabled() ? QPalette::Active : QPalette::Disabled;
    if (qobject_cast<const QLabel*>(w)) return w->palette().color(group, QPalette::WindowText);
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w)) return w->palette().color(group, QPalette::Text);
    if (w->inherits("QPushButton") || w->inherits("QToolButton")) return w->palette().color(group, QPalette::ButtonText);
    return w->palette().color(group, QPalette::WindowText);
}

QString shotsText(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    return {};
}

}  // namespace

namespace ShellShots {

DataDirs::DataDirs(const QStringList& folders)
    : m_had(qEnvironmentVariableIsSet("XDG_DATA_DIRS")), m_before(qgetenv("XDG_DATA_DIRS")) {
    qputenv("XDG_DATA_DIRS", QFile::encodeName(folders.join(u':')));
}

DataDirs::~DataDirs() {
    if (m_had)
        qputenv("XDG_DATA_DIRS", m_before);
    else
        qunsetenv("XDG_DATA_DIRS");
}

void installApplication(const QString& dataDir, const QString& desktopId, const QString& iconName, const QColor& colour,
                        const QString& mark) {
    shotsWrite(dataDir + QStringLiteral("/applications/") + desktopId + QStringLiteral(".desktop"),
               "[Desktop Entry]\nType=Application\nName=" + desktopId.toUtf8() + "\nIcon=" + iconName.toUtf8() + "\n");
    const QString theme = dataDir + QStringLiteral("/icons/hicolor");
    shotsWrite(theme + QStringLiteral("/index.theme"),
               "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps,32x32/apps\n\n"
               "[16x16/apps]\nSize=16\nContext=Applications\nType=Threshold\n\n"
               "[32x32/apps]\nSize=32\nContext=Applications\nType=Threshold\n");
    for (const int size : {16, 32}) {
        QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        {
            QPainter p(&icon);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath square;
            square.addRoundedRect(QRectF(0, 0, size, size), size / 4.0, size / 4.0);
            p.fillPath(square, colour);
            QFont font;
            font.setPixelSize(size * 5 / 8);
            font.setBold(true);
            p.setFont(font);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, mark);
        }
        const QString folder = theme + QStringLiteral("/%1x%1/apps").arg(size);
        QDir().mkpath(folder);
        icon.save(folder + QLatin1Char('/') + iconName + QStringLiteral(".png"));
    }
}

void buildLibrary(const QString& root, int extra) {
    // The newest call: a long title, many people, open proposals.
    shotsWrite(root + "/Calls/2026-03-09 1330 Call Zoom.md",
               "---\ndate: 2026-03-09T13:30:00Z\nduration: 12m\nlabel: Call Zoom\ntitle: Call with Anna about the "
               "billing migration and the budget for next quarter, and who signs off the vendor contract\n"
               "participants: [Owner, Anna, Bob, Dora, Eve Marchetti, Frank, Giulia Rossi, Hannah]\nprojects: "
               "[Atlas]\naudio: recordings/zoom.wav\nunconfirmed_speakers: [Remote 1: Anna, Remote 1: Annika, Other: Bob]\n---\n\n"
               "# Call with Anna\n\n## Summary\n\nAnna walked through the billing migration.\n\n## Conversation\n\n"
               "**Owner:** Shall we start?\n**Anna:** Yes, the budget first.\n");
    shotsWrite(root + "/recordings/zoom.wav", shotsSilentWav());
    // A call whose transcription failed, and one not transcribed yet, each
    // still holding the link to its recording as filed.
    for (const auto& [file, status, audio] :
         {std::tuple<const char*, const char*, const char*>{"2026-03-09 1100 Call Meet.md", "transcription failed", "recordings/meet.m4a"},
          std::tuple<const char*, const char*, const char*>{"2026-03-09 0900 Call Teams.md", "recorded", "recordings/teams.m4a"}}) {
        shotsWrite(root + "/Calls/" + file,
                   QByteArray("---\ndate: 2026-03-09T") + (status[0] == 'r' ? "09" : "11") + ":00:00Z\nduration: 3m\nlabel: " +
                       QByteArray(file).mid(16).chopped(3) + "\naudio: " + audio + "\ncapture: complete\nstatus: " + status +
                       "\n---\n\n# " + QByteArray(file).mid(16).chopped(3) + "\n\n[" + audio + "](file://" +
                       QUrl::fromLocalFile(root).toEncoded(QUrl::FullyEncoded).mid(7) + "/" + audio + ")");
        shotsWrite(root + "/" + audio, shotsSilentWav());
    }
    // The failed call's failure as its run keeps it: the error's sentence,
    // with a long folder in it.
    CallFailures::Failure failure;
    failure.sentence = QStringLiteral("The speech model Whisper large-v3 could not be downloaded from https://huggingface.co: "
                                      "the hub could not be reached (Host huggingface.co not found); try again, or put its "
                                      "file ggml-large-v3-q5_0.bin in %1/openai_whisper-large-v3_947MB yourself.")
                           .arg(SpeechServerConfig::modelCacheDir());
    failure.passes = true;
    CallFailures().record(root + "/Calls/2026-03-09 1100 Call Meet.md", failure);
    shotsWrite(root + "/Calls/2026-03-08 0915 Budget review.md",
               "---\ndate: 2026-03-08T09:15:00Z\nduration: 45m\nlabel: Call Teams\nparticipants: [Owner, Remote 1]\n"
               "projects: [Acme Website]\n---\n\nBudget review.\n");
    shotsWrite(root + "/Dictations/2026-03 Dictations.md", "---\ndate: 2026-03-06T08:00:00Z\n---\n\nA dictation.\n");
    shotsWrite(root + "/Projects/Atlas.md", "---\nname: Atlas\n---\n\nThe Atlas project.\n");
    shotsWrite(root + "/Projects/Acme Website.md", "---\nname: Acme Website\n---\n\nThe website.\n");
    shotsWrite(root + "/People/Anna.md", "---\nname: Anna\naliases: [Ann, Annika, Anna from billing]\n---\n\n"
                                         "Anna runs billing and owns the vendor contract.\n");
    const QDateTime latest(QDate(2026, 3, 7), QTime(18, 0), QTimeZone::utc());
    const char* apps[] = {"Zoom", "Teams", "Meet", "Slack"};
    const char* people[] = {"Anna", "Bob", "Dora", "Eve", "Frank"};
    for (int i = 0; i < extra; ++i) {
        const QDateTime when = latest.addSecs(-qint64(i) * 60 * 60 * 24 * 60 / qMax(1, extra));
        const QString stamp = when.toString("yyyy-MM-dd HHmm");
        QByteArray front = "---\ndate: " + when.toString(Qt::ISODate).toUtf8() + "\nduration: " +
                           QByteArray::number(5 + i % 50) + "m\nlabel: Call " + apps[i % 4] + "\nparticipants: [Owner, " +
                           people[i % 5] + (i % 3 == 0 ? QByteArray(", ") + people[(i + 1) % 5] : QByteArray()) + "]\n";
        if (i % 7 == 0) front += "projects: [Atlas]\n";
        if (i % 11 == 0) front += "unconfirmed_speakers: [Remote 1: " + QByteArray(people[(i + 2) % 5]) + "]\n";
        shotsWrite(root + "/Calls/" + stamp + " Call " + apps[i % 4] + ".md",
                   front + "---\n\nNote number " + QByteArray::number(i) + ".\n");
    }
}

QPalette darkPalette() { return shotsDarkPalette(); }

MainWindow::Services services(Capture& capture, Actions& actions, SettingsRoute& route, const QString& root) {
    MainWindow::Services services;
    services.actions = &actions;
    services.capture = &capture;
    services.route = &route;
    services.root = [root] { return root; };
    services.owner = QStringLiteral("Owner");
    services.now = [] { return QDateTime(QDate(2026, 3, 9), QTime(15, 20), QTimeZone::utc()); };
    services.arguments = [] { return QStringList{QStringLiteral("quillory")}; };
    return services;
}

QList<NoteActions::ProposalGroup> Actions::proposalGroups(const QStringList& proposals) const {
    QList<ProposalGroup> groups;
    for (const QString& item : proposals) {
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        if (colon <= 0) continue;
        const QString id = item.left(colon).trimmed();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const ProposalGroup& g) { return g.id == id; });
        if (it == groups.end())
            groups.append({id, {item.mid(colon + 1).trimmed()}});
        else
            it->names.append(item.mid(colon + 1).trimmed());
    }
    return groups;
}


QList<Shot> take(const QString& root) {
    QList<Shot> shots;
    const QPalette original = QApplication::palette();
    QTemporaryDir applications;
    installShotApplications(applications.path());
    QStringList dataFolders{applications.path()};
    dataFolders += qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")).split(u':');
    const DataDirs dataDirs(dataFolders);
    // The default window, the smallest the window allows, and a roomy one.
    struct Size {
        const char* suffix;
        QSize size;
    };
    const Size sizes[] = {{"", QSize(980, 680)}, {"-880", QSize(880, 540)}, {"-780", QSize(780, 470)}};
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(dark ? shotsDarkPalette() : QApplication::style()->standardPalette());
        ShellShots::Capture capture;
        ShellShots::Actions actions;
        SettingsRoute route;
        MainWindow::Services services = ShellShots::services(capture, actions, route, root);
        ShotReruns reruns;
        services.reruns = &reruns;
        services.reviewReport = [](const QString&, const QString&) { return ReviewReportView::Report{}; };
        MainWindow window(services);
        // The window as it is now, its text checked.
        const auto shootWindow = [&](const QString& name) {
            Shot shot = shotOf(name, window, &window);
            shot.problems = check(window, shot.image);
            shots.append(shot);
        };
        window.resize(sizes[0].size);
        window.open();
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QObject::connect(&window.state().store(), &StreamStore::notesChanged, &loop, &QEventLoop::quit);
        loop.exec();
        shotsSettle(400);
        // Each state of the reading column at each size, its text checked.
        // A note just written shows once the rescan it started has ended,
        // which a slow machine may take a while to do.
        const auto noteNamed = [&window](const QString& file) {
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                for (const StreamNote& note : window.state().store().notes())
                    if (note.url.endsWith(QStringLiteral("/Calls/") + file)) return note;
                if (waited.elapsed() > 20'000) break;
                shotsSettle(25);
            }
            throw std::runtime_error("the shots' library has no note " + file.toStdString());
        };
        struct Reading {
            const char* name;
            std::function<void()> show;
        };
        const Reading readings[] = {
            {"window", [&] { window.state().openNote(noteNamed(QStringLiteral("2026-03-09 1330 Call Zoom.md"))); }},
            {"note-failed", [&] { window.state().openNote(noteNamed(QStringLiteral("2026-03-09 1100 Call Meet.md"))); }},
            {"note-recorded", [&] { window.state().openNote(noteNamed(QStringLiteral("2026-03-09 0900 Call Teams.md"))); }},
            {"person", [&] {
                 window.state().openNote(noteNamed(QStringLiteral("2026-03-09 1330 Call Zoom.md")));
                 window.state().openPerson(QStringLiteral("Anna"));
             }},
        };
        for (const Size& size : sizes) {
            window.resize(size.size);
            for (const Reading& reading : readings) {
                reading.show();
                shotsSettle(250);
                shootWindow(QStringLiteral("%1%2-%3").arg(QLatin1String(reading.name), QLatin1String(size.suffix), theme));
            }
        }
        // The re-run button as the pointer over it shows it.
        {
            window.resize(sizes[1].size);
            readings[0].show();
            shotsSettle(250);
            QToolButton* rerun = window.noteView()->findChild<QToolButton*>(QStringLiteral("rerunMenu"));
            if (rerun) rerun->setAttribute(Qt::WA_UnderMouse, true);
            shots.append(shotOf(QStringLiteral("window-rerun-hovered-880-") + theme, window, &window));
            if (rerun) rerun->setAttribute(Qt::WA_UnderMouse, false);
            shotsSettle(50);
        }
        // Regenerate on the failed call: under way, then over.
        window.resize(sizes[1].size);
        window.state().openNote(noteNamed(QStringLiteral("2026-03-09 1100 Call Meet.md")));
        shotsSettle(250);
        window.noteView()->regenerate();
        shotsSettle(250);
        for (const char* stage : {"regenerating", "regenerated"}) {
            shootWindow(QStringLiteral("note-failed-%1-%2").arg(QLatin1String(stage), theme));
            if (QLatin1String(stage) != QLatin1String("regenerating")) break;
            reruns.letGo();
            for (int i = 0; i < 100 && window.noteView()->regenerating(); ++i) shotsSettle(20);
            shotsSettle(300);
        }
        // What the processing box and the re-run menu say of calls left
        // partway: one whose Regenerate runs, one whose recording is gone,
        // and one waiting for its speech model's download; and of calls whose
        // recording is gone, analysed and failed; at the default and smallest
        // sizes, and with the menu open or its hover help showing.
        {
            struct Left {
                const char* name;
                const char* file;
                QByteArray status;
                const char* audio;  // written; none: the note names a recording that is not there
                const char* date;   // of a note written for the shot
                QByteArray body = "# Call Teams\n";
                std::optional<CallRunUnderWay> run = std::nullopt;  // started elsewhere, moving it
                // A failed analysis's kept sentence.
                const char* failure = "The AI engine could not be reached: Connection refused";
            };
            const QByteArray talk = "## Conversation\n\n**Owner** [00:00:04]: Where are we with the rollout?\n\n"
                                    "**Remote 1** [00:00:09]: It waits for the audit.\n";
            const Left lefts[] = {
                {"stalled-regenerating", "2026-03-07 0800 Call Teams.md", "transcribing", "recordings/left.m4a",
                 "2026-03-07T08:00:00Z"},
                {"stalled-no-recording", "2026-03-07 0700 Call Teams.md", "recorded", nullptr, "2026-03-07T07:00:00Z"},
                {"waiting-for-model", "2026-03-09 0900 Call Teams.md", "recorded", "recordings/teams.m4a", nullptr},
                {"analysed-no-recording", "2026-03-06 1000 Call Teams.md", "analyzed", nullptr, "2026-03-06T10:00:00Z",
                 "## Summary\n\nThe rollout waits for the audit.\n\n## Conversation\n\n**Owner** [00:00:04]: Where are we "
                 "with the rollout?\n\n**Remote 1** [00:00:09]: It waits for the audit.\n"},
                {"failed-no-recording", "2026-03-06 0900 Call Teams.md", "transcription failed", nullptr,
                 "2026-03-06T09:00:00Z"},
                {"first-run-waiting-for-model", "2026-03-09 0900 Call Teams.md", "transcribing", "recordings/teams.m4a",
                 nullptr, "# Call Teams\n", CallRunUnderWay{CallRunOrigin::FirstRun, true, false}},
                {"stalled-finished-at-start", "2026-03-07 0600 Call Teams.md", "transcribed", "recordings/left.m4a",
                 "2026-03-07T06:00:00Z", talk, CallRunUnderWay{CallRunOrigin::Reprocessing, false, false}},
                {"analysed-command-line-run", "2026-03-06 0800 Call Teams.md", "analyzed", "recordings/left.m4a",
                 "2026-03-06T08:00:00Z", "## Summary\n\nThe rollout waits for the audit.\n\n" + talk,
                 CallRunUnderWay{CallRunOrigin::CommandLine, false, true, QStringLiteral("job-1")}},
                // Its analysis failed; a run started from the command line analyses it again.
                {"failed-command-line-run", "2026-03-05 0800 Call Teams.md", "analysis failed", "recordings/left.m4a",
                 "2026-03-05T08:00:00Z", talk, CallRunUnderWay{CallRunOrigin::CommandLine, false, true, QStringLiteral("job-2")}},
                // Its analysis failed; the pane's own re-analysis runs.
                {"failed-reanalysing", "2026-03-05 0700 Call Teams.md", "analysis failed", "recordings/left.m4a",
                 "2026-03-05T07:00:00Z", talk},
                // The local model's server answered the analysis with an error of its own.
                {"failed-engine-answered", "2026-03-05 0600 Call Teams.md", "analysis failed", "recordings/answered.m4a",
                 "2026-03-05T06:00:00Z", talk, std::nullopt,
                 "AI engine returned an unusable response: Ollama at http://127.0.0.1:11434/ answered HTTP 500: model runner "
                 "has unexpectedly stopped"},
            };
            for (const Left& left : lefts) {
                const QString path = root + QStringLiteral("/Calls/") + QLatin1String(left.file);
                const bool extra = !QFileInfo::exists(path);
                QByteArray kept;
                if (!extra && left.run) {
                    // Shown in the state the run wrote, then put back.
                    QFile file(path);
                    if (file.open(QIODevice::ReadOnly)) kept = file.readAll();
                    file.close();
                    shotsWrite(path, QByteArray(kept).replace("status: recorded", "status: " + left.status));
                }
                if (extra)
                    shotsWrite(path, "---\ndate: " + QByteArray(left.date) + "\nduration: 4m\nlabel: Call Teams\naudio: " +
                                         QByteArray(left.audio ? left.audio : "recordings/gone.m4a") +
                                         "\ncapture: complete\nstatus: " + left.status + "\n---\n\n" + left.body);
                if (extra && left.audio) shotsWrite(root + QStringLiteral("/") + QLatin1String(left.audio), shotsSilentWav());
                // A failed analysis kept why, as its run does.
                if (left.status == "analysis failed") {
                    CallFailures::Failure failure;
                    failure.stage = CallFailures::Stage::Analysis;
                    failure.sentence = QString::fromUtf8(left.failure);
                    CallFailures().record(path, failure);
                }
                window.state().reloadKeepingSelection();
                shotsSettle(250);
                window.state().openNote(noteNamed(QLatin1String(left.file)));
                shotsSettle(250);
                const bool regenerating = QLatin1String(left.name) == QLatin1String("stalled-regenerating") ||
                                          QLatin1String(left.name) == QLatin1String("failed-reanalysing");
                const bool waiting = QLatin1String(left.name).endsWith(QLatin1String("waiting-for-model"));
                if (regenerating) window.noteView()->regenerate();
                reruns.setUnderWay(left.run);
                if (waiting) {
                    OllamaPullProgress speech;
                    speech.model = QStringLiteral("Whisper large-v3");
                    speech.phase = OllamaPullProgress::Phase::Downloading;
                    speech.completed = 412'000'000;
                    speech.total = 1'081'140'203;
                    window.setPullProgress(ModelPullRows::row(speech, PullSource::SpeechModel), PullSource::SpeechModel);
                }
                for (const Size& size : {sizes[1], sizes[2]}) {
                    window.resize(size.size);
                    shotsSettle(300);
                    shootWindow(QStringLiteral("note-%1%2-%3").arg(QLatin1String(left.name), QLatin1String(size.suffix), theme));
                }
                window.resize(sizes[1].size);
                shotsSettle(300);
                for (const bool help : {false, true})
                    if (auto shot = rerunShotOf(QStringLiteral("note-%1-rerun-%2%3-%4")
                                                    .arg(QLatin1String(left.name), help ? QStringLiteral("help") : QStringLiteral("menu"),
                                                         QLatin1String(sizes[1].suffix), theme),
                                                window, help))
                        shots.append(*shot);
                if (regenerating) {
                    reruns.letGo();
                    for (int i = 0; i < 100 && window.noteView()->regenerating(); ++i) shotsSettle(20);
                }
                if (left.run && left.run->origin != CallRunOrigin::FirstRun) {
                    // Asked for all the same (the guidance's "Re-run full analysis"): not started.
                    window.noteView()->regenerate(QStringLiteral("Re-run full analysis"));
                    for (int i = 0; i < 100 && window.noteView()->regenerating(); ++i) shotsSettle(20);
                    shotsSettle(200);
                    for (const Size& size : {sizes[1], sizes[2]}) {
                        window.resize(size.size);
                        shotsSettle(300);
                        shootWindow(QStringLiteral("note-%1-refused%2-%3").arg(QLatin1String(left.name), QLatin1String(size.suffix), theme));
                    }
                    // That run ends as it wrote the note: the line says how.
                    reruns.setUnderWay(std::nullopt);
                    for (const Size& size : {sizes[1], sizes[2]}) {
                        window.resize(size.size);
                        shotsSettle(300);
                        shootWindow(QStringLiteral("note-%1-refused-ended%2-%3")
                                        .arg(QLatin1String(left.name), QLatin1String(size.suffix), theme));
                    }
                    window.resize(sizes[1].size);
                    // Refused again while a later run has it, and that run killed: it says nothing of how it went.
                    CallRunUnderWay later = *left.run;
                    later.id += QStringLiteral("-later");
                    reruns.setUnderWay(later);
                    shotsSettle(250);
                    window.noteView()->regenerate(QStringLiteral("Regenerate"));
                    shotsSettle(200);
                    reruns.setUnderWay(std::nullopt, later.id);
                    for (const Size& size : {sizes[1], sizes[2]}) {
                        window.resize(size.size);
                        shotsSettle(300);
                        shootWindow(QStringLiteral("note-%1-refused-killed%2-%3")
                                        .arg(QLatin1String(left.name), QLatin1String(size.suffix), theme));
                    }
                    window.resize(sizes[1].size);
                }
                if (left.status == "analysis failed") CallFailures().clear(path);
                if (waiting) window.setPullProgress(std::nullopt, PullSource::SpeechModel);
                reruns.setUnderWay(std::nullopt);
                if (!kept.isEmpty()) shotsWrite(path, kept);
                if (extra) {
                    QFile::remove(path);
                    if (left.audio) QFile::remove(root + QStringLiteral("/") + QLatin1String(left.audio));
                }
            }
            window.state().reloadKeepingSelection();
            shotsSettle(250);
        }
        // The call not transcribed yet, open while its run writes the
        // conversation (no language model, so its analysis failed).
        {
            const QString teams = root + QStringLiteral("/Calls/2026-03-09 0900 Call Teams.md");
            QFile filedFile(teams);
            const QByteArray filed = filedFile.open(QIODevice::ReadOnly) ? filedFile.readAll() : QByteArray();
            filedFile.close();
            window.state().openNote(noteNamed(QStringLiteral("2026-03-09 0900 Call Teams.md")));
            shotsSettle(250);
            QByteArray ran = filed;
            ran.replace("status: recorded\n", "participants: [Owner]\nstatus: analysis failed\n");
            ran += "\n\n## Conversation\n\n";
            const char* lines[] = {"Morning, shall we go through the rollout plan?", "Yes, I have the dates here.",
                                   "Good. The first group moves on Monday.", "Then support needs the guide by Friday.",
                                   "I will send it tomorrow.", "And the second group?",
                                   "Two weeks later, once the first is settled.", "That works for us."};
            for (int i = 0; i < 8; ++i)
                ran += "**" + (i % 2 ? "Remote " + QByteArray::number(1 + i / 2 % 2) : QByteArray("Owner")) + "** [00:00:" +
                       QByteArray::number(10 + i * 6) + "]: " + lines[i] + "\n\n";
            shotsWrite(teams, ran);
            window.state().reloadKeepingSelection();
            for (const Size& size : {sizes[1], sizes[2]}) {
                window.resize(size.size);
                shotsSettle(400);
                shootWindow(QStringLiteral("note-after-run%1-%2").arg(QLatin1String(size.suffix), theme));
            }
            shotsWrite(teams, filed);
            window.state().reloadKeepingSelection();
            shotsSettle(250);
        }
        window.resize(sizes[0].size);
        window.state().openNote(noteNamed(QStringLiteral("2026-03-09 1330 Call Zoom.md")));
        shotsSettle(150);

        // Without a tray host the window's menu carries the tray's rows.
        {
            ShellShots::Dictation dictation;
            TrayMenuActions rows(capture, dictation, *window.appMenu());
            rows.setVersion(QStringLiteral("0.1.0"));
            shots.append(menuShotOf("menu-no-tray-" + theme, window));
            CaptureStatus call;
            call.recordingLabel = QStringLiteral("Call Zoom");
            call.recordingStartedAt = services.now().addSecs(-754);
            call.autoRecord = true;
            call.silencePrompt = SilencePrompt{services.now().addSecs(-300), services.now().addSecs(600)};
            capture.set(call);
            shots.append(menuShotOf("menu-no-tray-recording-" + theme, window));
            capture.set({});
        }

        struct BannerCase {
            const char* name;
            CaptureStatus status;
        };
        const QDateTime now = services.now();
        CaptureStatus recording;
        recording.recordingStartedAt = now.addSecs(-754);
        recording.recordingLabel = QStringLiteral("Call Zoom");
        CaptureStatus stalled = recording;
        stalled.captureStalled = true;
        CaptureStatus still = recording;
        still.silencePrompt = SilencePrompt{now.addSecs(-300), now.addSecs(600)};
        CaptureStatus onlyMic = recording;
        onlyMic.systemChannelSilent = true;
        CaptureStatus stuck;
        stuck.audioServerStuck = true;
        stuck.audioServerStuckSince = now.addSecs(-120);
        CaptureStatus busy;
        busy.pipelineBusy = true;
        for (const BannerCase& b : {BannerCase{"recording", recording}, BannerCase{"stalled", stalled},
                                    BannerCase{"still-recording", still}, BannerCase{"only-mic", onlyMic},
                                    BannerCase{"audio-server", stuck}, BannerCase{"processing", busy}}) {
            capture.set(b.status);
            shotsSettle(100);
            shootWindow(QStringLiteral("banner-%1-%2").arg(QLatin1String(b.name), theme));
        }
        capture.set({});
        // Both pull rows as the pull statuses fill them, in each state a
        // download goes through, at each size: a first call's speech model on
        // its way beside the language model, a hub that cannot be reached, a
        // file thrown away whole after its check, and both ready.
        {
            using Phase = OllamaPullProgress::Phase;
            const auto progress = [](const char* model, Phase phase, quint64 completed, quint64 total, const char* message = "") {
                OllamaPullProgress p;
                p.model = QString::fromLatin1(model);
                p.phase = phase;
                p.completed = completed;
                p.total = total;
                p.message = QString::fromLatin1(message);
                return p;
            };
            struct PullCase {
                const char* name;
                OllamaPullProgress language;
                OllamaPullProgress speech;
            };
            const PullCase pulls[] = {
                {"", progress("qwen3.5:9b", Phase::Downloading, 1'288'490'188, 5'368'709'120),
                 progress("Whisper large-v3", Phase::Downloading, 757'000'000, 1'081'140'203)},
                {"-failed", progress("qwen3.5:9b", Phase::Failed, 0, 0, "could not reach Ollama"),
                 progress("Whisper large-v3", Phase::Failed, 0, 0, "the hub could not be reached")},
                {"-failed-check", progress("qwen3.5:9b", Phase::Downloading, 1'288'490'188, 5'368'709'120),
                 progress("Whisper large-v3", Phase::Failed, 25'165'824, 25'165'824, "checksum did not match")},
                {"-ready", progress("qwen3.5:9b", Phase::Done, 5'368'709'120, 5'368'709'120),
                 progress("Whisper large-v3", Phase::Done, 1'081'140'203, 1'081'140'203)},
            };
            // In a library of several projects, as a sidebar that has
            // little room shows them. The rows come, and are made anew at
            // each update, while the window stays at its size.
            const QStringList projects{QStringLiteral("Billing migration"), QStringLiteral("Hiring"), QStringLiteral("Onboarding"),
                                       QStringLiteral("Quarterly planning"), QStringLiteral("Support rota"), QStringLiteral("Vendor review")};
            for (const QString& project : projects)
                shotsWrite(root + QStringLiteral("/Projects/") + project + QStringLiteral(".md"),
                           "---\nname: " + project.toUtf8() + "\n---\n\nA project.\n");
            window.state().reloadKeepingSelection();
            shotsSettle(250);
            for (const PullCase& pull : pulls)
                for (const Size& size : sizes) {
                    window.setPullProgress(std::nullopt);
                    window.setPullProgress(std::nullopt, PullSource::SpeechModel);
                    window.resize(size.size);
                    shotsSettle(100);
                    window.setPullProgress(ModelPullRows::row(pull.language, PullSource::LanguageModel));
                    window.setPullProgress(ModelPullRows::row(pull.speech, PullSource::SpeechModel), PullSource::SpeechModel);
                    shotsSettle(100);
                    shootWindow(QStringLiteral("banner-model-pull%1%2-%3").arg(QLatin1String(pull.name), QLatin1String(size.suffix), theme));
                }
            for (const QString& project : projects) QFile::remove(root + QStringLiteral("/Projects/") + project + QStringLiteral(".md"));
            window.state().reloadKeepingSelection();
            shotsSettle(250);
            window.resize(sizes[0].size);
        }
        window.setPullProgress(std::nullopt);
        window.setPullProgress(std::nullopt, PullSource::SpeechModel);

        if (ReadingPane* view = window.noteView(); view && view->player()) {
            Shot shot = shotOf("player-" + theme, *view->player());
            shot.problems = check(*view->player(), shot.image);
            shots.append(shot);
        }

        // The delete question, Cancel its default button.
        window.state().requestDelete(noteNamed(QStringLiteral("2026-03-09 1330 Call Zoom.md")));
        if (QMessageBox* question = window.deleteDialog()) {
            shotsSettle(150);
            Shot shot = shotOf("delete-question-" + theme, *question);
            shot.problems = check(*question, shot.image);
            shots.append(shot);
        }
        window.state().cancelDelete();
        shotsSettle(50);

        ReviewReportView::Report report;
        report.notes = 312;
        report.flagged = 41;
        report.counts[ReviewReportView::Kind::UnknownName] = 23;
        report.counts[ReviewReportView::Kind::Cleanup] = 9;
        report.counts[ReviewReportView::Kind::Transcript] = 4;
        for (int i = 0; i < 30; ++i)
            report.worst.append({QStringLiteral("2026-02-%1 1000 Call Zoom.md").arg(28 - i % 28, 2, 10, QLatin1Char('0')),
                                 {QStringLiteral("participant without a People page: Eve"), QStringLiteral("transcript partial")}});
        ReviewReportView sheet({}, root, QStringLiteral("Owner"), &window);
        sheet.showReport(report);
        sheet.show();
        shotsSettle(100);
        {
            Shot shot = shotOf("report-" + theme, sheet);
            shot.problems = check(sheet, shot.image);
            shots.append(shot);
        }
        sheet.hide();

        for (const Size& size : {sizes[0], sizes[1]}) {
            window.resize(size.size);
            window.state().clickProject(QStringLiteral("Atlas"));
            shotsSettle(150);
            shootWindow(QStringLiteral("project%1-%2").arg(QLatin1String(size.suffix), theme));
            window.state().clickProject(QStringLiteral("Atlas"));
        }
        window.hide();

        // The tray's glyphs as the tray draws them for a desktop of this
        // scheme (and for one that says nothing), on a light panel above and
        // a dark one below, at twice and at once their size.
        using Scheme = DesktopColorScheme::Scheme;
        for (const auto& [suffix, scheme] : {std::pair<QString, Scheme>{theme, dark ? Scheme::Dark : Scheme::Light},
                                             std::pair<QString, Scheme>{QStringLiteral("unknown"), Scheme::Unknown}}) {
            if (suffix == QLatin1String("unknown") && !dark) continue;
            const MenuBarIcon::PanelInks inks = MenuBarIcon::panelInks(scheme);
            QImage icons(420, 120, QImage::Format_ARGB32);
            QPainter p(&icons);
            p.fillRect(QRect(0, 0, icons.width(), 60), QColor(0xf6, 0xf5, 0xf4));
            p.fillRect(QRect(0, 60, icons.width(), 60), QColor(0x30, 0x30, 0x30));
            for (int strip = 0; strip < 2; ++strip) {
                int x = 8;
                for (TrayMenu::Icon which : {TrayMenu::Icon::Dot, TrayMenu::Icon::Working, TrayMenu::Icon::Warning,
                                             TrayMenu::Icon::RecordingDot}) {
                    const QImage big = MenuBarIcon::image(which, inks, 2);
                    p.drawImage(QRect(x, strip * 60 + 12, big.width(), big.height()), big);
                    const QImage small = MenuBarIcon::image(which, inks, 1);
                    p.drawImage(QRect(x + 44, strip * 60 + 21, small.width(), small.height()), small);
                    x += 100;
                }
            }
            p.end();
            shots.append(Shot{"icons-" + suffix, icons, {}, {}});
        }
    }
    QApplication::setPalette(original);
    return shots;
}

bool varied(const QImage& image) {
    if (image.isNull()) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return true;
    return false;
}

bool holdsContrast(const QImage& image, const QRect& rect) {
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty()) return false;
    const QColor bg = image.pixelColor(qMin(image.width() - 1, r.right() + 2), r.top());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (contrast(image.pixelColor(x, y), bg) >= readableContrast) return true;
    return false;
}

double contrast(const QColor& a, const QColor& b) {
    const double la = shotsLuminance(a), lb = shotsLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double iconContrast(const QImage& image, const QRect& rect) {
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty()) return 1.0;
    // The surface: the commonest colour along the area's edge.
    QHash<QRgb, int> counts;
    for (int x = area.left(); x <= area.right(); ++x) {
        ++counts[image.pixel(x, area.top())];
        ++counts[image.pixel(x, area.bottom())];
    }
    QRgb surface = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(surface)) surface = it.key();
    // The symbol's pixels, weakest first; a smoothed edge is weaker than the
    // stroke it lines, so the strongest fifth stands for the stroke. A face
    // shaded from top to bottom (a button under the pointer) is surface too:
    // its shades lie within a few per cent of each other.
    QList<double> drawn;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (const double apart = contrast(image.pixelColor(x, y), QColor(surface)); apart >= 1.15) drawn << apart;
    if (drawn.isEmpty()) return 1.0;
    std::sort(drawn.begin(), drawn.end());
    return drawn.at(qsizetype(double(drawn.size() - 1) * 0.8));
}

QStringList check(const QWidget& window, const QImage& image) {
    QStringList problems;
    struct Placed {
        const QWidget* widget;
        QRect rect;
        QString text;
    };
    QList<Placed> placed;
    const QRect frame = window.rect();
    const qreal ratio = image.width() / qreal(std::max(1, window.width()));
    // Panes scroll down, never sideways: a bar along the bottom means
    // something is wider than its column.
    QList<const QAbstractScrollArea*> areas;
    if (const auto* itself = qobject_cast<const QAbstractScrollArea*>(&window)) areas << itself;
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>())
        if (area->isVisibleTo(&window)) areas << area;
    for (const QAbstractScrollArea* area : areas)
        if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && area->horizontalScrollBar()->maximum() > 0)
            problems << QStringLiteral("scrolls sideways by %1 px: %2")
                            .arg(area->horizontalScrollBar()->maximum())
                            .arg(area->objectName().isEmpty() ? QString::fromLatin1(area->metaObject()->className())
                                                              : area->objectName());
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) continue;
        const QString text = shotsText(w);
        if (text.trimmed().isEmpty() || w->inherits("SettingsSidebarRow")) continue;
        // Only what lies in a scroll area's view can be seen.
        QRect rect(w->mapTo(&window, QPoint(0, 0)), w->size());
        const QWidget* clip = w->parentWidget();
        bool hidden = false;
        while (clip && clip != &window) {
            if (clip->inherits("QAbstractScrollArea") || clip->objectName() == QStringLiteral("qt_scrollarea_viewport")) {
                const QRect view(clip->mapTo(&window, QPoint(0, 0)), clip->size());
                // Panes scroll down, never sideways: text past the right edge is lost.
                if (rect.right() > view.right() && rect.bottom() >= view.top() && rect.top() <= view.bottom())
                    problems << QStringLiteral("cut off at the right: ") + text;
                if (!view.intersects(rect)) hidden = true;
                rect = rect.intersected(view);
            }
            clip = clip->parentWidget();
        }
        if (hidden || rect.isEmpty()) continue;
        if (!frame.contains(QRect(w->mapTo(&window, QPoint(0, 0)), w->size())) && rect == QRect(w->mapTo(&window, QPoint(0, 0)), w->size()))
            problems << QStringLiteral("outside the window: ") + text;
        placed.append({w, rect, text});
        // A label on one line shows its whole text.
        if (const auto* label = qobject_cast<const QLabel*>(w);
            label && !label->wordWrap() && label->textFormat() != Qt::RichText && !text.contains(QLatin1Char('\n')) &&
            label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width() + 1)
            problems << QStringLiteral("cut off in its line: ") + text;
        // A closed picker shows its whole choice.
        if (const auto* picker = qobject_cast<const QComboBox*>(w); picker && !picker->isEditable()) {
            QStyleOptionComboBox option;
            option.initFrom(picker);
            option.editable = false;
            const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
            if (picker->fontMetrics().horizontalAdvance(text) > field.width() - 2)
                problems << QStringLiteral("cut off in its picker: ") + text;
        }
        // A label that wraps has the height its lines need; one that does
        // not, the height of its line at least.
        if (const auto* label = qobject_cast<const QLabel*>(w);
            label && (label->wordWrap() ? label->heightForWidth(label->width()) > label->height() + 1
                                        : label->contentsRect().height() + 1 < label->fontMetrics().height()))
            problems << QStringLiteral("cut off at the bottom: ") + text;
        // The background: the commonest colour along the widget's top row; a
        // button, a picker or a field paints a face of its own inside its
        // frame, so there just inside the frame, above and below the text.
        const bool face = qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
                          w->inherits("QPushButton") || w->inherits("QToolButton");
        QHash<QRgb, int> counts;
        const int inset = face ? 4 : 0;
        const QList<int> rows = face ? QList<int>{rect.top() + 2, rect.bottom() - 2} : QList<int>{rect.top()};
        for (const int row : rows) {
            const int y = int(row * ratio);
            for (int x = int((rect.left() + inset) * ratio); x < int((rect.right() - inset) * ratio); ++x)
                if (image.rect().contains(x, y)) ++counts[image.pixel(x, y)];
        }
        if (counts.isEmpty()) continue;
        QRgb background = counts.constBegin().key();
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
            if (it.value() > counts.value(background)) background = it.key();
        // The text as the palette tells the widget to draw it, and as it
        // was drawn: a style sheet above a widget may paint it in another
        // colour. Smoothed small letters rarely reach their full colour, so
        // what was drawn only has to come near it.
        const double told = contrast(shotsTextColour(w), QColor(background));
        double drawn = 1.0;
        const QRect inner = QRect(QPoint(int((rect.left() + inset) * ratio), int(rect.top() * ratio)),
                                  QPoint(int((rect.right() - inset) * ratio), int(rect.bottom() * ratio)))
                                .intersected(image.rect());
        for (int py = inner.top(); py <= inner.bottom(); ++py)
            for (int px = inner.left(); px <= inner.right(); ++px)
                drawn = std::max(drawn, contrast(image.pixelColor(px, py), QColor(background)));
        if (told < readableContrast)
            problems << QStringLiteral("contrast %1:1: %2").arg(told, 0, 'f', 2).arg(text);
        // Rich text may colour parts of itself.
        static const QRegularExpression coloured(QStringLiteral("color:\\s*(#[0-9a-fA-F]{6})"));
        if (const auto* label = qobject_cast<const QLabel*>(w); label && label->textFormat() == Qt::RichText)
            for (const QRegularExpressionMatch& m : coloured.globalMatch(text)) {
                const double part = contrast(QColor(m.captured(1)), QColor(background));
                if (part < readableContrast)
                    problems << QStringLiteral("contrast %1:1 of %2 in: %3").arg(part, 0, 'f', 2).arg(m.captured(1), text);
            }
        else if (drawn < drawnContrast && rect == QRect(w->mapTo(&window, QPoint(0, 0)), w->size()))
            problems << QStringLiteral("drawn at contrast %1:1: %2").arg(drawn, 0, 'f', 2).arg(text);
    }
    // A button that shows only its symbol: the symbol reads against the
    // surface it stands on, and against the face the button shows under the
    // pointer.
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(&window) || !button->isEnabled() || button->icon().isNull() || !button->text().isEmpty())
            continue;
        const QRect rect(button->mapTo(&window, QPoint(0, 0)), button->size());
        if (!frame.contains(rect)) continue;
        const QString name = button->objectName().isEmpty() ? button->toolTip() : button->objectName();
        // The symbol's square, centred as the button draws it, and a little
        // of what it stands on around it.
        QRect symbol(QPoint(0, 0), button->iconSize());
        symbol.moveCenter(QRect(QPoint(0, 0), button->size()).center());
        symbol.adjust(-2, -2, 2, 2);
        const auto scaled = [](const QRect& r, qreal by) {
            return QRect(QPoint(int(r.left() * by), int(r.top() * by)), QPoint(int(r.right() * by), int(r.bottom() * by)));
        };
        const double reached = iconContrast(image, scaled(symbol.translated(rect.topLeft()), ratio));
        if (reached < iconReadable) problems << QStringLiteral("symbol at contrast %1:1: %2").arg(reached, 0, 'f', 2).arg(name);
        // Hovered: drawn where it stands, as the pointer over it shows it.
        QWidget* top = button->window();
        button->setAttribute(Qt::WA_UnderMouse, true);
        const QImage hovered = top->grab(QRect(button->mapTo(top, QPoint(0, 0)), button->size())).toImage();
        button->setAttribute(Qt::WA_UnderMouse, false);
        button->update();
        const double underPointer = iconContrast(hovered, scaled(symbol, hovered.width() / qreal(std::max(1, button->width()))));
        if (underPointer < iconReadable)
            problems << QStringLiteral("symbol under the pointer at contrast %1:1: %2").arg(underPointer, 0, 'f', 2).arg(name);
    }
    for (int i = 0; i < placed.size(); ++i)
        for (int j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed.at(i);
            const Placed& b = placed.at(j);
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            if (a.rect.intersects(b.rect)) problems << QStringLiteral("overlap: ") + a.text + QStringLiteral(" / ") + b.text;
        }
    return problems;
}

}  // namespace ShellShots
