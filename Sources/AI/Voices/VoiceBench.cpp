#include "VoiceBench.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <map>

namespace VoiceBench {
namespace {

QString trimmedSpacesAndTabs(const QString& line) {
    qsizetype from = 0;
    qsizetype to = line.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(line[from])) ++from;
    while (to > from && blank(line[to - 1])) --to;
    return line.mid(from, to - from);
}

// Whole seconds of a stamp; nothing when the hours do not fit a 64-bit count.
std::optional<double> stampSeconds(const QRegularExpressionMatch& m) {
    bool ok = false;
    const qlonglong hours = m.captured(2).toLongLong(&ok);
    if (!ok || hours > std::numeric_limits<qlonglong>::max() / 3600 - 1) return std::nullopt;
    const qlonglong seconds = hours * 3600 + m.captured(3).toLongLong() * 60 + m.captured(4).toLongLong();
    return double(seconds);
}

}  // namespace

std::vector<TimedTurn> turns(const QString& noteText, std::optional<double> audioSeconds) {
    static const QRegularExpression turnLine(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(\*\*(.+?)\*\* \[(\d+):(\d{2}):(\d{2})\]: ?(.*))")));
    const QString heading = QStringLiteral("## Conversation");
    const qsizetype at = noteText.indexOf(heading);
    if (at < 0) return {};

    std::vector<TimedTurn> result;
    const QStringList lines = noteText.mid(at + heading.size()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = turnLine.match(line);
        std::optional<double> start;
        if (m.hasMatch()) start = stampSeconds(m);
        if (start) {
            result.push_back({m.captured(1), *start, 0, m.captured(5)});
        } else if (!result.empty()) {
            result.back().text += QLatin1Char(' ') + trimmedSpacesAndTabs(line);
        }
    }
    for (size_t i = 0; i < result.size(); ++i) {
        TimedTurn& turn = result[i];
        if (i + 1 < result.size()) {
            turn.end = result[i + 1].start;
        } else {
            turn.end = turn.start + 30;
            if (audioSeconds) turn.end = std::min(turn.start + 30, std::max(*audioSeconds, turn.start));
        }
    }
    return result;
}

Vote vote(const std::vector<Span>& spans, const std::vector<TimedTurn>& turns) {
    std::map<QString, double> totals;
    double overall = 0;
    for (const auto& [a, b] : spans) {
        for (const TimedTurn& turn : turns) {
            const double overlap = std::min(b, turn.end) - std::max(a, turn.start);
            if (overlap > 0) {
                totals[turn.speaker] += overlap;
                overall += overlap;
            }
        }
    }
    if (overall <= 0) return {};
    auto best = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it) {
        if (it->second > best->second) best = it;
    }
    return {best->first, best->second / overall};
}

bool isRemoteName(const QString& name, const Owner& owner) {
    static const QRegularExpression placeholder(
        QRegularExpression::anchoredPattern(QStringLiteral(R"((Remote|Speaker) \d+)")));
    if (name == owner.first || name == owner.full) return false;
    static const QStringList notPeople{QStringLiteral("Mic"), QStringLiteral("Other"), QStringLiteral("Unknown"),
                                       QStringLiteral("Owner")};
    if (notPeople.contains(name)) return false;
    return !placeholder.match(name).hasMatch();
}

QString canonical(const QString& name, const QHash<QString, QString>& aliases) {
    return aliases.value(name.toLower(), name);
}

}  // namespace VoiceBench
