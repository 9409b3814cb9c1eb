// The owner's people get their own spelling: exact matches in any letter
// case, and capitalised words one or two letters off a known name. Polish
// inflected forms are reported, never rewritten.
#include "DictationPrepass.h"
#include "TextChars.h"

#include <climits>

namespace DictationPrepass {
namespace {

using Kind = PrepassReport::Kind;

using Candidate = NameIndex::Candidate;

bool isAllLower(const QString& s) { return s == s.toLower(); }

bool startsUpper(const QString& s) {
    if (s.isEmpty()) return false;
    return TextChars::isUpper(TextChars::split(s.left(4)).front().first);
}

int upperCount(const QString& s) {
    int n = 0;
    for (const TextChars::Char& c : TextChars::split(s))
        if (TextChars::isUpper(c.first)) ++n;
    return n;
}

void repairMultiWordNames(Document& doc, const NameIndex& index, PrepassReport& report) {
    if (index.multiWord.empty()) return;
    // Where each lower-cased word stands, so a name is only tried where its
    // first word occurs: the owner may know hundreds of people.
    std::vector<QString> lower;
    lower.reserve(size_t(doc.count()));
    QHash<QString, std::vector<int>> positions;
    for (int k = 0; k < doc.count(); ++k) {
        lower.push_back(doc.lower[k]);
        positions[lower.back()].push_back(k);
    }
    for (const NameIndex::MultiWord& name : index.multiWord) {
        const int t = int(name.tokens.size());
        const auto starts = positions.constFind(name.lowerTokens.front());
        if (starts == positions.constEnd()) continue;
        int next = 0;  // a match moves the next start past the name
        for (const int s : *starts) {
            if (s < next || s + t > doc.count()) continue;
            bool match = true;
            for (int k = 0; k < t && match; ++k) {
                const int at = s + k;
                match = !doc.deleted[size_t(at)] && lower[size_t(at)] == name.lowerTokens[k]
                        && (k == 0 || doc.joinedByWhitespace(at));
            }
            if (!match) continue;
            for (int k = 0; k < t; ++k) {
                const int at = s + k;
                if (doc.words[at] == name.tokens[k]) continue;
                doc.replacement[size_t(at)] = name.tokens[k];
                report.add(Kind::name, doc.words[at], name.tokens[k]);
            }
            next = s + t;
        }
    }
}

}  // namespace

NameIndex NameIndex::build(const NameTable& table) {
    NameIndex index;
    auto addTokens = [&index](const QString& s) {
        for (const QString& piece : s.split(QLatin1Char(' '), Qt::SkipEmptyParts)) index.tokens.insert(piece.toLower());
    };
    for (const QString& name : table.names) addTokens(name);
    for (auto it = table.aliases.constBegin(); it != table.aliases.constEnd(); ++it) {
        addTokens(it.key());
        addTokens(it.value());
    }
    for (const QString& name : table.names) {
        if (name.contains(QLatin1Char(' '))) {
            MultiWord multi;
            multi.tokens = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& token : multi.tokens) multi.lowerTokens.append(token.toLower());
            if (!multi.tokens.isEmpty()) index.multiWord.push_back(std::move(multi));
            continue;
        }
        const QString lower = name.toLower();
        index.byLower.insert(lower, name);
        if (!isAllLower(name)) index.candidates.push_back({name, name, lower, TextChars::codePoints(lower), false});
    }
    for (const QString& alias : table.aliasOrder) {
        if (alias.contains(QLatin1Char(' '))) continue;
        const QString canonical = table.aliases.value(alias);
        const QString lower = alias.toLower();
        index.byLower.insert(lower, canonical);
        if (!isAllLower(alias) && !canonical.contains(QLatin1Char(' ')))
            index.candidates.push_back({canonical, alias, lower, TextChars::codePoints(lower), true});
    }
    return index;
}

std::shared_ptr<const NameIndex> NameTable::indexOrBuild() const {
    return index ? index : std::make_shared<const NameIndex>(NameIndex::build(*this));
}

const WordSet& polishGivenNames() {
    static const WordSet s = [] {
        const char* const literal =
            "adam adrian agata agnieszka aleksander aleksandra alicja amelia andrzej aneta anna antoni arkadiusz "
            "artur barbara bartek bartosz beata bogdan bogumił bożena bronisław cezary cyprian czesław dagmara damian "
            "daniel danuta dariusz dawid dominik dominika dorota edward elżbieta emil emilia ewa ewelina filip "
            "franciszek gabriel gabriela grażyna grzegorz halina hanna henryk hubert igor ilona irena iwona izabela "
            "jacek jadwiga jakub jan janina janusz jarosław jerzy joanna jolanta józef julia julian justyna kamil "
            "kamila karol karolina katarzyna kazimierz kinga klaudia konrad krystian krystyna krzysztof lech leszek "
            "lidia lucyna łukasz maciej magdalena maja małgorzata marcelina marcin marek maria mariola mariusz marta "
            "martyna zembrik miłosz mieczysław mikołaj milena mirosław monika natalia nikodem norbert oliwia olga "
            "oskar paweł patryk patrycja piotr przemysław radosław rafał renata robert roman romek róża ryszard "
            "sandra sebastian sławomir stanisław stefan sylwia szymon tadeusz tomasz tomek urszula wacław waldemar "
            "weronika wiktor wiktoria wiesław wioletta władysław wojciech zbigniew zdzisław zenon zofia zuzanna "
            "żaneta";
        return TextChars::wordSetOf(literal);
    }();
    return s;
}

