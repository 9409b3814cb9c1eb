#pragma once

#include <QSet>
#include <QString>

// English numbers spelled out in a dictation become digits inside otherwise
// untouched text: clock times, digit runs, cardinals, decimals, ordinals,
// years and percentages. Pure; no state.
namespace SpokenNumberFormatter {

QString format(const QString& text);
// format() for text that is not Polish; Polish text comes back unchanged.
QString formatEnglishOnly(const QString& text);

const QSet<QString>& identifierWords();
const QSet<QString>& polishNumberWords();

}  // namespace SpokenNumberFormatter
