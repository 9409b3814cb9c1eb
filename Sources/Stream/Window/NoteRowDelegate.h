#pragma once

#include "NoteActions.h"
#include "StreamNote.h"

#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>
#include <functional>

// Draws the note list: day headers and note rows (source mark, title, time
// and length, people, proposal chips, the attention bar of an unconfirmed
// other party). A click on a proposal chip is reported for its menu.
class NoteRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Grouping = std::function<QList<NoteActions::ProposalGroup>(const QStringList&)>;

    NoteRowDelegate(QString owner, Grouping grouping, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // "14:05 · 12m": the time of day in the locale's hour cycle without an
    // AM/PM marker, then the stored length when there is one.
    static QString rowMeta(const StreamNote& note);
    // The participants without the owner's own name.
    static QStringList rowPeople(const StreamNote& note, const QString& owner);
    static QString chipText(const NoteActions::ProposalGroup& group);
    static QString hourMinute(const QDateTime& moment);

    const QString& owner() const { return m_owner; }
    // Where a note row's title is drawn inside the row's rectangle.
    QRect titleRect(const StreamNote& note, const QRect& row) const { return layoutFor(note, row).title; }

signals:
    void proposalChipClicked(const QModelIndex& index, int group, const QPoint& globalPos);

private:
    struct Layout {
        QRect mark, title, meta;
        QList<QRect> people;
        QRect more;
        QList<QRect> proposals;
        int height = 0;
    };
    Layout layoutFor(const StreamNote& note, const QRect& rect) const;

    QString m_owner;
    Grouping m_grouping;
    QFont m_title, m_meta, m_chip, m_header, m_glyph;
};
