#include "FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setTrailingFrom(int index) {
    m_trailingFrom = index;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    // The widest item alone on a line.
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? m_spacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Line {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    const auto add = [this, &area](QList<Line>& lines, QLayoutItem* item) {
        const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
        if (lines.isEmpty() || (!lines.last().items.isEmpty() && lines.last().width + m_spacing + hint.width() > area.width()))
            lines.append(Line{});
        Line& line = lines.last();
        line.width += (line.items.isEmpty() ? 0 : m_spacing) + hint.width();
        line.height = std::max(line.height, hint.height());
        line.items.append(item);
    };
    QList<Line> lines;
    QList<Line> trailing;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i)->isEmpty()) continue;
        add(m_trailingFrom >= 0 && i >= m_trailingFrom ? trailing : lines, m_items.at(i));
    }
    // The trailing group joins the last line when it fits there.
    if (!trailing.isEmpty()) {
        if (trailing.size() == 1 && !lines.isEmpty() &&
            lines.last().width + m_spacing + trailing.first().width <= area.width()) {
            lines.last().height = std::max(lines.last().height, trailing.first().height);
            trailing.first().height = 0;
        }
    }
    int y = area.top();
    const auto placeLine = [&](const Line& line, int x, int height) {
        for (QLayoutItem* item : line.items) {
            const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
            if (place) item->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
            x += hint.width() + m_spacing;
        }
    };
    for (int i = 0; i < lines.size(); ++i) {
        placeLine(lines.at(i), area.left(), lines.at(i).height);
        const bool last = i == lines.size() - 1;
        if (last && !trailing.isEmpty() && trailing.first().height == 0) {
            const Line& group = trailing.first();
            placeLine(group, area.right() + 1 - group.width, lines.at(i).height);
        }
        if (!last) y += lines.at(i).height + m_lineSpacing;
    }
    int height = lines.isEmpty() ? 0 : lines.last().height;
    for (const Line& group : trailing) {
        if (group.height == 0) continue;
        if (!lines.isEmpty() || &group != &trailing.first()) y += height + m_lineSpacing;
        placeLine(group, area.right() + 1 - group.width, group.height);
        height = group.height;
    }
    const QMargins m = contentsMargins();
    return y + height - area.top() + m.top() + m.bottom();
}
