#pragma once

#include <QString>
#include <QStringList>

// Word error rate for tests and benches on real recognition.
namespace WordErrorRate {

// Lower-case words without punctuation: "Don't, Bob." -> {"don't", "bob"}.
QStringList words(const QString& text);
// Substitutions, insertions and deletions over the reference's words
// (0 for an empty reference).
double rate(const QStringList& reference, const QStringList& heard);
inline double rate(const QString& reference, const QString& heard) { return rate(words(reference), words(heard)); }

}  // namespace WordErrorRate
