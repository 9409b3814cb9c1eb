// A download's bar can be seen: its fill stands out from its track and from
// the surface it sits on, on a light and on a dark surface, in the first-run
// window's bar as in the sidebar's pull rows.
#include "BannerArea.h"
#include "DownloadBar.h"
#include "WindowPalette.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

double downloadBarLuminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double downloadBarContrast(const QColor& a, const QColor& b) {
    const double la = downloadBarLuminance(a), lb = downloadBarLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours drawn along the middle row of `bar` at a quarter (filled) and
// at nine tenths (track) of its width.
std::pair<QColor, QColor> fillAndTrack(QProgressBar& bar) {
    const QImage image = bar.grab().toImage();
    const int y = image.height() / 2;
    return {QColor(image.pixel(image.width() / 4, y)), QColor(image.pixel(image.width() * 9 / 10, y))};
}

TEST(DownloadBarTest, TheFillCanBeSeenOnLightAndDarkSurfaces) {
    const struct {
        const char* what;
        QColor surface;
        QColor text;
    } cases[] = {
        {"white window", Qt::white, WindowPalette::ink()},
        {"soft banner", WindowPalette::bgSoft(), WindowPalette::ink()},
        {"dark theme", QColor(0x2d, 0x2d, 0x2d), QColor(0xf0, 0xf0, 0xf0)},
        {"black", Qt::black, Qt::white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget surface;
        surface.setAutoFillBackground(true);
        QPalette p = surface.palette();
        p.setColor(QPalette::Window, c.surface);
        p.setColor(QPalette::WindowText, c.text);
        surface.setPalette(p);
        auto* bar = new DownloadBar(&surface);
        bar->setRange(0, 1000);
        bar->setValue(500);
        bar->setGeometry(0, 0, 200, 8);
        surface.resize(200, 8);
        surface.show();
        const auto [fill, track] = fillAndTrack(*bar);
        EXPECT_GE(downloadBarContrast(fill, track), 3.0) << fill.name().toStdString() << " on " << track.name().toStdString();
        EXPECT_GE(downloadBarContrast(fill, c.surface), 3.0) << fill.name().toStdString();
        EXPECT_NE(track, c.surface);  // the empty part shows where the bar ends
    }
}

// Without a size the bar still shows that something happens: a piece of fill.
TEST(DownloadBarTest, WithoutASizeAPieceOfFillMoves) {
    QWidget surface;
    surface.setAutoFillBackground(true);
    QPalette p = surface.palette();
    p.setColor(QPalette::Window, Qt::white);
    surface.setPalette(p);
    auto* bar = new DownloadBar(&surface);
    bar->setRange(0, 0);
    bar->setGeometry(0, 0, 120, 8);
    surface.resize(120, 8);
    surface.show();
    const QImage image = bar->grab().toImage();
    int filled = 0;
    for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, 4)) == DownloadBar::fillColour(Qt::white)) ++filled;
    EXPECT_GT(filled, 20);
    EXPECT_LT(filled, 80);
}

// The sidebar's pull rows: the language model's and a speech model's, each
// naming its model, with a bar whose fill can be seen.
TEST(DownloadBarTest, PullRowsNameTheirModelAndShowTheirBar) {
    BannerArea area(nullptr, [] { return QDateTime::currentDateTime(); });
    area.resize(300, 200);
    area.show();
    ModelPullProgress ollama;
    ollama.model = QStringLiteral("qwen3.5:9b");
    ollama.phase = ModelPullProgress::Phase::Downloading;
    ollama.completed = 1;
    ollama.total = 4;
    ollama.line = QStringLiteral("1.2 GB of 5.0 GB (24%)");
    ModelPullProgress speech = ollama;
    speech.model = QStringLiteral("Whisper large-v3");
    speech.phase = ModelPullProgress::Phase::Done;
    speech.completed = speech.total = 4;
    speech.line = QStringLiteral("ready");
    area.setPullProgress(ollama);
    area.setPullProgress(speech, PullSource::SpeechModel);
    QStringList texts;
    for (const QLabel* label : area.findChildren<QLabel*>()) texts << label->text();
    // The speech model's row speaks of the speech model.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Setting up the local AI model (one time)"), QStringLiteral("qwen3.5:9b"),
                                  QStringLiteral("1.2 GB of 5.0 GB (24%)"), QStringLiteral("Speech model ready"),
                                  QStringLiteral("Whisper large-v3"), QStringLiteral("ready")}));
    const QList<DownloadBar*> bars = area.findChildren<DownloadBar*>();
    ASSERT_EQ(bars.size(), 4);  // a spinner and a bar per row
    DownloadBar* partly = nullptr;
    for (DownloadBar* bar : bars)
        if (bar->maximum() == 1000 && bar->value() == 250) partly = bar;
    ASSERT_NE(partly, nullptr);
    // A quarter done: the fill near its start against the track near the end.
    const QImage image = partly->grab().toImage();
    const int y = image.height() / 2;
    EXPECT_GE(downloadBarContrast(QColor(image.pixel(image.width() / 10, y)), QColor(image.pixel(image.width() * 9 / 10, y))), 3.0);
    area.setPullProgress(std::nullopt);
    area.setPullProgress(std::nullopt, PullSource::SpeechModel);
    EXPECT_FALSE(area.isVisible());
}

