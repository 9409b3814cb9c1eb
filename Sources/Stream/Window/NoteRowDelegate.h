#pragma once

#include "NoteActions.h"
#include "StreamNote.h"

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QSet>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

// Draws the note list: day headers and note rows (source mark, title, time
// and length, people, proposal chips, the attention bar of an unconfirmed
// other party). A click on a proposal chip is reported for its menu. A call's
// mark is its application's icon once one is found, its glyph until then.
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
    // Where a note row's source mark (icon or glyph) is drawn.
    QRect markRect(const StreamNote& note, const QRect& row) const { return layoutFor(note, row).mark; }

    // The icon of a call's application for its mark: at once when found
    // before; otherwise none now, and the desktop entries are read on the
    // thread pool, with sourceIconFound when that turns up an icon. A miss is
    // not kept: the next paint of such a row looks again.
    std::optional<QIcon> sourceIcon(const QString& name) const;

signals:
    void proposalChipClicked(const QModelIndex& index, int group, const QPoint& globalPos);
    // An application's icon was found: rows showing its glyph can show it now.
    void sourceIconFound(const QString& name);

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
    // Names whose desktop entries are being read; one look-up each at a time.
    mutable QSet<QString> m_lookingUp;
};
