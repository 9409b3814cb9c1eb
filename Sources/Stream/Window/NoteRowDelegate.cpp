#include "NoteRowDelegate.h"

#include "NoteListModel.h"
#include "SourceIcons.h"
#include "WindowPalette.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>
#include <QThreadPool>
#include <QToolTip>

namespace {
constexpr int rowInset = 16;
constexpr int rowGap = 7;
constexpr int markWidth = 16;
const char* const speakerLabelTip = "The other party on this call is not confirmed yet";

QFont delegateFont(qreal pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}
}  // namespace

NoteRowDelegate::NoteRowDelegate(QString owner, Grouping grouping, QObject* parent)
    : QStyledItemDelegate(parent), m_owner(std::move(owner)), m_grouping(std::move(grouping)) {
    m_title = delegateFont(12.5, QFont::DemiBold);
    m_meta = delegateFont(11, QFont::Normal);
    m_chip = delegateFont(9.5, QFont::Normal);
    m_header = delegateFont(10, QFont::Medium);
    m_header.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_glyph = delegateFont(12, QFont::Normal);
}

QString NoteRowDelegate::hourMinute(const QDateTime& moment) {
    const QDateTime local = moment.toLocalTime();
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    int hour = local.time().hour();
    if (format.contains(QLatin1Char('a'), Qt::CaseInsensitive)) {
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString NoteRowDelegate::rowMeta(const StreamNote& note) {
    QString meta = hourMinute(note.date);
    if (!note.durationText.isEmpty()) meta += QStringLiteral(" \u00B7 ") + note.durationText;
    return meta;
}

QStringList NoteRowDelegate::rowPeople(const StreamNote& note, const QString& owner) {
    QStringList people;
    for (const QString& name : note.participants)
        if (name != owner) people.append(name);
    return people;
}

QString NoteRowDelegate::chipText(const NoteActions::ProposalGroup& group) {
    return group.names.join(QStringLiteral(" / ")) + QLatin1Char('?');
}

NoteRowDelegate::Layout NoteRowDelegate::layoutFor(const StreamNote& note, const QRect& rect) const {
    Layout l;
    const int left = rect.left() + rowInset;
    const int top = rect.top() + 3;
    l.mark = QRect(left, top + 1, markWidth, markWidth);
    const int textLeft = left + markWidth + rowGap;
    const int textWidth = qMax(40, rect.right() - rowInset - textLeft);
    // One line when the title fits, else two (the second cut with an
    // ellipsis); measuring the advance is far cheaper than wrapping.
    const QFontMetrics titleMetrics(m_title);
    const bool oneLine = titleMetrics.horizontalAdvance(note.displayTitle()) <= textWidth;
    l.title = QRect(textLeft, top, textWidth, oneLine ? titleMetrics.height() : titleMetrics.lineSpacing() + titleMetrics.height());

    const QFontMetrics metaMetrics(m_meta);
    const QFontMetrics chipMetrics(m_chip);
    const int metaTop = l.title.bottom() + 1 + 3;
    const int metaHeight = qMax(metaMetrics.height(), chipMetrics.height() + 3);
    int x = textLeft;
    const QString meta = rowMeta(note);
    l.meta = QRect(x, metaTop, metaMetrics.horizontalAdvance(meta), metaHeight);
    x = l.meta.right() + 1 + 5;
    // Chips that would not fit the row are left out.
    const int right = rect.right() - rowInset;
    const QStringList people = rowPeople(note, m_owner);
    for (int i = 0; i < qMin<qsizetype>(2, people.size()); ++i) {
        const int w = chipMetrics.horizontalAdvance(people.at(i)) + 12;
        if (x + w > right) break;
        l.people.append(QRect(x, metaTop + (metaHeight - chipMetrics.height() - 3) / 2, w, chipMetrics.height() + 3));
        x += w + 5;
    }
    if (people.size() >= 3) {
        const QString more = QStringLiteral("+%1").arg(people.size() - 2);
        l.more = QRect(x, metaTop, chipMetrics.horizontalAdvance(more), metaHeight);
        x = l.more.right() + 1 + 5;
    }
    if (!note.proposals.isEmpty() && m_grouping) {
        const QList<NoteActions::ProposalGroup> groups = m_grouping(note.proposals);
        for (int i = 0; i < qMin<qsizetype>(2, groups.size()); ++i) {
            const int w = chipMetrics.horizontalAdvance(chipText(groups.at(i))) + 12;
            if (x + w > right) break;
            l.proposals.append(QRect(x, metaTop + (metaHeight - chipMetrics.height() - 3) / 2, w, chipMetrics.height() + 3));
            x += w + 5;
        }
    }
    l.height = (metaTop + metaHeight + 3 + 3) - rect.top();
    return l;
}

QSize NoteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const NoteListModel*>(index.model());
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.widget ? option.widget->width() : 268;
    if (!model) return QSize(width, 20);
    const NoteListModel::Entry& e = model->entry(index.row());
    if (e.header) return QSize(width, QFontMetrics(m_header).height() + 12);
    return QSize(width, layoutFor(e.note(), QRect(0, 0, width, 100)).height);
}

void NoteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const NoteListModel*>(index.model());
    if (!model) return;
    const NoteListModel::Entry& e = model->entry(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (e.header) {
        painter->setFont(m_header);
        painter->setPen(WindowPalette::ink2());
        painter->drawText(r.adjusted(rowInset, 8, -rowInset, -2), Qt::AlignLeft | Qt::AlignBottom, e.day.toUpper());
        painter->restore();
        return;
    }
    const StreamNote& note = e.note();
    if (option.state & QStyle::State_Selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.adjusted(6, 1, -6, -1)), 6, 6);
        painter->fillPath(path, WindowPalette::accentSoft());
    } else if (option.state & QStyle::State_MouseOver) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.adjusted(6, 1, -6, -1)), 6, 6);
        painter->fillPath(path, WindowPalette::bgSoft());
    }
    const Layout l = layoutFor(note, r);

    if (note.kind == NoteKind::Call && note.needsSpeakerLabel(m_owner)) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(l.mark.left() - 7 - 3, r.top() + 3, 3, r.height() - 6), 1.5, 1.5);
        painter->fillPath(bar, WindowPalette::attention());
    }

    const std::optional<QIcon> icon = note.kind == NoteKind::Call ? sourceIcon(note.sourceText()) : std::nullopt;
    if (icon) {
        icon->paint(painter, l.mark);
    } else {
        painter->setFont(m_glyph);
        painter->setPen(WindowPalette::ink());
        const QString glyph = note.kind == NoteKind::Call ? QStringLiteral("\U0001F4DE") : QStringLiteral("\U0001F3A4");
        painter->drawText(l.mark, Qt::AlignLeft | Qt::AlignTop, glyph);
    }

    painter->setFont(m_title);
    painter->setPen(WindowPalette::ink());
    const QFontMetrics titleMetrics(m_title);
    QString title = note.displayTitle();
    if (titleMetrics.horizontalAdvance(title) > l.title.width()) {
        // Two lines at most: cut the second line with an ellipsis.
        QTextLayout layout(title, m_title);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        first.setLineWidth(l.title.width());
        layout.endLayout();
        const QString head = title.left(first.textLength());
        const QString tail = titleMetrics.elidedText(title.mid(first.textLength()), Qt::ElideRight, l.title.width());
        title = head.trimmed() + QLatin1Char('\n') + tail;
    }
    painter->drawText(l.title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);

    painter->setFont(m_meta);
    // ink2 falls just short of 4.5:1 on the selection's tint.
    painter->setPen(option.state & QStyle::State_Selected ? WindowPalette::ink() : WindowPalette::ink2());
    painter->drawText(l.meta, Qt::AlignLeft | Qt::AlignVCenter, rowMeta(note));

    painter->setFont(m_chip);
    const QStringList people = rowPeople(note, m_owner);
    for (int i = 0; i < l.people.size(); ++i) {
        QPainterPath chip;
        chip.addRoundedRect(QRectF(l.people.at(i)), l.people.at(i).height() / 2.0, l.people.at(i).height() / 2.0);
        painter->fillPath(chip, WindowPalette::bgSoft());
        painter->setPen(WindowPalette::ink2());
        painter->drawText(l.people.at(i), Qt::AlignCenter, people.at(i));
    }
    if (!l.more.isNull()) {
        painter->setPen(option.state & QStyle::State_Selected ? WindowPalette::ink() : WindowPalette::ink2());
        painter->drawText(l.more, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("+%1").arg(people.size() - 2));
    }
    if (!l.proposals.isEmpty()) {
        const QList<NoteActions::ProposalGroup> groups = m_grouping(note.proposals);
        for (int i = 0; i < l.proposals.size(); ++i) {
            const QRectF chipRect = QRectF(l.proposals.at(i)).adjusted(0.5, 0.5, -0.5, -0.5);
            QColor outline = WindowPalette::attention();
            outline.setAlphaF(0.7);
            painter->setPen(QPen(outline, 0.75));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(chipRect, chipRect.height() / 2, chipRect.height() / 2);
            painter->setPen(option.state & QStyle::State_Selected ? WindowPalette::ink() : WindowPalette::ink2());
            painter->drawText(l.proposals.at(i), Qt::AlignCenter, chipText(groups.at(i)));
        }
    }
    painter->restore();
}

