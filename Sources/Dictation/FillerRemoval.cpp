// Hesitation sounds and filler words of English and Polish speech, removed
// only where the words around them show they carry no meaning.
#include "DictationPrepass.h"
#include "TextChars.h"

namespace DictationPrepass {
namespace {

using Kind = PrepassReport::Kind;

using TextChars::wordSet;

const WordSet& znaczyBlockers() {
    static const WordSet s = wordSet({"to", "co", "nic", "coś", "cos", "wszystko", "tyle", "niewiele", "wiele"});
    return s;
}
const WordSet& znaczyFollowBlockers() {
    static const WordSet s = wordSet({"że", "ze", "iż", "iz", "to", "tak", "tego", "tu", "teraz"});
    return s;
}
const WordSet& wieszBlockers() {
    static const WordSet s = wordSet({"nie", "czy", "ty", "jak", "skąd", "już"});
    return s;
}
const WordSet& wieszFollowBlockers() {
    static const WordSet s = wordSet({"co", "że", "ze", "jak", "jakie", "jakieś", "gdzie", "kiedy", "dlaczego", "kto",
                                      "który", "ile", "czy", "o", "wszystko", "już"});
    return s;
}
const WordSet& prawdaBlockers() {
    static const WordSet s = wordSet({"to", "ta", "cała", "jaka", "twoja", "moja", "ich", "święta", "żadna", "jedna",
                                      "gorzka", "sama"});
    return s;
}
const WordSet& prawdaFollowBlockers() {
    static const WordSet s = wordSet({"jest", "o", "że", "ze", "była", "leży"});
    return s;
}
const WordSet& likeBlockers() {
    static const WordSet s = wordSet(
        {"i", "you", "we", "they", "he", "she", "it", "who", "that", "people", "do", "does", "did", "don't", "dont",
         "doesn't", "didn't", "would", "will", "to", "not", "really", "also", "looks", "look", "feels", "feel",
         "sounds", "sound", "seems", "seem", "smells", "tastes", "just", "something", "anything", "nothing", "more",
         "less", "much", "exactly", "was", "were", "am", "is", "are", "i'm", "it's", "he's", "she's", "they're",
         "we're", "felt", "went", "goes", "said"});
    return s;
}
const WordSet& ofBlockers() {
    static const WordSet s = wordSet({"what", "which", "some", "any", "that", "this", "the", "a", "an", "no", "every",
                                      "each", "of", "one", "other", "another", "same", "first", "new", "different"});
    return s;
}
const WordSet& commonPolishWords() {
    static const WordSet s = wordSet({"nie", "jest", "że", "się", "jak", "ale", "tak", "co", "tylko", "może", "żeby",
                                      "bo", "już", "czy", "dla", "przez", "jeszcze", "wszystko", "trochę", "dobra",
                                      "teraz", "chcę", "mam"});
    return s;
}

std::optional<QString> lowerLive(const Document& doc, std::optional<int> i) {
    if (!i) return std::nullopt;
    if (doc.replacement[size_t(*i)]) return doc.replacement[size_t(*i)]->toLower();
    return doc.lower[*i];
}

std::optional<QString> previousWord(const Document& doc, int i) { return lowerLive(doc, doc.prevLive(i)); }
std::optional<QString> nextWord(const Document& doc, int i) { return lowerLive(doc, doc.nextLive(i)); }

bool inSet(const WordSet& set, const std::optional<QString>& w) { return w && set.contains(*w); }

// The phrase's words at i: in range, all live, equal when lower-cased, and
// joined by white space only.
bool phraseAt(const Document& doc, int i, const QStringList& phrase) {
    const int n = int(phrase.size());
    if (i + n > doc.count()) return false;
    for (int k = 0; k < n; ++k) {
        const int at = i + k;
        if (doc.deleted[size_t(at)] || doc.lower[at] != phrase[k]) return false;
        if (k > 0 && !doc.joinedByWhitespace(at)) return false;
    }
    return true;
}

QStringList phrase(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' ')); }

bool hasAnyOf(const QString& s, const char16_t* chars) {
    for (QChar c : s)
        for (const char16_t* p = chars; *p; ++p)
            if (c.unicode() == *p) return true;
    return false;
}

void removeWord(Document& doc, int i, PrepassReport& report) {
    doc.remove(i);
    report.add(Kind::filler, doc.words[i]);
}

}  // namespace

const WordSet& englishFillers() {
    static const WordSet s = wordSet(
        {"um", "umm", "ummm", "uh", "uhh", "uhhh", "uhm", "ah", "er", "erm", "hmm", "hm", "ahem", "basically"});
    return s;
}

const WordSet& polishFillers() {
    static const WordSet s;
    return s;
}

const WordSet& numberWords() {
    static const WordSet s = wordSet({"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                      "hundred", "thousand", "million", "jeden", "dwa", "trzy", "cztery", "pięć",
                                      "sześć", "siedem", "osiem", "dziewięć", "dziesięć", "sto", "tysiąc"});
    return s;
}

bool looksPolish(const Document& doc) {
    static const QString letters = QString::fromUtf8("ąćęłńóśźż");
    int common = 0;
    for (const QString& lower : doc.lower) {
        for (QChar c : lower)
            if (letters.contains(c)) return true;
        if (commonPolishWords().contains(lower)) ++common;
    }
    return common >= 2;
}

bool isQuoted(const Document& doc, int i) {
    auto hasQuote = [](const QString& gap) {
        for (QChar c : gap)
            if (isQuoteCharacter(c)) return true;
        return false;
    };
    return hasQuote(doc.effectiveGapBefore(i)) && hasQuote(doc.effectiveGapAfter(i));
}

