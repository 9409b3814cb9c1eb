#include "OutsideText.h"

#include <QStringList>

namespace OutsideText {

QString withoutControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
            out.append(QLatin1Char('\n'));
        } else if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0x7F) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else if (isDirectionControl(QChar(u))) {
            continue;
        } else {
            out.append(QChar(u));
        }
    }
    return out;
}

bool isDirectionControl(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

QString oneLine(const QString& text) {
    // Vertical tab and form feed are controls and already replaced.
    QString out = withoutControls(text);
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == 0x85 || u == 0x2028 || u == 0x2029) c = QLatin1Char(' ');
    }
    return out;
}

bool isStructureLine(QStringView line) {
    qsizetype at = 0;
    while (at < line.size() && at < 3 && line.at(at) == u' ') ++at;
    const QStringView rest = line.mid(at);
    if (rest.startsWith(u'#') || rest.startsWith(u"---")) return true;
    // The turn reader takes any line that opens a bold span and closes it.
    return line.startsWith(u"**") && line.size() >= 5 && line.indexOf(u"**", 2) >= 0;
}

QString forNote(const QString& text) {
    QStringList lines = withoutControls(text).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (!isStructureLine(line)) continue;
        qsizetype mark = 0;
        while (mark < line.size() && line.at(mark) == QLatin1Char(' ')) ++mark;
        if (line.mid(mark).startsWith(QLatin1String("**")))
            line.replace(mark, 2, QStringLiteral("\\*\\*"));
        else
            line.insert(mark, QLatin1Char('\\'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString fromNote(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        qsizetype mark = 0;
        while (mark < line.size() && mark < 3 && line.at(mark) == QLatin1Char(' ')) ++mark;
        QString shown = line;
        if (QStringView(line).mid(mark).startsWith(u"\\*\\*"))
            shown.replace(mark, 4, QStringLiteral("**"));
        else if (QStringView(line).mid(mark).startsWith(u'\\'))
            shown.remove(mark, 1);
        else
            continue;
        // Only the escapes forNote makes; any other backslash stays.
        if (isStructureLine(shown)) line = shown;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace OutsideText
