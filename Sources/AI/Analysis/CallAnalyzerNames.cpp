#include "CallAnalyzer.h"

#include "Frontmatter.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace CallAnalyzer {

namespace {

const QStringList& placeholderPrefixes() {
    static const QStringList list{"speaker", "participant ", "unknown", "remote "};
    return list;
}

const QStringList& hedgeMarks() {
    static const QStringList list{"?", "maybe", "possibly", "probably", "unsure", "unclear", "likely"};
    return list;
}

std::optional<qint64> stampSeconds(const QString& stamp) {
    std::vector<qint64> numbers;
    for (const QString& piece : stamp.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        if (ok) numbers.push_back(n);
    }
    if (numbers.size() != 3) return std::nullopt;
    // Stamps too large to count in seconds give the turn no time.
    qint64 total = 0;
    if (__builtin_mul_overflow(numbers[0], qint64(3600), &total)) return std::nullopt;
    qint64 minutes = 0;
    if (__builtin_mul_overflow(numbers[1], qint64(60), &minutes)) return std::nullopt;
    if (__builtin_add_overflow(total, minutes, &total)) return std::nullopt;
    if (__builtin_add_overflow(total, numbers[2], &total)) return std::nullopt;
    return total;
}

// Occurrences of any spelling, a name and its alias at one place counted once.
int spellingOccurrences(const QString& text, const QStringList& spellingsLower) {
    std::vector<std::pair<qsizetype, qsizetype>> matches;
    for (const QString& spelling : spellingsLower) {
        if (spelling.isEmpty()) continue;
        for (qsizetype at = text.indexOf(spelling); at >= 0; at = text.indexOf(spelling, at + spelling.size()))
            matches.emplace_back(at, at + spelling.size());
    }
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int clusters = 0;
    qsizetype end = -1;
    for (const auto& [start, stop] : matches) {
        if (clusters == 0 || start >= end) {
            ++clusters;
            end = stop;
        } else {
            end = std::max(end, stop);
        }
    }
    return clusters;
}

}  // namespace

QString trimmedSpaces(const QString& text) { return Frontmatter::trimBlanks(text); }

QString flattened(const QString& text) {
    return text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

bool containsWholeWord(const QString& text, const QString& name) {
    if (name.isEmpty()) return false;
    const QRegularExpression pattern(QStringLiteral("\\b") + QRegularExpression::escape(name) + QStringLiteral("\\b"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text).hasMatch();
}

std::optional<TurnLine> turnLine(const QString& line) {
    if (!line.startsWith(QLatin1String("**"))) return std::nullopt;
    const qsizetype close = line.indexOf(QLatin1String("**"), 2);
    if (close < 2) return std::nullopt;
    TurnLine turn;
    turn.speaker = line.mid(2, close - 2);
    QString rest = trimmedSpaces(line.mid(close + 2));
    if (rest.startsWith(QLatin1Char('[')) && rest.contains(QLatin1Char(']'))) {
        const qsizetype end = rest.indexOf(QLatin1Char(']'));
        turn.seconds = stampSeconds(rest.mid(1, end - 1));
        rest = rest.mid(end + 1);
    }
    if (rest.startsWith(QLatin1Char(':'))) rest = rest.mid(1);
    turn.text = trimmedSpaces(rest);
    return turn;
}

QString spokenText(const QString& transcript) {
    QStringList lines = transcript.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (const auto turn = turnLine(line)) line = turn->text;
    return lines.join(QLatin1Char('\n'));
}

QString turnsBy(const QString& transcript, const QString& speaker) {
    QStringList texts;
    for (const QString& line : transcript.split(QLatin1Char('\n')))
        if (const auto turn = turnLine(line); turn && turn->speaker != speaker) texts << turn->text;
    return texts.join(QLatin1Char('\n'));
}

QString canonicalName(const QString& name, const AliasMap& aliases) {
    return aliases.value(name.toLower(), name);
}

CallAnalysis canonicalized(const CallAnalysis& analysis, const AliasMap& aliases) {
    if (aliases.isEmpty()) return analysis;
    CallAnalysis result = analysis;
    for (auto it = result.speaker_names.begin(); it != result.speaker_names.end(); ++it)
        it.value() = canonicalName(it.value(), aliases);
    result.participants.clear();
    QSet<QString> seen;
    for (const QString& participant : analysis.participants) {
        const QString canonical = canonicalName(participant, aliases);
        if (seen.contains(canonical.toLower())) continue;
        seen.insert(canonical.toLower());
        result.participants << canonical;
    }
    return result;
}

QStringList peopleNames(const QString& index) {
    QStringList names;
    bool inPeople = false;
    for (const QString& line : index.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("## "))) {
            inPeople = line == QLatin1String("## People");
            continue;
        }
        if (!inPeople) continue;
        const qsizetype open = line.indexOf(QLatin1String("[["));
        const qsizetype close = line.indexOf(QLatin1String("]]"));
        // A line whose "]]" comes first names no one.
        if (open < 0 || close < open + 2) continue;
        names << line.mid(open + 2, close - open - 2);
    }
    return names;
}

