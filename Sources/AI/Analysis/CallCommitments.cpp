#include "CallCommitments.h"

#include "OutsideText.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace CallCommitments {

namespace {

struct ReasonName {
    DropReason reason;
    const char* raw;
};

constexpr ReasonName kCommitmentReasons[] = {
    {DropReason::empty, "empty"},
    {DropReason::tooShort, "too-short"},
    {DropReason::notVerbatim, "not-verbatim"},
    {DropReason::wrongSpeaker, "wrong-speaker"},
    {DropReason::unknownSpeaker, "unknown-speaker"},
    {DropReason::ungroundedName, "ungrounded-name"},
    {DropReason::duplicate, "duplicate"},
};

}  // namespace

QString rawValue(DropReason reason) {
    for (const ReasonName& entry : kCommitmentReasons)
        if (entry.reason == reason) return QString::fromLatin1(entry.raw);
    return {};
}

std::optional<DropReason> dropReason(const QString& raw) {
    for (const ReasonName& entry : kCommitmentReasons)
        if (raw == QLatin1String(entry.raw)) return entry.reason;
    return std::nullopt;
}

const std::vector<DropReason>& allDropReasons() {
    static const std::vector<DropReason> list = [] {
        std::vector<DropReason> v;
        for (const ReasonName& entry : kCommitmentReasons) v.push_back(entry.reason);
        return v;
    }();
    return list;
}

QMap<QString, int> Report::reasonCounts() const {
    QMap<QString, int> counts;
    for (const auto& entry : dropped) ++counts[rawValue(entry.second)];
    return counts;
}

std::vector<Turn> turns(const QString& transcript) {
    std::vector<Turn> list;
    for (const QString& line : transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("**"))) continue;
        const qsizetype close = line.indexOf(QLatin1String("**"), 2);
        if (close < 0) continue;
        QString id = line.mid(2, close - 2);
        if (id.endsWith(QLatin1Char(':'))) id.chop(1);
        QString rest = CallAnalyzer::trimmedSpaces(line.mid(close + 2));
        std::optional<QString> stamp;
        if (rest.startsWith(QLatin1Char('[')) && rest.contains(QLatin1Char(']'))) {
            const qsizetype end = rest.indexOf(QLatin1Char(']'));
            stamp = rest.mid(1, end - 1);
            rest = rest.mid(end + 1);
        }
        if (rest.startsWith(QLatin1Char(':'))) rest = rest.mid(1);
        if (id.isEmpty()) continue;
        list.push_back({id, stamp, rest});
    }
    return list;
}

