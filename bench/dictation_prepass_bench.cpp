// The rule pre-pass and the number formatter run between the key's release
// and the paste, so the owner waits on them. Goal: under 1 ms for a 300-word
// dictation with warm caches.
//   build/release/bench/dictation_prepass_bench
#include "DictationPrepass.h"
#include "QuilloryConfig.h"
#include "SpokenNumberFormatter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    QTemporaryDir dir;
    QString root;
    Fixture() {
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
        root = dir.path() + "/library";
        QDir().mkpath(root + "/People");
        const QStringList people = {"Tomasz Zieliński", "Katarzyna Nowak", "Marta", "Anna", "Jan Kowalski",
                                    "Priya Raman", "Oliver Grant", "Marek", "Zofia", "Daniel Ortiz"};
        for (int i = 0; i < 200; ++i) {
            const QString name = i < people.size() ? people[i] : QStringLiteral("Person %1").arg(i);
            QFile page(root + "/People/" + name + ".md");
            page.open(QIODevice::WriteOnly);
            page.write(i % 3 == 0 ? "---\naliases: [Nick" + QByteArray::number(i) + "]\n---\n# Page\n" : "# Page\n");
        }
        QDir().mkpath(dir.path() + "/data/com.quillory.app");
        QFile mishearings(dir.path() + "/data/com.quillory.app/mishearings.json");
        mishearings.open(QIODevice::WriteOnly);
        QByteArray json = R"({"Kubernetes": ["cooper netties", "cube a nettys"], "Quillory": ["quill ory"])";
        for (int i = 0; i < 20; ++i) json += ", \"Term" + QByteArray::number(i) + "\": [\"term number " + QByteArray::number(i) + "\"]";
        mishearings.write(json + "}");
        mishearings.close();
        QuilloryConfig::invalidateCaches();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

QString dictation(int words) {
    static const QString sentence = QStringLiteral(
        "Um, so I talked to Tomash and the the cooper netties team about it, you know, the compu computer "
        "upgrade at seven thirty pm. Marta said it's kind of urgent, like, twenty five servers by march first, "
        "and Anna agreed we ship version two point five. ");
    QString text;
    int count = 0;
    while (count < words) {
        for (const QString& w : sentence.split(' ', Qt::SkipEmptyParts)) {
            if (count++ >= words) break;
            text += w + ' ';
        }
    }
    return text.trimmed();
}

void BM_PrepassAndNumbers(benchmark::State& state) {
    Fixture& f = fixture();
    const QString text = dictation(int(state.range(0)));
    DictationPrepass::applyFromConfig(text, f.root);  // warm the caches
    for (auto _ : state) {
        const DictationPrepass::Result r = DictationPrepass::applyFromConfig(text, f.root);
        benchmark::DoNotOptimize(SpokenNumberFormatter::formatEnglishOnly(r.text));
    }
}
BENCHMARK(BM_PrepassAndNumbers)->Arg(20)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_NumbersOnly(benchmark::State& state) {
    const QString text = dictation(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(SpokenNumberFormatter::formatEnglishOnly(text));
}
BENCHMARK(BM_NumbersOnly)->Arg(20)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// One load of the system word list: a fresh path each time, since every path
// is read once for the life of the process.
void BM_LoadWordList(benchmark::State& state) {
    Fixture& f = fixture();
    static int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString link = f.dir.path() + QStringLiteral("/words-%1").arg(n++);
        QFile::link(QString::fromLatin1(DictationPrepass::kSystemWordList), link);
        state.ResumeTiming();
        benchmark::DoNotOptimize(DictationPrepass::systemDictionary(link).size());
    }
}
BENCHMARK(BM_LoadWordList)->Iterations(5)->Unit(benchmark::kMillisecond);

// One load of the People names (200 pages) after an invalidation.
void BM_LoadPeopleNames(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        DictationPrepass::invalidateConfigCaches();
        benchmark::DoNotOptimize(DictationPrepass::cachedCanonicalNames(f.root).names.size());
    }
}
BENCHMARK(BM_LoadPeopleNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
