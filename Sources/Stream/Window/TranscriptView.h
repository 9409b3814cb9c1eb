#pragma once

#include "NoteBody.h"

#include <QList>
#include <QVector>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

// The conversation of a note, one row per turn: speaker, start time and text;
// the owner's turns marked, the played turn lit. One widget for the whole
// list: rows are measured when they first come into view (until then their
// height is estimated) and only rows in view are painted; the text layouts of
// the rows last seen (speaker, start time and text) are kept for the next
// paint. A playhead tick finds the played turn by a binary search over the
// start times and repaints only the rows whose highlight changed.
class TranscriptView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    void setTurns(const QList<NoteBody::Turn>& turns, const std::optional<QString>& owner);
    void setPlayhead(double seconds);

    const QList<NoteBody::Turn>& turns() const { return m_turns; }
    double playhead() const { return m_playhead; }
    QList<int> playingRows() const { return m_playing; }
    // Where row `index` lies, in this widget's coordinates.
    QRect rowRect(int index) const;
    int rowAt(int y) const;
    bool isOwnersTurn(int index) const;
    // How many rows have been measured rather than estimated.
    int measuredRows() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int maxRowWidth = 560;

signals:
    void seekRequested(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Metrics;
    struct RowLayouts;
    int rowWidth(int width) const;
    int textWidth(int index, int width) const;
    int estimatedHeight(int index, int width) const;
    int measure(int index);
    void relayoutOffsets();
    void measureRange(int top, int bottom);
    std::unique_ptr<RowLayouts> rowLayouts(int index, int width) const;
    // Row `index` laid out at the current width, from the cache.
    const RowLayouts& layoutOf(int index);
    void dropLayouts();
    QList<int> playingAt(double seconds) const;

    QList<NoteBody::Turn> m_turns;
    QList<std::optional<double>> m_starts;
    // The timed rows and their starts; when the starts never go back, the
    // played row is found by binary search.
    QVector<int> m_timedRows;
    QVector<double> m_timedStarts;
    bool m_startsInOrder = true;
    std::optional<QString> m_owner;
    double m_playhead = 0;
    QList<int> m_playing;
    QVector<int> m_heights;  // including the gap below
    QVector<bool> m_measured;
    QVector<int> m_tops;
    int m_total = 0;
    int m_layoutWidth = 0;
    std::unordered_map<int, std::unique_ptr<RowLayouts>> m_layouts;
    std::deque<int> m_layoutOrder;  // oldest first
};