bool isPlaceholder(const QString& label) {
    const QString l = trimmedSpaces(label.toLower());
    if (l.isEmpty()) return false;
    if (l == QLatin1String("remote") || l == QLatin1String("participant")) return true;
    return std::any_of(placeholderPrefixes().begin(), placeholderPrefixes().end(),
                       [&l](const QString& prefix) { return l.startsWith(prefix); });
}

bool hedged(const QString& name) {
    const QString l = name.toLower();
    return std::any_of(hedgeMarks().begin(), hedgeMarks().end(), [&l](const QString& mark) { return l.contains(mark); });
}

QStringList spellings(const QString& name, const AliasMap& aliases) {
    const QString c = canonicalName(name, aliases).toLower();
    QStringList list{c};
    for (auto it = aliases.begin(); it != aliases.end(); ++it)
        if (it.value().toLower() == c) list << it.key();
    return list;
}

bool spokenContains(const QString& spokenLower, const QString& name, const AliasMap& aliases) {
    const QStringList list = spellings(name, aliases);
    return std::any_of(list.begin(), list.end(),
                       [&spokenLower](const QString& s) { return !s.isEmpty() && spokenLower.contains(s); });
}

bool isOwner(const QString& name, const QString& ownerName, const QString& fullName) {
    const QString o = flattened(ownerName);
    if (o.isEmpty()) return false;
    const QString n = flattened(name);
    if (n == o) return true;
    const QString full = flattened(fullName);
    return !full.isEmpty() && full == n;
}

bool firstBreathMicGuess(const QString& name, const QString& transcript, const QString& ownerName,
                         const QStringList& people, const AliasMap& aliases, const QString& fullName) {
    const QString l = name.toLower();
    if (l.isEmpty()) return false;
    const QString c = canonicalName(name, aliases).toLower();
    for (const QString& person : people)
        if (person.toLower() == l || person.toLower() == c) return false;
    const QStringList list = spellings(name, aliases);
    int total = 0;
    int first = 0;
    for (const QString& line : transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto turn = turnLine(line);
        if (!turn) continue;
        const int n = spellingOccurrences(turn->text.toLower(), list);
        total += n;
        const bool early = turn->seconds && *turn->seconds < 10;
        if (early && (turn->speaker == QLatin1String("Mic") || isOwner(turn->speaker, ownerName, fullName))) first += n;
    }
    return total == 1 && first == 1;
}

bool quoteEstablishes(const QString& name, const QString& quote, const QString& othersSpoken, const AliasMap& aliases) {
    const QString fq = flattened(quote);
    const QString fn = flattened(name);
    return fq.size() >= 8 && !fn.isEmpty() && spokenContains(fq, fn, aliases) && flattened(othersSpoken).contains(fq);
}

