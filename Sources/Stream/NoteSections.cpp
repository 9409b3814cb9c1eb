#include "NoteSections.h"

namespace NoteSections {

namespace {

bool isHeadingLineAt(QStringView text, QStringView heading, qsizetype at) {
    if (at > 0 && text.at(at - 1) != u'\n') return false;
    qsizetype end = at + heading.size();
    while (end < text.size() && (text.at(end) == u' ' || text.at(end) == u'\t' || text.at(end) == u'\r')) ++end;
    return end == text.size() || text.at(end) == u'\n';
}

}  // namespace

qsizetype headingAt(QStringView text, QStringView heading) {
    for (qsizetype at = text.indexOf(heading); at >= 0; at = text.indexOf(heading, at + 1))
        if (isHeadingLineAt(text, heading, at)) return at;
    return -1;
}

qsizetype lastHeadingAt(QStringView text, QStringView heading) {
    for (qsizetype at = text.lastIndexOf(heading); at >= 0; at = at > 0 ? text.lastIndexOf(heading, at - 1) : -1)
        if (isHeadingLineAt(text, heading, at)) return at;
    return -1;
}

qsizetype conversationAt(QStringView text) { return lastHeadingAt(text, u"## Conversation"); }

std::optional<Range> content(const QString& text, QStringView heading) {
    const qsizetype at = heading == u"## Conversation" ? conversationAt(text) : headingAt(text, heading);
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
    const qsizetype at = conversationAt(text);
    if (at < 0) return std::nullopt;
    const QString rest = text.mid(at + QStringView(u"## Conversation").size()).trimmed();
    if (rest.isEmpty()) return std::nullopt;
    return rest;
}

}  // namespace NoteSections
