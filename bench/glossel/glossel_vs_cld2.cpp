// Accuracy and speed of the language identifier beside CLD2 on short
// held-out sentences (3 to 20 words, none from the training text).
//
//   build/release/bench/glossel/glossel-vs-cld2 [--model DIR] [heldout.tsv]
//
// Each line of the file is "<label><TAB><sentence>". A language counts for
// the comparison when the model has it and CLD2's tables name it for at
// least one sentence of the whole set.

#include "Glossel.h"
#include "Hashing.h"
#include "Normalizer.h"
#include "Router.h"

#include <cld2/public/compact_lang_det.h>

#include <QFile>
#include <QString>

#include <bit>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace CLD2 {
const char* LanguageCode(Language lang);
}

namespace {

struct Row {
    std::string label;
    std::string utf8;
    QString text;
};

std::string cld2Label(const std::string& text) {
    bool reliable = false;
    const CLD2::Language lang = CLD2::DetectLanguage(text.data(), static_cast<int>(text.size()), true, &reliable);
    std::string code = CLD2::LanguageCode(lang);
    if (code == "no")
        return "nb";
    return code;
}

// This thread's CPU time in seconds: on a shared machine, wall time would
// also count the periods the thread waited for a core.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs the two passes in turns, so a change of machine load hits both alike.
template <typename F, typename G>
std::pair<double, double> perSecond(size_t items, F&& first, G&& second) {
    double a = 0, b = 0;
    size_t rounds = 0;
    while (a + b < 6.0 || rounds < 3) {
        const double t0 = threadSeconds();
        first();
        const double t1 = threadSeconds();
        second();
        const double t2 = threadSeconds();
        a += t1 - t0;
        b += t2 - t1;
        ++rounds;
    }
    return {static_cast<double>(items * rounds) / a, static_cast<double>(items * rounds) / b};
}

}  // namespace

int main(int argc, char** argv) {
    QString modelDir;
    QString path = QStringLiteral(GLOSSEL_HELDOUT);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc)
            modelDir = QString::fromLocal8Bit(argv[++i]);
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    const Glossel glossel = modelDir.isEmpty() ? Glossel() : Glossel::fromDirectory(modelDir);
    const std::set<QString> modelLabels(glossel.metadata().labels.begin(), glossel.metadata().labels.end());

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    std::vector<Row> rows;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        const std::string label = line.left(tab).toStdString();
        if (!modelLabels.contains(QString::fromStdString(label)))
            continue;
        const QByteArray sentence = line.mid(tab + 1);
        rows.push_back({label, sentence.toStdString(), QString::fromUtf8(sentence)});
    }

    // A digest of every answer (labels, grades, probability bits): a speed
    // change must leave it as it was.
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&digest](const QByteArray& bytes) {
        for (const char c : bytes)
            digest = (digest ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    };
    for (const Row& r : rows) {
        const Detection d = glossel.detect(r.text, 3);
        mix(d.normalized.toUtf8());
        mix(QByteArray::number(static_cast<int>(d.reliability)));
        for (const Prediction& p : d.candidates) {
            mix(p.language.toUtf8());
            mix(QByteArray::number(std::bit_cast<uint64_t>(p.probability)));
        }
        mix("|");
    }
    std::printf("results digest over %zu sentences: %016llx\n", rows.size(), static_cast<unsigned long long>(digest));

    std::vector<std::string> ours(rows.size()), theirs(rows.size());
    std::set<std::string> cld2Names;
    for (size_t i = 0; i < rows.size(); ++i) {
        ours[i] = glossel.detect(rows[i].text, 3).language().value_or(QStringLiteral("-")).toStdString();
        theirs[i] = cld2Label(rows[i].utf8);
        cld2Names.insert(theirs[i]);
    }

    struct Tally {
        int n = 0, glossel = 0, cld2 = 0;
    };
    std::map<std::string, Tally> per;
    Tally all;
    std::vector<const Row*> compared;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!cld2Names.contains(rows[i].label))
            continue;
        Tally& t = per[rows[i].label];
        ++t.n;
        ++all.n;
        t.glossel += ours[i] == rows[i].label;
        all.glossel += ours[i] == rows[i].label;
        t.cld2 += theirs[i] == rows[i].label;
        all.cld2 += theirs[i] == rows[i].label;
        compared.push_back(&rows[i]);
    }

    std::printf("| language | sentences | Glossel | CLD2 |\n|---|---:|---:|---:|\n");
    for (const auto& [label, t] : per)
        std::printf("| %s | %d | %.1f%% | %.1f%% |\n", label.c_str(), t.n, 100.0 * t.glossel / t.n, 100.0 * t.cld2 / t.n);
    std::printf("| **overall** | %d | %.1f%% | %.1f%% |\n", all.n, 100.0 * all.glossel / std::max(all.n, 1),
                100.0 * all.cld2 / std::max(all.n, 1));

    volatile size_t sink = 0;
    const auto [gps, cps] = perSecond(
        compared.size(),
        [&] {
            for (const Row* r : compared)
                sink = sink + static_cast<size_t>(glossel.detect(r->text, 3).candidates.size());
        },
        [&] {
            for (const Row* r : compared) {
                bool reliable = false;
                sink = sink + static_cast<size_t>(
                                  CLD2::DetectLanguage(r->utf8.data(), static_cast<int>(r->utf8.size()), true, &reliable));
            }
        });
    std::printf("\ndetections per CPU second (one thread): Glossel %.0f, CLD2 %.0f, ratio %.3f\n", gps, cps, gps / cps);

    // Where Glossel's time goes, stage by stage (microseconds per text).
    using clock = std::chrono::steady_clock;
    std::vector<QString> normalized;
    auto t0 = clock::now();
    for (const Row* r : compared)
        normalized.push_back(Normalizer::normalize(r->text));
    auto t1 = clock::now();
    for (const QString& n : normalized)
        sink = sink + static_cast<size_t>(Router::route(n).candidates.size());
    auto t2 = clock::now();
    const auto& w = glossel.weights();
    for (const QString& n : normalized)
        sink = sink + Hashing::buckets(n, static_cast<uint32_t>(w.numBuckets()), w.ngramOrders()).size();
    auto t3 = clock::now();
    for (const QString& n : normalized)
        sink = sink + static_cast<size_t>(w.pooled(n)[0] > 0);
    auto t4 = clock::now();
    const double n = static_cast<double>(compared.size());
    auto us = [n](auto a, auto b) { return std::chrono::duration<double, std::micro>(b - a).count() / n; };
    std::printf("stages (us per text): normalise %.2f, route %.2f, hash and count %.2f, hash, count and pool %.2f\n",
                us(t0, t1), us(t1, t2), us(t2, t3), us(t3, t4));
    return 0;
}