CallAnalysis grounded(const CallAnalysis& analysis, const QString& transcript, const QString& ownerName,
                      const QStringList& people, const AliasMap& aliases, const QSet<QString>& notNames,
                      const QString& fullName) {
    const QString spoken = spokenText(transcript).toLower();
    const QString ownerLower = ownerName.toLower();
    auto allowed = [&](const QString& name) {
        const QString l = name.toLower();
        if (notNames.contains(l) || hedged(name)) return false;
        if (l == ownerLower || isPlaceholder(name)) return true;
        if (l.isEmpty() || !spokenContains(spoken, name, aliases)) return false;
        return !firstBreathMicGuess(name, transcript, ownerName, people, aliases, fullName);
    };

    QMap<QString, QString> kept;
    for (auto it = analysis.speaker_names.begin(); it != analysis.speaker_names.end(); ++it)
        if (allowed(it.value())) kept.insert(it.key(), it.value());

    CallAnalysis result = analysis;
    result.participants.clear();
    if (analysis.named_by_quote) {
        const auto& quotes = *analysis.named_by_quote;
        for (auto it = kept.begin(); it != kept.end();) {
            const QString& name = it.value();
            const bool stays = isOwner(name, ownerName, fullName) || isPlaceholder(name) ||
                               (quotes.contains(it.key()) &&
                                quoteEstablishes(name, quotes.value(it.key()), turnsBy(transcript, it.key()), aliases));
            it = stays ? std::next(it) : kept.erase(it);
        }
        QSet<QString> keptLower;
        for (const QString& name : kept) keptLower.insert(name.toLower());
        for (const QString& participant : analysis.participants) {
            const QString l = participant.toLower();
            if (l == ownerLower || keptLower.contains(l)) result.participants << participant;
        }
    } else {
        for (const QString& participant : analysis.participants)
            if (allowed(participant)) result.participants << participant;
    }
    result.speaker_names = kept;
    return result;
}

QSet<QString> shingles(const QString& text, int size) {
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = text.toLower().split(separators, Qt::SkipEmptyParts);
    QSet<QString> set;
    for (qsizetype i = 0; i + size <= words.size(); ++i) set.insert(words.mid(i, size).join(QLatin1Char(' ')));
    return set;
}

bool importedSummary(const QString& summary, const QString& index, const QString& noteName) {
    const QSet<QString> own = shingles(summary, 8);
    if (own.isEmpty()) return false;
    const QString ownEntry = QStringLiteral("[[") + noteName + QStringLiteral("]]");
    for (const QString& line : index.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("- [[")) || line.contains(ownEntry)) continue;
        if (shingles(line, 8).intersects(own)) return true;
    }
    return false;
}

QStringList guidedPeople(const std::optional<QString>& guidance, const QStringList& people) {
    if (!guidance || guidance->isEmpty()) return {};
    QStringList named;
    for (const QString& person : people)
        if (containsWholeWord(*guidance, person)) named << person;
    return named;
}

ParticipantMerge mergedParticipants(const QStringList& model, const QStringList& existing,
                                    const QStringList& previousAuto) {
    ParticipantMerge merge{model, {}};
    for (const QString& name : existing) {
        if (merge.participants.contains(name)) continue;
        if (previousAuto.contains(name)) {
            merge.evicted << name;
        } else {
            merge.participants << name;
        }
    }
    return merge;
}

QMap<QString, QString> namedByAudit(const CallAnalysis& raw, const QMap<QString, QString>& kept,
                                    const QString& ownerName, const QString& fullName) {
    QMap<QString, QString> audit;
    if (!raw.named_by_quote) return audit;
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]+"));
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (isPlaceholder(it.value()) || isOwner(it.value(), ownerName, fullName)) continue;
        if (const auto quote = raw.named_by_quote->find(it.key()); quote != raw.named_by_quote->end())
            audit.insert(it.value(), quote.value().split(lineBreaks, Qt::SkipEmptyParts).join(QLatin1Char(' ')));
    }
    return audit;
}

std::optional<QString> ungroundedPersonName(const QString& summary, const QStringList& people,
                                            const QString& spokenLower, const QString& owner,
                                            const QStringList& confirmed, const AliasMap& aliases) {
    for (const QString& person : people) {
        if (person.compare(owner, Qt::CaseInsensitive) == 0) continue;
        if (confirmed.contains(person, Qt::CaseInsensitive)) continue;
        if (!containsWholeWord(summary, person)) continue;
        if (spokenContains(spokenLower, person, aliases)) continue;
        return person;
    }
    return std::nullopt;
}

}  // namespace CallAnalyzer
