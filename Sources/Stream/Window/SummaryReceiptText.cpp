#include "SummaryReceiptText.h"

#include "AudioPlayerModel.h"
#include "NoteBody.h"
#include "WindowPalette.h"

#include <QRegularExpression>
#include <cmath>

namespace SummaryReceiptText {

namespace {
const QRegularExpression& receiptPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\[(\\d{1,2}:\\d{2}:\\d{2}|unverified)\\]"));
    return pattern;
}

QString receiptHtmlText(const QString& text) {
    // Line breaks of the summary stay line breaks in the label.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}
}  // namespace

QList<Run> runs(const QString& summary) {
    QList<Run> out;
    qsizetype cursor = 0;
    auto appendText = [&](qsizetype end) {
        if (end > cursor) out.append(Run{Run::Kind::Text, summary.mid(cursor, end - cursor), std::nullopt});
    };
    QRegularExpressionMatchIterator it = receiptPattern().globalMatch(summary);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        appendText(match.capturedStart(0));
        const QString stamp = match.captured(1);
        if (const auto secs = NoteBody::Turn::parseStamp(stamp))
            out.append(Run{Run::Kind::Time, AudioPlayerModel::timeText(*secs), *secs});
        else
            out.append(Run{Run::Kind::Unverified, stamp, std::nullopt});
        cursor = match.capturedEnd(0);
    }
    appendText(summary.size());
    return out;
}

QString html(const QString& summary, bool seekable) {
    QString out;
    for (const Run& run : runs(summary)) {
        switch (run.kind) {
        case Run::Kind::Text: out += receiptHtmlText(run.text); break;
        case Run::Kind::Unverified:
            out += QStringLiteral("<span style=\"color:%1\">%2</span>")
                       .arg(WindowPalette::attentionText().name(), receiptHtmlText(run.text));
            break;
        case Run::Kind::Time:
            if (seekable)
                out += QStringLiteral("<a href=\"%1:%2\" style=\"color:%3\">%4</a>")
                           .arg(QLatin1String(seekScheme))
                           .arg(qint64(std::trunc(*run.seconds)))
                           .arg(WindowPalette::accent().name(), receiptHtmlText(run.text));
            else
                out += QStringLiteral("<span style=\"color:%1\">%2</span>")
                           .arg(WindowPalette::ink2().name(), receiptHtmlText(run.text));
            break;
        }
    }
    return out;
}

std::optional<double> seconds(const QString& link) {
    const QString prefix = QLatin1String(seekScheme) + QLatin1Char(':');
    if (!link.startsWith(prefix)) return std::nullopt;
    const QString rest = link.mid(prefix.size());
    // Plain decimal digits with an optional fraction: no sign, exponent or
    // "//" authority.
    static const QRegularExpression number(QStringLiteral("^\\d+(\\.\\d+)?$"));
    if (!number.match(rest).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = rest.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace SummaryReceiptText
