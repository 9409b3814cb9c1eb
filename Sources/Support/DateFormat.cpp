#include "DateFormat.h"

#include <QLocale>
#include <QRegularExpression>

namespace Iso8601 {

QString format(const QDateTime& moment, Fraction fraction) {
    const QDateTime utc = moment.toUTC();
    const QString pattern = fraction == Fraction::Milliseconds
                                ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
    return QLocale::c().toString(utc, pattern);
}

std::optional<QDateTime> parse(const QString& text, Fraction fraction) {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})$)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    if (m.hasCaptured(7) && fraction == Fraction::None) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offsetSeconds = 0;
    const QString zone = m.captured(8);
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        offsetSeconds = (digits.left(2).toInt() * 60 + digits.mid(2, 2).toInt()) * 60;
        if (zone.startsWith(QLatin1Char('-'))) offsetSeconds = -offsetSeconds;
    }
    QDateTime result(date, time, QTimeZone(offsetSeconds));
    if (m.hasCaptured(7)) {
        const double frac = m.captured(7).toDouble();
        result = result.addMSecs(qRound64(frac * 1000.0));
    }
    return result.toUTC();
}

}  // namespace Iso8601

namespace FixedDate {
namespace {

// Unicode date pattern to Qt's format language. Letters that the Unicode
// pattern treats as literals are quoted so Qt leaves them alone.
QString toQtPattern(const QString& pattern) {
    QString out;
    QString pending;  // literal text, quoted as one run so Qt never sees '' between runs
    int i = 0;
    const int n = pattern.size();
    auto literal = [&pending](const QString& text) { pending += text; };
    auto flush = [&out, &pending]() {
        if (pending.isEmpty()) return;
        QString quoted = pending;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        out += QLatin1Char('\'') + quoted + QLatin1Char('\'');
        pending.clear();
    };
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            int j = i + 1;
            QString text;
            while (j < n) {
                if (pattern.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < n && pattern.at(j + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += pattern.at(j++);
            }
            if (j == i + 1 && j < n) text = QStringLiteral("'");  // '' is one quote
            literal(text);
            i = j + 1;
            continue;
        }
        int run = 1;
        while (i + run < n && pattern.at(i + run) == c) ++run;
        const char letter = c.isLetter() && c.unicode() < 128 ? char(c.unicode()) : 0;
        if (letter && QByteArrayLiteral("yMLdHhmsSaE").contains(letter)) flush();
        switch (letter) {
        case 'y': out += run == 2 ? QStringLiteral("yy") : QStringLiteral("yyyy"); break;
        case 'M':
        case 'L': out += QString(qMin(run, 4), QLatin1Char('M')); break;
        case 'd': out += QString(qMin(run, 2), QLatin1Char('d')); break;
        case 'H': out += QString(qMin(run, 2), QLatin1Char('H')); break;
        case 'h': out += QString(qMin(run, 2), QLatin1Char('h')); break;
        case 'm': out += QString(qMin(run, 2), QLatin1Char('m')); break;
        case 's': out += QString(qMin(run, 2), QLatin1Char('s')); break;
        case 'S': out += QStringLiteral("zzz"); break;
        case 'a': out += QStringLiteral("AP"); break;
        case 'E': out += run >= 4 ? QStringLiteral("dddd") : QStringLiteral("ddd"); break;
        case 0: literal(QString(run, c)); break;
        default: literal(QString(run, c)); break;
        }
        i += run;
    }
    flush();
    return out;
}

}  // namespace

QString format(const QDateTime& moment, const QString& pattern, const QTimeZone& zone) {
    return QLocale::c().toString(moment.toTimeZone(zone), toQtPattern(pattern));
}

std::optional<QDateTime> parse(const QString& text, const QString& pattern, const QTimeZone& zone) {
    QDateTime parsed = QLocale::c().toDateTime(text, toQtPattern(pattern));
    if (!parsed.isValid()) return std::nullopt;
    parsed = QDateTime(parsed.date(), parsed.time(), zone);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

}  // namespace FixedDate
