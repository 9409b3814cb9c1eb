#pragma once

#include "StreamNote.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The note list as rows: a day header before each run of notes of one day,
// then the notes. A new list is merged in row by row, keyed by note id (and
// day label), never by a reset, so the view keeps its scroll position and
// selection across rescans.
class NoteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Entry {
        QString key;
        bool header = false;
        QString day;  // header rows
        // Note rows read their note from the list the rows were made from,
        // shared by them all: a copy of each note in each row would be a
        // library's worth of fresh memory before the first rows paint.
        QList<StreamNote> notes;
        qsizetype at = -1;

        const StreamNote& note() const;
        bool operator==(const Entry& other) const;
    };

    enum Role { HeaderRole = Qt::UserRole + 1, IdRole };

    explicit NoteListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setNotes(QList<StreamNote> notes);
    const Entry& entry(int row) const { return m_entries.at(row); }
    // The row of the note with this id, or -1.
    int rowOf(const QString& id) const;

private:
    static QList<Entry> entriesFor(QList<StreamNote> notes);
    // When `next` only adds rows below the present ones (a first fill's whole
    // list after its first rows), takes it in that way and says so.
    bool appendsBelow(QList<Entry>& next);

    QList<Entry> m_entries;
};
