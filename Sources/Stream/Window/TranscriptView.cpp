#include "TranscriptView.h"

#include "AudioPlayerModel.h"
#include "ReadingPaneText.h"
#include "WindowPalette.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

namespace {
// Row geometry: an inset of 4 around the column, 10 more on the leading side
// for the owner's turns, 2 between the speaker line and the text, 3 between
// text lines, 10 below each row.
constexpr int kTranscriptInset = 4;
constexpr int kTranscriptOwnerInset = 10;
constexpr int kTranscriptHeadGap = 2;
constexpr qreal kTranscriptLineGap = 3;
constexpr int kTranscriptRowGap = 10;
// Text layouts kept: more than a tall screen shows, few enough that a long
// call scrolled end to end does not keep one per turn.
constexpr size_t kTranscriptKeptLayouts = 160;

// The played row's corners.
constexpr int kTranscriptHighlightRadius = 6;
// The start time's box beside the speaker: 6 after the name, 80 wide.
constexpr int kTranscriptTimeGap = 6;
constexpr int kTranscriptTimeWidth = 80;

QFont transcriptFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Lays `text` out on one line and returns where its top-left goes in a box of
// `box`, as QPainter::drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text)
// places it; drawing the kept layout costs a fraction of drawText, which
// shapes the text again on every call.
QPointF layOutInBox(QTextLayout& layout, QString text, const QFont& font, QSize box, Qt::LayoutDirection direction) {
    // drawText shows these as spaces on one line.
    for (QChar& c : text)
        if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
    layout.setText(text);
    layout.setFont(font);
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) return {};
    // drawText centres the line's ascent and descent, unrounded, and in a
    // right-to-left painter puts Qt::AlignLeft text at the box's right.
    const qreal x = direction == Qt::RightToLeft ? box.width() - line.horizontalAdvance() : 0;
    return QPointF(x, (box.height() - (line.ascent() + line.descent())) / 2);
}

// The played row's rounded highlight, pixel for pixel as one antialiased
// fill of the rounded rectangle, at a fraction of its cost: the straight
// parts are plain fills and only the four corners go through the path fill.
void paintHighlight(QPainter& painter, const QRect& row, const QColor& colour) {
    const int r = kTranscriptHighlightRadius;
    if (row.width() < 2 * r || row.height() < 2 * r) {
        QPainterPath path;
        path.addRoundedRect(QRectF(row), r, r);
        painter.fillPath(path, colour);
        return;
    }
    painter.fillRect(QRect(row.left() + r, row.top(), row.width() - 2 * r, r), colour);
    painter.fillRect(QRect(row.left(), row.top() + r, row.width(), row.height() - 2 * r), colour);
    painter.fillRect(QRect(row.left() + r, row.top() + row.height() - r, row.width() - 2 * r, r), colour);
    // Each corner: its square's part inside the arc, the same arcs as
    // QPainterPath::addRoundedRect draws.
    const QRectF f(row);
    const qreal d = 2 * r;
    QPainterPath corners;
    corners.moveTo(f.left() + r, f.top() + r);
    corners.lineTo(f.left(), f.top() + r);
    corners.arcTo(QRectF(f.left(), f.top(), d, d), 180, -90);
    corners.closeSubpath();
    corners.moveTo(f.right() - r, f.top() + r);
    corners.lineTo(f.right() - r, f.top());
    corners.arcTo(QRectF(f.right() - d, f.top(), d, d), 90, -90);
    corners.closeSubpath();
    corners.moveTo(f.right() - r, f.bottom() - r);
    corners.lineTo(f.right(), f.bottom() - r);
    corners.arcTo(QRectF(f.right() - d, f.bottom() - d, d, d), 0, -90);
    corners.closeSubpath();
    corners.moveTo(f.left() + r, f.bottom() - r);
    corners.lineTo(f.left() + r, f.bottom());
    corners.arcTo(QRectF(f.left(), f.bottom() - d, d, d), 270, -90);
    corners.closeSubpath();
    painter.fillPath(corners, colour);
}
}  // namespace

// A row laid out once: the speaker and start time on the head line, each
// with its offset in its box, and the turn's text wrapped to the column.
struct TranscriptView::RowLayouts {
    QTextLayout speaker;
    QPointF speakerAt;
    int speakerWidth = 0;
    QTextLayout time;
    QPointF timeAt;
    QTextLayout text;
};

struct TranscriptView::Metrics {
    QFont speaker = transcriptFont(11, QFont::Bold);
    QFont time = transcriptFont(10);
    QFont text = transcriptFont(13);
    int headHeight;
    qreal lineHeight;
    qreal averageChar;
    Metrics() {
        time.setStyleHint(QFont::Monospace);
        const QFontMetricsF s(speaker), t(text);
        headHeight = qCeil(qMax(s.height(), QFontMetricsF(time).height()));
        lineHeight = t.height() + kTranscriptLineGap;
        averageChar = t.averageCharWidth();
    }
    static const Metrics& shared() {
        static const Metrics metrics;
        return metrics;
    }
};

