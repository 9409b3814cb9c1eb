// Short words said twice ("the the") and abandoned first attempts
// ("compu computer", "the cap the captain").
#include "DictationPrepass.h"
#include "TextChars.h"

#include <algorithm>

namespace DictationPrepass {
namespace {

using Kind = PrepassReport::Kind;

using TextChars::wordSet;

const WordSet& emphasisRepeats() {
    static const WordSet s = wordSet({"no", "nie", "tak", "yes", "yeah", "bye", "so", "very", "bardzo", "ha", "ok"});
    return s;
}

const WordSet& doublingOK() {
    static const WordSet s = wordSet({"in", "on", "up", "out", "to", "of", "at", "that", "had", "is", "was", "do", "it"});
    return s;
}

const char* const kCommonWords =
    "the a an and or but if so not no yes of to in on at for with from by as is are was were be been being am do "
    "does did done have has had will would can could should may might must this that these those there here now "
    "then when where what which who whom whose why how all any some one two three four five six seven eight nine "
    "ten more most other another than very well just only also even still back out up down off over under into "
    "through between because while until since both each few many much own same such too our your my his her its "
    "their them him us me mine ours yours i you he she it we they get got go going gone goes make made making see "
    "saw seen seeing know knew known think thought want wanted need needed like liked take took taken give gave "
    "given come came look looked looking feel felt sound sounded seem seemed say said tell told ask asked try tried "
    "use used using add added run running fix fixed put putting let lets please thanks thank sure right left first "
    "last next new old good bad big small long short high low real true false time day days week month year years "
    "way ways thing things people work works working file files code app apps page pages name names list lists test "
    "tests data model models call calls note notes part parts point points issue issues problem problems idea ideas "
    "thing something anything nothing everything someone anyone everyone about after before again against down "
    "during above below out okay yeah maybe actually really probably definitely maybe possibly quite rather almost "
    "already always never often sometimes usually today tomorrow yesterday morning evening night week weekend api "
    "url json html css http https bear join christmas march mark link links labs spec specs log logs user users "
    "build builds type types view views set sets map maps item items step steps start end open close save load send "
    "read write show hide edit delete create update check web mode line lines size color colors text image images "
    "video videos audio button nie tak to jest są być był była było na we ze do od po za o u i a ale że się jak co "
    "kto gdzie kiedy dlaczego bo żeby aby więc już jeszcze tylko może można trzeba mam masz ma mamy macie mają "
    "będzie będę byłem jako przez pod nad przed dla bez między czy coś ktoś nic nikt wszystko wszyscy ten ta te "
    "tego tej tym tam tu teraz potem wtedy bardzo dobrze źle dobra okej chyba właśnie jeden dwa trzy pierwszy "
    "ostatni nowy stary mój moja twój nasz ich jego jej mnie ciebie nam wam sobie siebie oraz lub albo trochę "
    "rzeczy rzecz dzisiaj wczoraj jutro teraz zrobić zrobiłem chcę chciałbym muszę możemy nasze swoje takie taki "
    "jaki jakie który która które dane spać krok jutro";

bool protectedWord(const QString& w, const WordSet& dictionary, const WordSet& nameTokens) {
    return commonWords().contains(w) || dictionary.contains(w) || nameTokens.contains(w);
}

void sweepRepeats(Document& doc, PrepassReport& report) {
    int i = 0;
    while (i < doc.count()) {
        if (doc.deleted[size_t(i)] || TextChars::count(doc.words[i]) > 3) {
            ++i;
            continue;
        }
        const QString& lower = doc.lower[i];
        if (emphasisRepeats().contains(lower) || doublingOK().contains(lower) || isNumberish(lower)) {
            ++i;
            continue;
        }
        std::vector<int> run;
        int current = i;
        while (true) {
            const std::optional<int> next = doc.nextLive(current);
            if (!next || doc.lower[*next] != lower || !doc.adjacentToNext(current)) break;
            run.push_back(*next);
            current = *next;
        }
        if (run.size() == 1) {
            doc.remove(run.front());
            report.add(Kind::stutter, doc.words[run.front()]);
        }
        i = run.empty() ? i + 1 : run.back() + 1;
    }
}

void sweepFalseStarts(Document& doc, const WordSet& dictionary, const WordSet& nameTokens, PrepassReport& report) {
    for (int j = 0; j < doc.count(); ++j) {
        if (doc.deleted[size_t(j)]) continue;
        const std::optional<int> b = doc.nextLive(j);
        if (!b || !doc.adjacentToNext(j)) continue;
        const QString& A = doc.lower[j];
        const QString& B = doc.lower[*b];
        const qsizetype lenA = TextChars::count(A);

        if (lenA <= 4) {
            const std::optional<int> c = doc.nextLive(*b);
            const std::optional<int> d = c ? doc.nextLive(*c) : std::nullopt;
            if (c && d && doc.adjacentToNext(*b) && doc.adjacentToNext(*c) && doc.lower[*c] == A) {
                const QString& C = doc.lower[*d];
                if (sharedPrefix(B, C) >= 3 && B != C) {
                    doc.remove(j);
                    report.add(Kind::falseStart, doc.words[j]);
                    doc.remove(*b);
                    report.add(Kind::falseStart, doc.words[*b]);
                    continue;
                }
            }
        }
        if (lenA >= 3 && TextChars::count(B) > lenA && B.startsWith(A) && !protectedWord(A, dictionary, nameTokens)) {
            doc.remove(j);
            report.add(Kind::falseStart, doc.words[j]);
            continue;
        }
        if (lenA >= 6 && TextChars::count(B) >= 6 && A != B && sharedPrefix(A, B) >= 4
            && !protectedWord(A, dictionary, nameTokens) && damerauLevenshtein(A, B) <= 2) {
            doc.remove(j);
            report.add(Kind::falseStart, doc.words[j]);
        }
    }
}

}  // namespace

const WordSet& commonWords() {
    static const WordSet s = TextChars::wordSetOf(kCommonWords);
    return s;
}

int sharedPrefix(const QString& a, const QString& b) {
    const std::vector<TextChars::Char> ca = TextChars::split(a);
    const std::vector<TextChars::Char> cb = TextChars::split(b);
    int n = 0;
    while (size_t(n) < ca.size() && size_t(n) < cb.size()) {
        const auto& x = ca[size_t(n)];
        const auto& y = cb[size_t(n)];
        if (QStringView(a).mid(x.start, x.end - x.start) != QStringView(b).mid(y.start, y.end - y.start)) break;
        ++n;
    }
    return n;
}

int damerauLevenshtein(const QString& a, const QString& b) {
    return TextChars::osaDistance(TextChars::codePoints(a), TextChars::codePoints(b));
}

void dedupeStutters(Document& doc, const WordSet& dictionary, const WordSet& nameTokens, PrepassReport& report) {
    sweepRepeats(doc, report);
    sweepFalseStarts(doc, dictionary, nameTokens, report);
}

}  // namespace DictationPrepass