QString normalized(const QString& text) {
    const QString lower = text.normalized(QString::NormalizationForm_C).toLower();
    QString out;
    out.reserve(lower.size());
    for (const char32_t c : lower.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool keep = (category >= QChar::Mark_NonSpacing && category <= QChar::Mark_Enclosing) ||
                          (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other) ||
                          category == QChar::Number_DecimalDigit;
        if (keep) {
            out += QString::fromUcs4(&c, 1);
        } else {
            out += QLatin1Char(' ');
        }
    }
    return out.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QString cleaned(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString joined = text.split(whiteSpace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
    static const QString trimSet = QString::fromUtf8(" -*•\"'“”„");
    qsizetype begin = 0;
    qsizetype end = joined.size();
    while (begin < end && trimSet.contains(joined[begin])) ++begin;
    while (end > begin && trimSet.contains(joined[end - 1])) --end;
    return joined.mid(begin, end - begin);
}

Report ground(const std::vector<Commitment>& commitments, const QString& transcript,
              const QMap<QString, QString>& speakerNames, const QString& ownerName, const QStringList& people,
              const QStringList& confirmed, const CallAnalyzer::AliasMap& aliases, const QString& fullName) {
    const std::vector<Turn> turnList = turns(transcript);
    std::vector<QString> padded;
    QStringList labels;
    for (const Turn& turn : turnList) {
        padded.push_back(QLatin1Char(' ') + normalized(turn.text) + QLatin1Char(' '));
        if (!labels.contains(turn.id)) labels << turn.id;
    }
    const QString spokenLower = CallAnalyzer::spokenText(transcript).toLower();

    auto label = [&labels](const QString& x) -> std::optional<QString> {
        for (const QString& l : labels)
            if (l.compare(x, Qt::CaseInsensitive) == 0) return l;
        return std::nullopt;
    };
    auto resolve = [&](const QString& raw) -> std::optional<QString> {
        const QString s = CallAnalyzer::trimmedSpaces(raw);
        if (const auto direct = label(s)) return direct;
        const bool owner = s.compare(QLatin1String("Mic"), Qt::CaseInsensitive) == 0 ||
                           CallAnalyzer::isOwner(s, ownerName, fullName);
        if (!owner) {
            for (auto it = speakerNames.begin(); it != speakerNames.end(); ++it)
                if (it.key().compare(s, Qt::CaseInsensitive) == 0)
                    if (const auto byKey = label(it.value())) return byKey;
            QStringList found;
            for (auto it = speakerNames.begin(); it != speakerNames.end(); ++it)
                if (it.value().compare(s, Qt::CaseInsensitive) == 0)
                    if (const auto byName = label(it.key())) found << *byName;
            if (found.size() == 1) return found.front();
            return std::nullopt;
        }
        if (const auto mic = label(QStringLiteral("Mic"))) return mic;
        for (const QString& l : labels)
            if (CallAnalyzer::isOwner(l, ownerName, fullName)) return l;
        return std::nullopt;
    };

    Report report;
    report.proposed = int(commitments.size());
    QSet<QString> seen;
    struct Placed {
        size_t turn;
        size_t order;
        Kept kept;
    };
    std::vector<Placed> placed;
    for (size_t k = 0; k < commitments.size(); ++k) {
        const Commitment& commitment = commitments[k];
        auto drop = [&report, &commitment](DropReason reason) { report.dropped.emplace_back(commitment, reason); };
        const QString what = cleaned(commitment.what);
        const QString quote = normalized(commitment.quote);
        if (what.isEmpty() || quote.isEmpty()) {
            drop(DropReason::empty);
            continue;
        }
        if (quote.count(QLatin1Char(' ')) + 1 < 3) {
            drop(DropReason::tooShort);
            continue;
        }
        const QString needle = QLatin1Char(' ') + quote + QLatin1Char(' ');
        std::vector<size_t> candidates;
        for (size_t i = 0; i < padded.size(); ++i)
            if (padded[i].contains(needle)) candidates.push_back(i);
        if (candidates.empty()) {
            drop(DropReason::notVerbatim);
            continue;
        }
        const auto speaker = resolve(commitment.speaker);
        if (!speaker) {
            drop(DropReason::unknownSpeaker);
            continue;
        }
        const auto turn = std::find_if(candidates.begin(), candidates.end(),
                                       [&](size_t i) { return turnList[i].id == *speaker; });
        if (turn == candidates.end()) {
            drop(DropReason::wrongSpeaker);
            continue;
        }
        if (CallAnalyzer::ungroundedPersonName(what, people, spokenLower, ownerName, confirmed, aliases)) {
            drop(DropReason::ungroundedName);
            continue;
        }
        const QString quoteKey = *speaker + QStringLiteral("|q|") + quote;
        const QString whatKey = *speaker + QStringLiteral("|w|") + normalized(what);
        if (seen.contains(quoteKey) || seen.contains(whatKey)) {
            drop(DropReason::duplicate);
            continue;
        }
        seen.insert(quoteKey);
        seen.insert(whatKey);
        placed.push_back({*turn, k, {*speaker, what, turnList[*turn].stamp}});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.turn != b.turn ? a.turn < b.turn : a.order < b.order;
    });
    for (const Placed& p : placed) report.kept.push_back(p.kept);
    return report;
}

QString section(const std::vector<Kept>& kept, const QMap<QString, QString>& names, const QString& ownerName) {
    if (kept.empty()) return {};
    QMap<QString, QString> shown = names;
    shown.insert(QStringLiteral("Mic"), ownerName);
    QStringList lines;
    for (const Kept& k : kept) {
        QString line = QStringLiteral("- **") + OutsideText::withoutControls(shown.value(k.speaker, k.speaker)) +
                       QStringLiteral("**: ") + OutsideText::withoutControls(k.what);
        if (k.stamp) line += QStringLiteral(" [") + *k.stamp + QLatin1Char(']');
        lines << line;
    }
    return QStringLiteral("## Commitments\n\n") + lines.join(QLatin1Char('\n'));
}

}  // namespace CallCommitments
