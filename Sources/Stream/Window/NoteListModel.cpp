#include "NoteListModel.h"

#include "StreamGrouping.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <array>

NoteListModel::NoteListModel(QObject* parent) : QAbstractListModel(parent) {}

int NoteListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_entries.size()); }

QVariant NoteListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    const Entry& e = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return e.header ? e.day.toUpper() : e.note().displayTitle();
    case Qt::AccessibleTextRole: return e.header ? e.day : e.note().displayTitle();
    case HeaderRole: return e.header;
    case IdRole: return e.header ? QString() : e.note().id;
    default: return {};
    }
}

Qt::ItemFlags NoteListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return m_entries.at(index.row()).header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

const StreamNote& NoteListModel::Entry::note() const {
    static const StreamNote none;
    return at >= 0 && at < notes.size() ? notes.at(at) : none;
}

bool NoteListModel::Entry::operator==(const Entry& other) const {
    return key == other.key && header == other.header && day == other.day && (header || note() == other.note());
}

QList<NoteListModel::Entry> NoteListModel::entriesFor(QList<StreamNote> notes) {
    QList<Entry> out;
    out.reserve(notes.size() + notes.size() / 2);
    // The zone's own rules: a local-time conversion asks the C library,
    // which looks at /etc/localtime again each time.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    auto localDate = [&zone](const QDateTime& moment) {
        return zone.isValid() ? moment.toTimeZone(zone).date() : moment.toLocalTime().date();
    };
    // A label names month and day alone: a year of days is formatted once.
    std::array<QString, 13 * 32> labels;
    QHash<QString, int> seenDays;
    QDate lastDate;
    QString lastLabel;
    bool first = true;
    for (qsizetype at = 0; at < notes.size(); ++at) {
        const StreamNote& note = std::as_const(notes)[at];
        const QDate date = localDate(note.date);
        QString label = lastLabel;
        if (first || date != lastDate) {
            QString& known = labels[size_t(date.isValid() ? date.month() * 32 + date.day() : 0)];
            if (known.isNull()) known = StreamGrouping::dayLabel(date);
            label = known;
        }
        if (first || label != lastLabel) {
            // A label recurs a year later; the count keeps the keys apart.
            const int occurrence = seenDays[label]++;
            out.append(Entry{QStringLiteral("\x01%1#%2").arg(label).arg(occurrence), true, label, {}, -1});
        }
        out.append(Entry{note.id, false, {}, notes, at});
        first = false;
        lastDate = date;
        lastLabel = label;
    }
    return out;
}

int NoteListModel::rowOf(const QString& id) const {
    for (int row = 0; row < m_entries.size(); ++row)
        if (!m_entries.at(row).header && m_entries.at(row).key == id) return row;
    return -1;
}

bool NoteListModel::appendsBelow(QList<Entry>& next) {
    if (next.size() < m_entries.size()) return false;
    for (qsizetype row = 0; row < m_entries.size(); ++row)
        if (m_entries.at(row).key != next.at(row).key) return false;
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        const bool changed = !(m_entries.at(row) == next.at(row));
        m_entries[row] = next.at(row);
        if (changed) emit dataChanged(index(int(row)), index(int(row)));
    }
    if (next.size() == m_entries.size()) return true;
    beginInsertRows({}, int(m_entries.size()), int(next.size()) - 1);
    m_entries.reserve(next.size());
    for (qsizetype row = m_entries.size(); row < next.size(); ++row) m_entries.append(std::move(next[row]));
    endInsertRows();
    return true;
}

void NoteListModel::setNotes(QList<StreamNote> notes) {
    QList<Entry> next = entriesFor(std::move(notes));
    if (m_entries.isEmpty()) {
        if (next.isEmpty()) return;
        beginInsertRows({}, 0, int(next.size()) - 1);
        m_entries = std::move(next);
        endInsertRows();
        return;
    }
    if (appendsBelow(next)) return;
    QSet<QString> nextKeys;
    nextKeys.reserve(next.size());
    for (const Entry& e : next) nextKeys.insert(e.key);

    // Rows that are gone, in runs from the bottom up.
    for (int row = int(m_entries.size()) - 1; row >= 0;) {
        if (nextKeys.contains(m_entries.at(row).key)) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !nextKeys.contains(m_entries.at(first - 1).key)) --first;
        beginRemoveRows({}, first, row);
        m_entries.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // What is left is in the new list; walk it, inserting new rows and
    // moving rows that changed place.
    QSet<QString> present;
    present.reserve(m_entries.size());
    for (const Entry& e : m_entries) present.insert(e.key);
    for (int row = 0; row < next.size(); ++row) {
        const Entry& wanted = next.at(row);
        // An equal row is replaced too, without a signal: no row keeps an
        // older scan's list alive.
        auto take = [this, &wanted](int at) {
            const bool changed = !(m_entries.at(at) == wanted);
            m_entries[at] = wanted;
            if (changed) emit dataChanged(index(at), index(at));
        };
        if (row < m_entries.size() && m_entries.at(row).key == wanted.key) {
            take(row);
            continue;
        }
        if (present.contains(wanted.key)) {
            int from = row + 1;
            while (m_entries.at(from).key != wanted.key) ++from;
            beginMoveRows({}, from, from, {}, row);
            m_entries.move(from, row);
            endMoveRows();
            take(row);
            continue;
        }
        int last = row;
        while (last + 1 < next.size() && !present.contains(next.at(last + 1).key)) ++last;
        beginInsertRows({}, row, last);
        QList<Entry> merged;
        merged.reserve(m_entries.size() + (last - row + 1));
        merged.append(m_entries.constBegin(), m_entries.constBegin() + row);
        for (int i = row; i <= last; ++i) {
            merged.append(next.at(i));
            present.insert(next.at(i).key);
        }
        merged.append(m_entries.constBegin() + row, m_entries.constEnd());
        m_entries = std::move(merged);
        endInsertRows();
        row = last;
    }
}

#include "moc_NoteListModel.cpp"