TranscriptView::TranscriptView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(QStringLiteral("Transcript"));
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::setTurns(const QList<NoteBody::Turn>& turns, const std::optional<QString>& owner) {
    m_turns = turns;
    m_owner = owner;
    m_starts.clear();
    m_starts.reserve(turns.size());
    m_timedRows.clear();
    m_timedStarts.clear();
    m_startsInOrder = true;
    for (int i = 0; i < turns.size(); ++i) {
        const std::optional<double>& start = turns.at(i).seconds;
        m_starts.append(start);
        if (!start) continue;
        if (!std::isfinite(*start) || (!m_timedStarts.isEmpty() && *start < m_timedStarts.constLast()))
            m_startsInOrder = false;
        m_timedRows.append(i);
        m_timedStarts.append(*start);
    }
    dropLayouts();
    m_heights = QVector<int>(turns.size(), 0);
    m_measured = QVector<bool>(turns.size(), false);
    m_layoutWidth = width();
    for (int i = 0; i < m_turns.size(); ++i) m_heights[i] = estimatedHeight(i, m_layoutWidth);
    relayoutOffsets();
    m_playing = playingAt(m_playhead);
    updateGeometry();
    update();
}

void TranscriptView::setPlayhead(double seconds) {
    m_playhead = seconds;
    const QList<int> now = playingAt(seconds);
    if (now == m_playing) return;
    // Only the rows whose highlight changed are repainted.
    for (int row : std::as_const(m_playing))
        if (!now.contains(row)) update(rowRect(row));
    for (int row : now)
        if (!m_playing.contains(row)) update(rowRect(row));
    m_playing = now;
}

QList<int> TranscriptView::playingAt(double seconds) const {
    if (!m_startsInOrder) return ReadingPaneText::playingRows(m_starts, seconds);
    if (seconds <= 0) return {};
    // Each timed turn ends where the next one starts: the played one is the
    // last to start at or before the playhead.
    const auto after = std::upper_bound(m_timedStarts.cbegin(), m_timedStarts.cend(), seconds);
    if (after == m_timedStarts.cbegin()) return {};
    return {m_timedRows.at(int(after - m_timedStarts.cbegin()) - 1)};
}

bool TranscriptView::isOwnersTurn(int index) const {
    return m_owner && index >= 0 && index < m_turns.size() && m_turns.at(index).speaker == *m_owner;
}

int TranscriptView::rowWidth(int width) const { return qMax(60, qMin(maxRowWidth, width)); }

int TranscriptView::textWidth(int index, int width) const {
    return rowWidth(width) - 2 * kTranscriptInset - (isOwnersTurn(index) ? kTranscriptOwnerInset : 0);
}

int TranscriptView::estimatedHeight(int index, int width) const {
    const Metrics& m = Metrics::shared();
    const qreal perLine = qMax<qreal>(1, std::floor(textWidth(index, width) / m.averageChar));
    // Word wrap leaves lines a little short: count 10 % more characters.
    const int lines = qMax(1, int(std::ceil(m_turns.at(index).text.size() * 1.1 / perLine)));
    return 2 * kTranscriptInset + m.headHeight + kTranscriptHeadGap + qCeil(lines * m.lineHeight - kTranscriptLineGap) +
           kTranscriptRowGap;
}

std::unique_ptr<TranscriptView::RowLayouts> TranscriptView::rowLayouts(int index, int width) const {
    const Metrics& m = Metrics::shared();
    const NoteBody::Turn& turn = m_turns.at(index);
    auto row = std::make_unique<RowLayouts>();
    row->speakerWidth = QFontMetrics(m.speaker).horizontalAdvance(turn.speaker);
    row->speakerAt =
        layOutInBox(row->speaker, turn.speaker, m.speaker, QSize(row->speakerWidth + 1, m.headHeight), layoutDirection());
    if (turn.seconds)
        row->timeAt = layOutInBox(row->time, AudioPlayerModel::timeText(*turn.seconds), m.time,
                                  QSize(kTranscriptTimeWidth, m.headHeight), layoutDirection());
    QTextLayout& layout = row->text;
    layout.setText(turn.text);
    layout.setFont(m.text);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    qreal y = 0;
    const int w = textWidth(index, width);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(w);
        line.setPosition(QPointF(0, y));
        y += line.height() + kTranscriptLineGap;
    }
    layout.endLayout();
    return row;
}

const TranscriptView::RowLayouts& TranscriptView::layoutOf(int index) {
    const auto kept = m_layouts.find(index);
    if (kept != m_layouts.end()) return *kept->second;
    if (m_layoutOrder.size() >= kTranscriptKeptLayouts) {
        m_layouts.erase(m_layoutOrder.front());
        m_layoutOrder.pop_front();
    }
    m_layoutOrder.push_back(index);
    return *m_layouts.emplace(index, rowLayouts(index, m_layoutWidth)).first->second;
}

void TranscriptView::dropLayouts() {
    m_layouts.clear();
    m_layoutOrder.clear();
}

