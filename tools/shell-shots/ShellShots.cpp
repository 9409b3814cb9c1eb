#include "ShellShots.h"

#include "AudioPlayerBar.h"
#include "BannerArea.h"
#include "MainWindow.h"
#include "MenuBarIcon.h"
#include "NoteListModel.h"
#include "NoteRowDelegate.h"
#include "ReadingPane.h"
#include "ReviewReportView.h"
#include "TrayMenuActions.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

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

class ShotActions : public NoteActions {
public:
    void trash(const QString&, const QString&) override {}
    void confirmProposal(const QString&, const QString&, const QString&, const QString&) override {}
    void rejectProposal(const QString&, const QString&, const QString&, const QString&) override {}
    void queueSummaryRerun(const QString&) override {}
    QList<ProposalGroup> proposalGroups(const QStringList& proposals) const override {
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
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(130, 130, 136));
    return p;
}

ShellShots::Shot shotOf(const QString& name, QWidget& widget, const MainWindow* window = nullptr) {
    widget.repaint();
    shotsSettle(50);
    ShellShots::Shot shot{name, widget.grab().toImage(), {}};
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
    return ShellShots::Shot{name, image, {}};
}

// Calls from these applications show their icons in the list.
void installShotApplications(const QString& dataDir) {
    ShellShots::installApplication(dataDir, QStringLiteral("us.zoom.Zoom"), QStringLiteral("quillory-shots-zoom"),
                                   QColor(0x2d, 0x8c, 0xff), QStringLiteral("Z"));
    ShellShots::installApplication(dataDir, QStringLiteral("com.slack.Slack"), QStringLiteral("quillory-shots-slack"),
                                   QColor(0x4a, 0x15, 0x4b), QStringLiteral("#"));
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
    shotsWrite(root + "/Calls/2026-03-09 1330 Call Zoom.md",
               "---\ndate: 2026-03-09T13:30:00Z\nduration: 12m\nlabel: Call Zoom\ntitle: Call with Anna about the "
               "billing migration and the budget for next quarter\nparticipants: [Owner, Anna, Bob, Dora]\nprojects: "
               "[Atlas]\naudio: recordings/zoom.wav\nunconfirmed_speakers: [Remote 1: Anna, Remote 1: Annika, Other: Bob]\n---\n\n"
               "# Call with Anna\n\n## Summary\n\nAnna walked through the billing migration.\n\n## Conversation\n\n"
               "**Owner:** Shall we start?\n**Anna:** Yes, the budget first.\n");
    shotsWrite(root + "/recordings/zoom.wav", shotsSilentWav());
    shotsWrite(root + "/Calls/2026-03-08 0915 Budget review.md",
               "---\ndate: 2026-03-08T09:15:00Z\nduration: 45m\nlabel: Call Teams\nparticipants: [Owner, Remote 1]\n"
               "projects: [Acme Website]\n---\n\nBudget review.\n");
    shotsWrite(root + "/Dictations/2026-03 Dictations.md", "---\ndate: 2026-03-06T08:00:00Z\n---\n\nA dictation.\n");
    shotsWrite(root + "/Projects/Atlas.md", "---\nname: Atlas\n---\n\nThe Atlas project.\n");
    shotsWrite(root + "/Projects/Acme Website.md", "---\nname: Acme Website\n---\n\nThe website.\n");
    shotsWrite(root + "/People/Anna.md", "---\nname: Anna\n---\n\nAnna.\n");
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

QList<Shot> take(const QString& root) {
    QList<Shot> shots;
    const QPalette original = QApplication::palette();
    QTemporaryDir applications;
    installShotApplications(applications.path());
    QStringList dataFolders{applications.path()};
    dataFolders += qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")).split(u':');
    const DataDirs dataDirs(dataFolders);
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(dark ? shotsDarkPalette() : QApplication::style()->standardPalette());
        ShellShots::Capture capture;
        ShotActions actions;
        SettingsRoute route;
        MainWindow::Services services;
        services.actions = &actions;
        services.capture = &capture;
        services.route = &route;
        services.root = [root] { return root; };
        services.owner = QStringLiteral("Owner");
        services.now = [] { return QDateTime(QDate(2026, 3, 9), QTime(15, 20), QTimeZone::utc()); };
        services.arguments = [] { return QStringList{QStringLiteral("quillory")}; };
        services.reviewReport = [](const QString&, const QString&) { return ReviewReportView::Report{}; };
        MainWindow window(services);
        window.resize(980, 680);
        window.open();
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QObject::connect(&window.state().store(), &StreamStore::notesChanged, &loop, &QEventLoop::quit);
        loop.exec();
        shotsSettle(400);
        shots.append(shotOf("window-" + theme, window, &window));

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
            shots.append(shotOf(QStringLiteral("banner-%1-%2").arg(QLatin1String(b.name), theme), window, &window));
        }
        capture.set({});
        ModelPullProgress pull;
        pull.model = QStringLiteral("qwen3.5:9b");
        pull.phase = ModelPullProgress::Phase::Downloading;
        pull.completed = 1200;
        pull.total = 4000;
        pull.line = QStringLiteral("1.2 GB of 4.0 GB (30%)");
        window.setPullProgress(pull);
        // A first call's speech model on its way too.
        ModelPullProgress speech;
        speech.model = QStringLiteral("Whisper large-v3");
        speech.phase = ModelPullProgress::Phase::Downloading;
        speech.completed = 700;
        speech.total = 1000;
        speech.line = QStringLiteral("721 MB of 1.0 GB (70%)");
        window.setPullProgress(speech, PullSource::SpeechModel);
        shotsSettle(100);
        shots.append(shotOf("banner-model-pull-" + theme, window, &window));
        window.setPullProgress(std::nullopt);
        window.setPullProgress(std::nullopt, PullSource::SpeechModel);

        if (ReadingPane* view = window.noteView(); view && view->player())
            shots.append(shotOf("player-" + theme, *view->player()));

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
        shots.append(shotOf("report-" + theme, sheet));
        sheet.hide();

        window.state().showSettings(SettingsPane::Calls);
        shotsSettle(100);
        shots.append(shotOf("settings-" + theme, window, &window));
        window.state().clickProject(QStringLiteral("Atlas"));
        shotsSettle(100);
        shots.append(shotOf("project-" + theme, window, &window));
        window.hide();

        // The tray's glyphs as the tray draws them for a desktop of this
        // scheme, on a light panel above and a dark one below, at twice and
        // at once their size.
        const MenuBarIcon::PanelInks inks = MenuBarIcon::panelInks(
            theme == QLatin1String("dark") ? DesktopColorScheme::Scheme::Dark : DesktopColorScheme::Scheme::Light);
        QImage icons(420, 120, QImage::Format_ARGB32);
        QPainter p(&icons);
        p.fillRect(QRect(0, 0, icons.width(), 60), QColor(0xf6, 0xf5, 0xf4));
        p.fillRect(QRect(0, 60, icons.width(), 60), QColor(0x30, 0x30, 0x30));
        for (int strip = 0; strip < 2; ++strip) {
            int x = 8;
            for (TrayMenu::Icon which : {TrayMenu::Icon::Dot, TrayMenu::Icon::Working, TrayMenu::Icon::Warning,
                                         TrayMenu::Icon::RecordingDot}) {
                const QImage big = MenuBarIcon::image(which, inks.ink, 2, inks.halo);
                p.drawImage(QRect(x, strip * 60 + 12, big.width(), big.height()), big);
                const QImage small = MenuBarIcon::image(which, inks.ink, 1, inks.halo);
                p.drawImage(QRect(x + 44, strip * 60 + 21, small.width(), small.height()), small);
                x += 100;
            }
        }
        p.end();
        shots.append(Shot{"icons-" + theme, icons, {}});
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
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(qGray(c.rgb()) - qGray(bg.rgb())) > 110) return true;
        }
    return false;
}

}  // namespace ShellShots