std::optional<QIcon> NoteRowDelegate::sourceIcon(const QString& name) const {
    if (auto icon = SourceIcons::cached(name)) return icon;
    if (!SourceIcons::listed(name) || m_lookingUp.contains(name)) return std::nullopt;
    m_lookingUp.insert(name);
    // Painting never waits on the disk: the entries are read elsewhere, and
    // the answer comes back to this thread, dropped if the list has gone.
    QPointer<NoteRowDelegate> guard(const_cast<NoteRowDelegate*>(this));
    QThreadPool::globalInstance()->start([guard, name] {
        std::optional<QString> value = SourceIcons::iconName(name);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, name, value = std::move(value)] {
                if (!guard) return;
                guard->m_lookingUp.remove(name);
                if (SourceIcons::adopt(name, value)) emit guard->sourceIconFound(name);
            },
            Qt::QueuedConnection);
    });
    return std::nullopt;
}

bool NoteRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* list = qobject_cast<const NoteListModel*>(model);
    if (!list || list->entry(index.row()).header) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Layout l = layoutFor(list->entry(index.row()).note(), option.rect);
    for (int i = 0; i < l.proposals.size(); ++i) {
        if (l.proposals.at(i).contains(mouse->position().toPoint())) {
            emit proposalChipClicked(index, i, mouse->globalPosition().toPoint());
            return true;
        }
    }
    return false;
}

bool NoteRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    const auto* list = qobject_cast<const NoteListModel*>(index.model());
    if (!list || event->type() != QEvent::ToolTip || list->entry(index.row()).header) return false;
    const StreamNote& note = list->entry(index.row()).note();
    const Layout l = layoutFor(note, option.rect);
    for (const QRect& chip : l.proposals) {
        if (chip.contains(event->pos())) {
            QToolTip::showText(event->globalPos(),
                               QStringLiteral("Suggested name, not confirmed: click to confirm or dismiss"), view);
            return true;
        }
    }
    if (note.kind == NoteKind::Call && note.needsSpeakerLabel(m_owner)) {
        QToolTip::showText(event->globalPos(), QString::fromLatin1(speakerLabelTip), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

#include "moc_NoteRowDelegate.cpp"