const WordSet& polishPrepositions() {
    static const WordSet s = TextChars::wordSet(
        {"do", "od", "z", "ze", "u", "dla", "na", "o", "przy", "w", "we", "za", "pod", "nad", "bez", "przez"});
    return s;
}

bool isDeclensionOf(const QString& lowerWord, const QString& name) {
    static const QStringList endings = {QStringLiteral("owi"), QStringLiteral("em"), QStringLiteral("ie"),
                                        QString::fromUtf8("ę"), QStringLiteral("a"), QStringLiteral("u")};
    const QString lowerName = name.toLower();
    const qsizetype wordLength = TextChars::count(lowerWord);
    for (const QString& ending : endings) {
        if (!lowerWord.endsWith(ending) || wordLength < ending.size() + 2) continue;
        const QString stem = lowerWord.left(lowerWord.size() - ending.size());
        if (damerauLevenshtein(stem, lowerName) <= 2) return true;
    }
    return false;
}

void repairNames(Document& doc, const NameTable& table, const WordSet& immune, const WordSet& dictionary,
                 const WordSet& nameTokens, PrepassReport& report) {
    if (table.names.isEmpty() && table.aliases.isEmpty()) return;
    const std::shared_ptr<const NameIndex> indexPtr = table.indexOrBuild();
    const NameIndex& index = *indexPtr;
    repairMultiWordNames(doc, index, report);
    const QHash<QString, QString>& byLower = index.byLower;
    const std::vector<Candidate>& candidates = index.candidates;

    for (int k = 0; k < doc.count(); ++k) {
        if (doc.deleted[size_t(k)] || doc.replacement[size_t(k)]) continue;
        const QString& word = doc.words[k];
        const QString& lower = doc.lower[k];
        bool afterPreposition = false;
        if (const std::optional<int> p = doc.prevLive(k)) {
            if (const std::optional<QString> prev = doc.live(*p)) afterPreposition = polishPrepositions().contains(prev->toLower());
        }

        if (const auto known = byLower.constFind(lower); known != byLower.constEnd()) {
            const QString& canonical = *known;
            if (canonical.toLower() != lower && (afterPreposition || isDeclensionOf(lower, canonical))) {
                report.add(Kind::declensionSkip, word, canonical);
                continue;
            }
            const bool keepsCapital = isAllLower(canonical) && startsUpper(word);
            if (!keepsCapital && word != canonical) {
                doc.replacement[size_t(k)] = canonical;
                report.add(Kind::name, word, canonical);
            }
            continue;
        }

        // Cheap protective tests first; the edit distance only for the few
        // capitalised words that pass them all.
        const qsizetype length = TextChars::count(word);
        if (length < 3 || commonWords().contains(lower)) continue;
        if (word.contains(QLatin1Char('\'')) || word.contains(QChar(0x2019))) continue;
        if (immune.contains(lower)) continue;
        const bool isToken = nameTokens.contains(lower);
        if (dictionary.contains(lower) && !isToken) continue;
        if (polishGivenNames().contains(lower) && !isToken) continue;
        bool knownStem = false;
        for (const Candidate& c : candidates) {
            if (c.lower.size() < lower.size() && lower.startsWith(c.lower)) {
                knownStem = true;
                break;
            }
        }
        if (knownStem || upperCount(word) > 1 || !startsUpper(word)) continue;

        const std::u32string lower32 = TextChars::codePoints(lower);
        int best = INT_MAX;
        QStringList bestNames;
        for (const Candidate& c : candidates) {
            if (c.lower != lower && c.lower.contains(lower)) continue;
            const int allowed = (c.isAlias && TextChars::count(c.form) >= 5) ? 2 : 1;
            // The distance is at least the difference in length.
            if (std::abs(int(c.lower32.size()) - int(lower32.size())) > allowed) continue;
            const int d = TextChars::osaDistance(lower32, c.lower32);
            if (d == 0 || d > allowed) continue;
            if (d < best) {
                best = d;
                bestNames = {c.canonical};
            } else if (d == best && !bestNames.contains(c.canonical)) {
                bestNames.append(c.canonical);
            }
        }
        if (bestNames.size() != 1) continue;
        const QString& choice = bestNames.front();
        if (choice == word) continue;
        if (afterPreposition || isDeclensionOf(lower, choice)) {
            report.add(Kind::declensionSkip, word, choice);
        } else {
            doc.replacement[size_t(k)] = choice;
            report.add(Kind::name, word, choice);
        }
    }
}

}  // namespace DictationPrepass
