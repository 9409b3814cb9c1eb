#include "NoteSections.h"

namespace NoteSections {

std::optional<Range> content(const QString& text, QStringView heading) {
    const qsizetype at = text.indexOf(heading);
    if (at < 0) return std::nullopt;
    const qsizetype from = at + heading.size();
    const qsizetype next = text.indexOf(QLatin1String("\n## "), from);
    return Range{from, next < 0 ? text.size() : next};
}

QString droppingEmptySection(const QString& text, QStringView heading) {
    const auto range = content(text, heading);
    if (!range) return text;
    if (!QStringView(text).mid(range->from, range->end - range->from).trimmed().isEmpty()) return text;
    const qsizetype start = range->from - heading.size();
    // The line feed that ends the content goes too, so the next heading keeps its line.
    const qsizetype stop = range->end < text.size() ? range->end + 1 : range->end;
    QString out = text;
    out.remove(start, stop - start);
    return out;
}

std::optional<QString> transcriptSection(const QString& text) {
    static const QString heading = QStringLiteral("## Conversation");
    const qsizetype at = text.indexOf(heading);
    if (at < 0) return std::nullopt;
    const QString rest = text.mid(at + heading.size()).trimmed();
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

}  // namespace NoteSections
