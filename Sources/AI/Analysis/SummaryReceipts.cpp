#include "SummaryReceipts.h"

#include "CallAnalyzer.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace SummaryReceipts {

namespace {

const QSet<QString>& receiptAbbreviations() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* a : {"np", "m.in", "tzw", "dr", "prof", "mgr", "inż", "ul", "św", "tj", "e.g", "i.e", "mr",
                              "mrs", "ms", "vs"})
            s.insert(QString::fromUtf8(a));
        return s;
    }();
    return set;
}

const QSet<QString>& receiptStopwords() {
    static const QSet<QString> set = [] {
        const QString all = QStringLiteral(
            "the and for are but not you all any can had her was one our out has him his how its may new now see two "
            "way who did get got let say she too use that with have this will your from they know want been good much "
            "some time very when come here just like make many more only over such take than them well were what "
            "about also into then there these their would could should which while where after before other being "
            "because really yeah okay right think going gonna thing things something maybe actually mean sure yes "
            "don doesn didn isn wasn aren won those each both does doing done still even most own same able discuss "
            "discusses discussed discussing discussion conversation call talk talks talked mention mentions "
            "mentioned explain explains explained describe describes described agree agrees agreed during "
            "ale jak jest nie tak ten tym tej tego sie juz czy mam masz jestem byl byla bylo beda bedzie ich jego jej "
            "mnie nam wam dla pod nad przez przy oraz albo lub wiec tez jeszcze bardzo tylko tutaj tam gdzie kiedy "
            "jeden jedna jakis jakies cos nic wszystko jakby znaczy dobra dobrze wlasnie moze trzeba mozna chce wiem "
            "wiesz jakie jaki ktory ktora ktore ktorzy ktorych sobie swoj swoja swoje swoich mowi mowie rozmowa "
            "rozmowe rozmowy rozmawiaja rozmawia omawiaja omawia dyskutuja dyskusja opisuje wyjasnia ustalaja takze "
            "rowniez potem teraz temu tych jako jesli gdy aby zeby bez kto czym nawet wtedy chyba");
        const QStringList list = all.split(QLatin1Char(' '));
        return QSet<QString>(list.begin(), list.end());
    }();
    return set;
}

bool isReceiptTerminator(QChar c) {
    return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?') || c == QChar(0x2026);
}

bool isReceiptClosing(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QChar(0x201D) || c == QChar(0x2019) ||
           c == QChar(0x00BB) || c == QLatin1Char(')') || c == QLatin1Char(']');
}

bool isReceiptOpening(QChar c) {
    return c == QLatin1Char('"') || c == QChar(0x201E) || c == QChar(0x201C) || c == QChar(0x00AB) ||
           c == QLatin1Char('(');
}

bool isAbbreviationBefore(qsizetype i, const QString& text) {
    qsizetype start = i;
    while (start > 0 && !text[start - 1].isSpace()) --start;
    QString word = text.mid(start, i - start).toLower();
    auto opening = [](QChar c) { return c == QLatin1Char('(') || isReceiptOpening(c); };
    while (!word.isEmpty() && opening(word.front())) word.remove(0, 1);
    while (!word.isEmpty() && opening(word.back())) word.chop(1);
    return receiptAbbreviations().contains(word);
}

double receiptLengthNorm(qsizetype count) { return std::sqrt(std::max(double(count) / 30.0, 1.0)); }

}  // namespace

std::vector<Turn> turns(const QString& transcript) {
    std::vector<Turn> list;
    for (const QString& line : transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const auto turn = CallAnalyzer::turnLine(line)) {
            // The stamp is kept as written, time or not.
            QString rest = CallAnalyzer::trimmedSpaces(line.mid(line.indexOf(QLatin1String("**"), 2) + 2));
            std::optional<QString> stamp;
            if (rest.startsWith(QLatin1Char('[')) && rest.contains(QLatin1Char(']')))
                stamp = rest.mid(1, rest.indexOf(QLatin1Char(']')) - 1);
            list.push_back({stamp, turn->text});
            continue;
        }
        const QString rest = CallAnalyzer::trimmedSpaces(line);
        if (!rest.isEmpty() && !list.empty()) list.back().text += QLatin1Char(' ') + rest;
    }
    return list;
}

QStringList words(const QString& text) {
    QString folded = text.toLower().normalized(QString::NormalizationForm_KD);
    folded.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    folded.replace(QChar(0x0142), QLatin1Char('l'));
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    return folded.split(separators, Qt::SkipEmptyParts);
}

QSet<QString> contentStems(const QString& text) {
    QSet<QString> set;
    for (const QString& word : words(text))
        if (word.size() >= 3 && !receiptStopwords().contains(word)) set.insert(word.left(5));
    return set;
}

QString withoutTurnLabel(const QString& quote) {
    static const QRegularExpression label(
        QStringLiteral("^\\s*(?:\\*\\*[^*]*\\*\\*)?\\s*(?:\\[\\d{1,2}:\\d{2}(?::\\d{2})?\\])?\\s*:?"));
    return QString(quote).remove(label);
}

