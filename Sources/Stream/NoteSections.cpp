#include "NoteSections.h"

#include <algorithm>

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

namespace NoteSections {

namespace {

const QString kSummary = QStringLiteral("## Summary");
const QString kCommitments = QStringLiteral("## Commitments");
const QString kConversation = QStringLiteral("## Conversation");

const QString& headingOf(RunSection section) {
    switch (section) {
    case RunSection::Summary: return kSummary;
    case RunSection::Commitments: return kCommitments;
    case RunSection::Conversation: break;
    }
    return kConversation;
}

// Where the line after the one at `at` starts, or the end.
qsizetype nextLine(const QString& text, qsizetype at) {
    const qsizetype feed = text.indexOf(QLatin1Char('\n'), at);
    return feed < 0 ? text.size() : feed + 1;
}

// Where the first line from `from` on that begins with "## " starts, or the end.
qsizetype nextHeadingLine(const QString& text, qsizetype from) {
    if (from < text.size() && from > 0 && text.at(from - 1) != QLatin1Char('\n')) from = nextLine(text, from);
    for (qsizetype at = from; at < text.size(); at = nextLine(text, at))
        if (QStringView(text).mid(at, 3) == QLatin1String("## ")) return at;
    return text.size();
}

}  // namespace

RunParts RunParts::of(const QString& body) {
    std::vector<std::pair<qsizetype, RunSection>> found;
    if (const qsizetype at = headingAt(body, kSummary); at >= 0) found.emplace_back(at, RunSection::Summary);
    if (const qsizetype at = headingAt(body, kCommitments); at >= 0) found.emplace_back(at, RunSection::Commitments);
    if (const qsizetype at = conversationAt(body); at >= 0) found.emplace_back(at, RunSection::Conversation);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RunParts cut;
    cut.head = found.empty() ? body : body.left(found.front().first);
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [at, section] = found[i];
        const qsizetype from = nextLine(body, at + headingOf(section).size());
        const qsizetype end = nextHeadingLine(body, from);
        const qsizetype next = i + 1 < found.size() ? found[i + 1].first : body.size();
        cut.parts.push_back({section, body.mid(from, end - from), body.mid(end, std::max<qsizetype>(0, next - end))});
    }
    return cut;
}

const RunParts::Part* RunParts::find(RunSection section) const {
    for (const Part& part : parts)
        if (part.section == section) return &part;
    return nullptr;
}

QString RunParts::joined(const std::optional<QString>& summary, const std::optional<QString>& commitments,
                         const std::optional<QString>& conversation) const {
    const auto given = [&](RunSection section) -> const std::optional<QString>& {
        switch (section) {
        case RunSection::Summary: return summary;
        case RunSection::Commitments: return commitments;
        case RunSection::Conversation: break;
        }
        return conversation;
    };
    std::vector<std::pair<RunSection, const Part*>> order;
    for (const Part& part : parts) order.emplace_back(part.section, &part);
    for (const RunSection section : {RunSection::Summary, RunSection::Commitments, RunSection::Conversation}) {
        if (!given(section) || find(section)) continue;
        const auto later = std::find_if(order.begin(), order.end(), [&](const auto& o) { return o.first > section; });
        order.emplace(later, section, nullptr);
    }
    QString out = head.trimmed();
    const auto block = [&out](const QString& text) {
        out += (out.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("\n\n")) + text + QLatin1Char('\n');
    };
    // Right after a head of no sections (a title line and notices), the
    // conversation starts on the next line.
    const bool bareHead = !out.startsWith(QLatin1String("## ")) && !out.contains(QLatin1String("\n## "));
    for (const auto& [section, part] : order) {
        if (const std::optional<QString>& content = given(section)) {
            if (section == RunSection::Conversation && bareHead && out == head.trimmed())
                out += QStringLiteral("\n") + kConversation + QStringLiteral("\n\n") + *content + QLatin1Char('\n');
            else
                block(headingOf(section) + QStringLiteral("\n\n") + *content);
        }
        if (part && !part->after.trimmed().isEmpty()) block(part->after.trimmed());
    }
    return out;
}

}  // namespace NoteSections
