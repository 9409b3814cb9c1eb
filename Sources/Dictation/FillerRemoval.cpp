// Hesitation sounds and filler words of English and Polish speech, removed
// only where the words around them show they carry no meaning.
#include "DictationPrepass.h"
#include "TextChars.h"

namespace DictationPrepass {
namespace {

using Kind = PrepassReport::Kind;

WordSet makeSet(std::initializer_list<const char*> words) {
    WordSet set;
    for (const char* w : words) set.insert(QString::fromUtf8(w));
    return set;
}

const WordSet& znaczyBlockers() {
    static const WordSet s = makeSet({"to", "co", "nic", "coś", "cos", "wszystko", "tyle", "niewiele", "wiele"});
    return s;
}
const WordSet& znaczyFollowBlockers() {
    static const WordSet s = makeSet({"że", "ze", "iż", "iz", "to", "tak", "tego", "tu", "teraz"});
    return s;
}
const WordSet& wieszBlockers() {
    static const WordSet s = makeSet({"nie", "czy", "ty", "jak", "skąd", "już"});
    return s;
}
const WordSet& wieszFollowBlockers() {
    static const WordSet s = makeSet({"co", "że", "ze", "jak", "jakie", "jakieś", "gdzie", "kiedy", "dlaczego", "kto",
                                      "który", "ile", "czy", "o", "wszystko", "już"});
    return s;
}
const WordSet& prawdaBlockers() {
    static const WordSet s = makeSet({"to", "ta", "cała", "jaka", "twoja", "moja", "ich", "święta", "żadna", "jedna",
                                      "gorzka", "sama"});
    return s;
}
const WordSet& prawdaFollowBlockers() {
    static const WordSet s = makeSet({"jest", "o", "że", "ze", "była", "leży"});
    return s;
}
const WordSet& likeBlockers() {
    static const WordSet s = makeSet(
        {"i", "you", "we", "they", "he", "she", "it", "who", "that", "people", "do", "does", "did", "don't", "dont",
         "doesn't", "didn't", "would", "will", "to", "not", "really", "also", "looks", "look", "feels", "feel",
         "sounds", "sound", "seems", "seem", "smells", "tastes", "just", "something", "anything", "nothing", "more",
         "less", "much", "exactly", "was", "were", "am", "is", "are", "i'm", "it's", "he's", "she's", "they're",
         "we're", "felt", "went", "goes", "said"});
    return s;
}
const WordSet& ofBlockers() {
    static const WordSet s = makeSet({"what", "which", "some", "any", "that", "this", "the", "a", "an", "no", "every",
                                      "each", "of", "one", "other", "another", "same", "first", "new", "different"});
    return s;
}
const WordSet& commonPolishWords() {
    static const WordSet s = makeSet({"nie", "jest", "że", "się", "jak", "ale", "tak", "co", "tylko", "może", "żeby",
                                      "bo", "już", "czy", "dla", "przez", "jeszcze", "wszystko", "trochę", "dobra",
                                      "teraz", "chcę", "mam"});
    return s;
}

std::optional<QString> lowerLive(const Document& doc, std::optional<int> i) {
    if (!i) return std::nullopt;
    std::optional<QString> w = doc.live(*i);
    if (w) return w->toLower();
    return std::nullopt;
}

std::optional<QString> previousWord(const Document& doc, int i) { return lowerLive(doc, doc.prevLive(i)); }
std::optional<QString> nextWord(const Document& doc, int i) { return lowerLive(doc, doc.nextLive(i)); }

bool inSet(const WordSet& set, const std::optional<QString>& w) { return w && set.contains(*w); }

// The phrase's words at i: in range, all live, equal when lower-cased, and
// joined by white space only.
bool phraseAt(const Document& doc, int i, std::initializer_list<const char*> phrase) {
    const int n = int(phrase.size());
    if (i + n > doc.count()) return false;
    int k = 0;
    for (const char* word : phrase) {
        const int at = i + k;
        if (doc.deleted[size_t(at)]) return false;
        if (doc.words[at].toLower() != QString::fromUtf8(word)) return false;
        if (k > 0 && !doc.joinedByWhitespace(at)) return false;
        ++k;
    }
    return true;
}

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
    static const WordSet s = makeSet(
        {"um", "umm", "ummm", "uh", "uhh", "uhhh", "uhm", "ah", "er", "erm", "hmm", "hm", "ahem", "basically"});
    return s;
}

const WordSet& polishFillers() {
    static const WordSet s;
    return s;
}

const WordSet& numberWords() {
    static const WordSet s = makeSet({"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                                      "hundred", "thousand", "million", "jeden", "dwa", "trzy", "cztery", "pięć",
                                      "sześć", "siedem", "osiem", "dziewięć", "dziesięć", "sto", "tysiąc"});
    return s;
}

bool looksPolish(const Document& doc) {
    static const QString letters = QString::fromUtf8("ąćęłńóśźż");
    int common = 0;
    for (const QString& word : doc.words) {
        const QString lower = word.toLower();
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
    const std::optional<QString> prev = previousWord(doc, i);
    for (auto phrase : {std::initializer_list<const char*>{"you", "know"}, std::initializer_list<const char*>{"you", "see"}}) {
        if (!phraseAt(doc, i, phrase)) continue;
        const bool offBefore = !doc.prevLive(i) || doc.effectiveGapBefore(i).contains(QLatin1Char(','));
        const bool offAfter = !doc.nextLive(i + 1) || doc.effectiveGapAfter(i + 1).contains(QLatin1Char(','));
        static const WordSet doWords = makeSet({"do", "did", "does", "don't", "didn't"});
        if (offBefore && offAfter && !inSet(doWords, prev)) return 2;
    }
    for (auto phrase : {std::initializer_list<const char*>{"kind", "of"}, std::initializer_list<const char*>{"sort", "of"}}) {
        if (!phraseAt(doc, i, phrase)) continue;
        if (!inSet(ofBlockers(), prev) && doc.nextLive(i + 1)) return 2;
    }
    if (polish && phraseAt(doc, i, {"tak", "naprawdę"})) {
        if (doc.effectiveGapBefore(i).contains(QLatin1Char(',')) || doc.effectiveGapAfter(i + 1).contains(QLatin1Char(',')))
            return 2;
    }
    return std::nullopt;
}

bool polishFillerVerdict(const Document& doc, int i, const QString& lowerWord) {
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
        const QString lower = doc.words[i].toLower();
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
