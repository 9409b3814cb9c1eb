#include "WordErrorRate.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace WordErrorRate {

QStringList words(const QString& text) {
    static const QRegularExpression notWord(QStringLiteral("[^\\w']+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    for (QString word : text.toLower().split(notWord, Qt::SkipEmptyParts)) {
        while (word.startsWith(QLatin1Char('\''))) word.remove(0, 1);
        while (word.endsWith(QLatin1Char('\''))) word.chop(1);
        if (!word.isEmpty()) out << word;
    }
    return out;
}

double rate(const QStringList& reference, const QStringList& heard) {
    std::vector<int> row(size_t(heard.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1,
                                       diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return reference.isEmpty() ? 0.0 : double(row.back()) / double(reference.size());
}

}  // namespace WordErrorRate
