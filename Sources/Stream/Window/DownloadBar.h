#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

// A progress bar whose fill can be seen on any surface: the style's own bar
// paints its fill from the palette's highlight, which the window's light
// palette keeps almost white. The track is the surface's colour moved toward
// its text colour; the fill is the accent on a light surface and a light
// green on a dark one, each at least 3:1 against the track. With no range
// (minimum and maximum 0) a short piece of fill slides along the track,
// unless the bar is set still.
class DownloadBar : public QProgressBar {
public:
    explicit DownloadBar(QWidget* parent = nullptr);

    // A still bar with no range shows its piece of fill at rest: the sign of
    // a download that has ended stays up without waking the program.
    void setStill(bool still);

    // The colours for a surface, as painted.
    static QColor trackColour(const QColor& surface, const QColor& text);
    static QColor fillColour(const QColor& surface);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool busy() const { return minimum() == 0 && maximum() == 0; }
    bool m_still = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
};