bool isNumberish(const std::optional<QString>& word) {
    if (!word || word->isEmpty()) return false;
    bool allNumbers = true;
    for (const TextChars::Char& c : TextChars::split(*word)) {
        if (!TextChars::isNumber(c.first)) {
            allNumbers = false;
            break;
        }
    }
    return allNumbers || numberWords().contains(*word);
}

bool isPlaceholderRun(const QString& word) {
    if (TextChars::count(word) < 2 || word != word.toUpper()) return false;
    for (const TextChars::Char& c : TextChars::split(word))
        if (TextChars::isLetter(c.first)) return true;
    return false;
}

std::optional<int> multiTokenFiller(const Document& doc, int i, bool polish) {
    static const QStringList groupOne[] = {phrase("you know"), phrase("you see")};
    static const QStringList groupTwo[] = {phrase("kind of"), phrase("sort of")};
    static const QStringList takNaprawde = phrase("tak naprawdę");
    for (const QStringList& words : groupOne) {
        if (!phraseAt(doc, i, words)) continue;
        const bool offBefore = !doc.prevLive(i) || doc.effectiveGapBefore(i).contains(QLatin1Char(','));
        const bool offAfter = !doc.nextLive(i + 1) || doc.effectiveGapAfter(i + 1).contains(QLatin1Char(','));
        static const WordSet doWords = wordSet({"do", "did", "does", "don't", "didn't"});
        if (offBefore && offAfter && !inSet(doWords, previousWord(doc, i))) return 2;
    }
    for (const QStringList& words : groupTwo) {
        if (!phraseAt(doc, i, words)) continue;
        if (!inSet(ofBlockers(), previousWord(doc, i)) && doc.nextLive(i + 1)) return 2;
    }
    if (polish && phraseAt(doc, i, takNaprawde)) {
        if (doc.effectiveGapBefore(i).contains(QLatin1Char(',')) || doc.effectiveGapAfter(i + 1).contains(QLatin1Char(',')))
            return 2;
    }
    return std::nullopt;
}

bool polishFillerVerdict(const Document& doc, int i, const QString& lowerWord) {
    static const QSet<QString> candidates = wordSet({"znaczy", "wiesz", "prawda", "generalnie"});
    if (!candidates.contains(lowerWord)) return false;
    const std::optional<QString> prev = previousWord(doc, i);
    const std::optional<QString> next = nextWord(doc, i);
    if (lowerWord == QLatin1String("znaczy")) {
        if (!doc.isSentenceOpener(i) || inSet(znaczyBlockers(), prev)) return false;
        return !inSet(znaczyFollowBlockers(), next);
    }
    if (lowerWord == QLatin1String("wiesz")) {
        if (!doc.effectiveGapBefore(i).contains(QLatin1Char(',')) || !doc.effectiveGapAfter(i).contains(QLatin1Char(',')))
            return false;
        if (inSet(wieszBlockers(), prev)) return false;
        return !inSet(wieszFollowBlockers(), next);
    }
    if (lowerWord == QLatin1String("prawda")) {
        if (!doc.effectiveGapBefore(i).contains(QLatin1Char(',')) || !doc.effectiveGapAfter(i).contains(QLatin1Char('?')))
            return false;
        if (inSet(prawdaBlockers(), prev)) return false;
        return !inSet(prawdaFollowBlockers(), next);
    }
    if (lowerWord == QLatin1String("generalnie")) {
        if (doc.prevLive(i)) return false;
        return !next || *next != QLatin1String("rzecz");
    }
    return false;
}

void removeFillers(Document& doc, PrepassReport& report) {
    const bool polish = looksPolish(doc);
    int i = 0;
    while (i < doc.count()) {
        if (doc.deleted[size_t(i)] || isQuoted(doc, i)) {
            ++i;
            continue;
        }
        if (const std::optional<int> n = multiTokenFiller(doc, i, polish)) {
            for (int k = 0; k < *n; ++k) removeWord(doc, i + k, report);
            i += *n;
            continue;
        }
        const QString& lower = doc.lower[i];
        if (englishFillers().contains(lower)) {
            removeWord(doc, i, report);
        } else if (polish && polishFillers().contains(lower)) {
            removeWord(doc, i, report);
        } else if (polish && lower.size() >= 2 && (lower.front() == QLatin1Char('y') || lower.front() == QLatin1Char('e'))
                   && lower.count(lower.front()) == lower.size()) {
            if (!isNumberish(previousWord(doc, i)) && !isPlaceholderRun(doc.words[i])) removeWord(doc, i, report);
        } else if (polish && polishFillerVerdict(doc, i, lower)) {
            removeWord(doc, i, report);
        } else if (lower == QLatin1String("like")) {
            const QString before = doc.effectiveGapBefore(i);
            const QString after = doc.effectiveGapAfter(i);
            static const char16_t stops[] = {',', ';', ':', '.', 0x2026, 0};
            const std::optional<QString> prev = previousWord(doc, i);
            const bool commaPair = before.contains(QLatin1Char(',')) && after.contains(QLatin1Char(','));
            const bool blocked = inSet(likeBlockers(), prev) && !commaPair;
            if (hasAnyOf(after, stops) && !blocked && !isNumberish(nextWord(doc, i)) && !doc.isSentenceOpener(i))
                removeWord(doc, i, report);
        }
        ++i;
    }
}

}  // namespace DictationPrepass