// A failed download's row says why in full at the sidebar's widths, each
// text apart from the others, and shows no share of a download: a file
// thrown away after its check left nothing, though every byte came.
TEST(DownloadBarTest, AFailedPullShowsItsWholeReasonAndNoBar) {
    struct Case {
        const char* reason;
        quint64 bytes;
    };
    for (const int width : {268, 220}) {
        for (const Case& c : {Case{"the hub could not be reached", 0}, Case{"checksum did not match", 25'165'824}}) {
            SCOPED_TRACE(std::to_string(width) + " " + c.reason);
            QWidget sidebar;
            auto* column = new QVBoxLayout(&sidebar);
            column->setContentsMargins(0, 0, 0, 0);
            auto* area = new BannerArea(nullptr, [] { return QDateTime::currentDateTime(); });
            column->addWidget(area);
            column->addStretch(1);
            ModelPullProgress speech;
            speech.model = QStringLiteral("Whisper large-v3");
            speech.phase = ModelPullProgress::Phase::Failed;
            speech.completed = speech.total = c.bytes;
            speech.line = QStringLiteral("failed: ") + QString::fromLatin1(c.reason);
            area->setPullProgress(speech, PullSource::SpeechModel);
            sidebar.resize(width, 400);
            sidebar.show();
            // Laid out at its width: a line that moves under the model asks
            // for its new height in a later turn.
            for (int turn = 0; turn < 5; ++turn) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                QApplication::processEvents();
            }
            for (DownloadBar* bar : area->findChildren<DownloadBar*>()) EXPECT_EQ(bar->maximum(), 0) << "a bar with a share";
            QList<QRect> placed;
            bool reasonShown = false;
            for (const QLabel* label : area->findChildren<QLabel*>()) {
                const QString text = label->text();
                reasonShown = reasonShown || text == speech.line;
                const QRect rect(label->mapTo(&sidebar, QPoint(0, 0)), label->size());
                EXPECT_LE(rect.right(), width) << text.toStdString();
                if (label->wordWrap())
                    EXPECT_GE(label->height() + 1, label->heightForWidth(label->width())) << text.toStdString();
                else
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->contentsRect().width() + 1) << text.toStdString();
                for (const QRect& other : placed) EXPECT_FALSE(rect.intersects(other)) << text.toStdString();
                placed << rect;
            }
            EXPECT_TRUE(reasonShown);
        }
    }
}

// A pull's spinner moves while the download runs; once it is over (a failed
// one stays up for good) it rests, so the program does not wake for it.
TEST(DownloadBarTest, AnEndedPullsSpinnerRests) {
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    };
    const struct {
        ModelPullProgress::Phase phase;
        bool moves;
    } cases[] = {
        {ModelPullProgress::Phase::Preparing, true},
        {ModelPullProgress::Phase::Downloading, true},
        {ModelPullProgress::Phase::Done, false},
        {ModelPullProgress::Phase::Failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.phase));
        BannerArea area(nullptr, [] { return QDateTime::currentDateTime(); });
        area.resize(300, 120);
        ModelPullProgress pull;
        pull.model = QStringLiteral("qwen3.5:9b");
        pull.phase = c.phase;
        area.setPullProgress(pull);
        area.show();
        const QList<DownloadBar*> bars = area.findChildren<DownloadBar*>();
        ASSERT_EQ(bars.size(), 1);
        PaintCount count;
        bars[0]->installEventFilter(&count);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 600) QApplication::processEvents(QEventLoop::AllEvents, 50);
        count.paints = 0;
        clock.restart();
        while (clock.elapsed() < 600) QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (c.moves) EXPECT_GE(count.paints, 3);
        else EXPECT_EQ(count.paints, 0);
    }
}

}  // namespace
