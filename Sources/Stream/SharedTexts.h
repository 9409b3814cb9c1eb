#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Equal texts held once. A library repeats its labels, states, names and
// participant lists in note after note; each copy read from a file would be
// an allocation of its own, and a scan of thousands of notes pays for every
// one of them in fresh memory.
class SharedTexts {
public:
    // The text held before when an equal one was, else `text`, now held.
    QString shared(const QString& text);
    // The same for each item, then for the list as a whole.
    QStringList shared(const QStringList& texts);

private:
    QSet<QString> m_texts;
    QSet<QStringList> m_lists;
};