int TranscriptView::measure(int index) {
    const Metrics& m = Metrics::shared();
    const QTextLayout& layout = layoutOf(index).text;
    const qreal textHeight = layout.lineCount() > 0 ? layout.boundingRect().height() : m.lineHeight - kTranscriptLineGap;
    m_measured[index] = true;
    return 2 * kTranscriptInset + m.headHeight + kTranscriptHeadGap + qCeil(textHeight) + kTranscriptRowGap;
}

void TranscriptView::relayoutOffsets() {
    m_tops.resize(m_heights.size());
    int y = 0;
    for (int i = 0; i < m_heights.size(); ++i) {
        m_tops[i] = y;
        y += m_heights.at(i);
    }
    m_total = y;
}

void TranscriptView::measureRange(int top, int bottom) {
    bool changed = false;
    // Measuring may change heights, and so which rows lie in the range: go
    // until the rows measured cover it.
    for (int i = qMax(0, rowAt(top)); i >= 0 && i < m_turns.size() && m_tops.at(i) <= bottom; ++i) {
        if (m_measured.at(i)) continue;
        const int h = measure(i);
        if (h != m_heights.at(i)) {
            m_heights[i] = h;
            // Offsets after this row shift; only the next rows' tops matter here.
            int y = m_tops.at(i) + h;
            for (int j = i + 1; j < m_heights.size(); ++j) {
                m_tops[j] = y;
                y += m_heights.at(j);
            }
            m_total = y;
            changed = true;
        }
    }
    if (changed) updateGeometry();
}

QRect TranscriptView::rowRect(int index) const {
    if (index < 0 || index >= m_tops.size()) return {};
    return QRect(0, m_tops.at(index), rowWidth(width()), m_heights.at(index) - kTranscriptRowGap);
}

int TranscriptView::rowAt(int y) const {
    if (m_tops.isEmpty() || y < 0) return m_tops.isEmpty() ? -1 : 0;
    const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
    return int(it - m_tops.cbegin()) - 1;
}

int TranscriptView::measuredRows() const { return int(std::count(m_measured.cbegin(), m_measured.cend(), true)); }

int TranscriptView::heightForWidth(int width) const {
    if (width == m_layoutWidth) return m_total;
    int total = 0;
    for (int i = 0; i < m_turns.size(); ++i) total += estimatedHeight(i, width);
    return total;
}

QSize TranscriptView::sizeHint() const { return QSize(maxRowWidth, m_total); }
QSize TranscriptView::minimumSizeHint() const { return QSize(60, m_total); }

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (rowWidth(width()) == rowWidth(m_layoutWidth)) {
        m_layoutWidth = width();
        return;
    }
    // A new width: every row is estimated again and measured when seen.
    m_layoutWidth = width();
    dropLayouts();
    for (int i = 0; i < m_turns.size(); ++i) {
        m_heights[i] = estimatedHeight(i, m_layoutWidth);
        m_measured[i] = false;
    }
    relayoutOffsets();
    updateGeometry();
}

void TranscriptView::paintEvent(QPaintEvent* event) {
    if (m_turns.isEmpty()) return;
    const QRect area = event->rect();
    measureRange(area.top(), area.bottom());
    const Metrics& m = Metrics::shared();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor lit = WindowPalette::accentSoft();
    lit.setAlphaF(0.35);
    for (int i = qMax(0, rowAt(area.top())); i < m_turns.size() && m_tops.at(i) <= area.bottom(); ++i) {
        const QRect row = rowRect(i);
        // A turn change repaints two rows, which may lie far apart: the rows
        // between them are not painted.
        if (!event->region().intersects(row)) continue;
        const bool playing = m_playing.contains(i);
        const bool owners = isOwnersTurn(i);
        if (playing) paintHighlight(painter, row, lit);
        if (owners) painter.fillRect(QRect(row.left(), row.top(), 2, row.height()), WindowPalette::accentSoft());
        const RowLayouts& layouts = layoutOf(i);
        const int left = row.left() + kTranscriptInset + (owners ? kTranscriptOwnerInset : 0);
        const int top = row.top() + kTranscriptInset;
        painter.setPen(owners ? WindowPalette::accent() : WindowPalette::ink2());
        layouts.speaker.draw(&painter, QPointF(left, top) + layouts.speakerAt);
        if (m_turns.at(i).seconds) {
            painter.setPen(playing ? WindowPalette::accent() : WindowPalette::ink2());
            const int timeLeft = left + layouts.speakerWidth + kTranscriptTimeGap;
            layouts.time.draw(&painter, QPointF(timeLeft, top) + layouts.timeAt);
        }
        painter.setPen(WindowPalette::ink());
        layouts.text.draw(&painter, QPointF(left, top + m.headHeight + kTranscriptHeadGap));
    }
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const QPoint at = event->position().toPoint();
    const int row = rowAt(at.y());
    if (row < 0 || !rowRect(row).contains(at)) return;
    if (const auto start = m_turns.at(row).seconds) emit seekRequested(*start);
}

bool TranscriptView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos().y());
        if (row >= 0 && rowRect(row).contains(help->pos()) && m_turns.at(row).seconds)
            QToolTip::showText(help->globalPos(), QStringLiteral("Play from here"), this, rowRect(row));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

#include "moc_TranscriptView.cpp"