std::optional<int> turnIndex(const QString& quote, const std::vector<Turn>& turnList) {
    const QStringList q = words(withoutTurnLabel(quote));
    if (q.size() < 3) return std::nullopt;
    QStringList all;
    std::vector<int> owner;
    for (size_t i = 0; i < turnList.size(); ++i)
        for (const QString& word : words(turnList[i].text)) {
            all << word;
            owner.push_back(int(i));
        }
    for (qsizetype at = 0; at + q.size() <= all.size(); ++at)
        if (std::equal(q.begin(), q.end(), all.begin() + at)) return owner[size_t(at)];
    return std::nullopt;
}

OverlapIndex::OverlapIndex(const std::vector<Turn>& turnList) {
    QHash<QString, int> frequency;
    for (const Turn& turn : turnList) {
        stems.push_back(contentStems(turn.text));
        for (const QString& stem : stems.back()) ++frequency[stem];
    }
    const double n = std::max<double>(1, double(turnList.size()));
    for (auto it = frequency.begin(); it != frequency.end(); ++it)
        idf.insert(it.key(), std::log(n / it.value() + 1) / std::log(n + 1));
}

double OverlapIndex::score(const QSet<QString>& a, const QSet<QString>& b) const {
    double sum = 0;
    for (const QString& stem : a)
        if (b.contains(stem)) sum += idf.value(stem, 0);
    return sum;
}

std::optional<std::pair<int, double>> OverlapIndex::best(const QString& sentence) const {
    const QSet<QString> s = contentStems(sentence);
    if (s.isEmpty()) return std::nullopt;
    std::vector<double> single;
    std::optional<std::pair<int, double>> top;
    for (size_t i = 0; i < stems.size(); ++i) {
        single.push_back(score(s, stems[i]) / receiptLengthNorm(stems[i].size()));
        if (single.back() > (top ? top->second : 0.0)) top = {{int(i), single.back()}};
    }
    for (size_t i = 0; i + 1 < stems.size(); ++i) {
        const QSet<QString> both = stems[i] + stems[i + 1];
        const double p = score(s, both) / receiptLengthNorm(both.size());
        if (p > single[i] && p > single[i + 1] && p > (top ? top->second : 0.0)) top = {{int(i), p}};
    }
    return top;
}

QStringList sentences(const QString& text) {
    QStringList list;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto cut = [&](qsizetype end) {
        const QString piece = text.mid(start, end - start).trimmed();
        if (!piece.isEmpty()) list << piece;
        start = end;
    };
    while (i < n) {
        if (!isReceiptTerminator(text[i])) {
            ++i;
            continue;
        }
        qsizetype c = i + 1;
        while (c < n && (isReceiptTerminator(text[c]) || isReceiptClosing(text[c]))) ++c;
        if (c >= n) {
            cut(n);
            break;
        }
        qsizetype j = c;
        while (j < n && text[j].isSpace()) ++j;
        if (j >= n) {
            cut(c);
        } else {
            const QChar next = text[j];
            const bool starts = next.isUpper() || next.isNumber() || isReceiptOpening(next);
            const bool abbreviation = text[i] == QLatin1Char('.') && isAbbreviationBefore(i, text);
            if (j > c && starts && !abbreviation) cut(c);
        }
        i = c;
    }
    if (start < n) cut(n);
    return list;
}

std::vector<Receipt> receipts(const QString& summary, const Evidence& evidence, const QString& transcript) {
    const std::vector<Turn> turnList = turns(transcript);
    const OverlapIndex index(turnList);
    std::vector<Receipt> list;
    const QStringList pieces = sentences(summary);
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        Receipt receipt{pieces[k], std::nullopt, std::nullopt};
        std::optional<int> turn;
        if (evidence && size_t(k) < evidence->size() && (*evidence)[size_t(k)])
            turn = turnIndex(*(*evidence)[size_t(k)], turnList);
        if (turn) {
            receipt.source = Source::quote;
        } else if (const auto best = index.best(pieces[k]); best && best->second >= overlapThreshold) {
            turn = best->first;
            receipt.source = Source::overlap;
        }
        if (turn) receipt.stamp = turnList[size_t(*turn)].stamp;
        list.push_back(receipt);
    }
    return list;
}

QString rendered(const QString& summary, const Evidence& evidence, const QString& transcript) {
    const std::vector<Receipt> list = receipts(summary, evidence, transcript);
    if (list.empty()) return summary;
    QStringList parts;
    for (const Receipt& receipt : list)
        parts << receipt.sentence + QStringLiteral(" [") + receipt.stamp.value_or(QStringLiteral("unverified")) +
                     QLatin1Char(']');
    return parts.join(QLatin1Char(' '));
}

QString stripped(const QString& text) {
    static const QRegularExpression receipt(QStringLiteral("\\s?\\[(?:\\d{1,2}:\\d{2}:\\d{2}|unverified)\\]"));
    return QString(text).remove(receipt).trimmed();
}

}  // namespace SummaryReceipts
