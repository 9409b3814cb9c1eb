// Trains the language identifier's model from a text corpus and writes
// "glossel_int8.bin" and "glossel_meta.json". Text goes through the very
// normaliser, router and n-gram hashing the identifier uses; after the int8
// quantisation the linear layer is refitted on the exact pooled vectors of
// Weights::pooled, and the result is measured with Glossel::detect itself,
// so what is reported is what the program will do.
//
//   glossel-train CORPUS OUTDIR [--buckets N] [--dim D] [--epochs E] [--threads T]
//
// CORPUS holds train/<label>.txt (one sentence a line) and, optionally,
// words/<label>.txt (one word a line); see extract_corpus.py.

#include "Glossel.h"
#include "Hashing.h"
#include "JsonWriter.h"
#include "Normalizer.h"
#include "Router.h"
#include "ScriptTables.h"
#include "Weights.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <thread>

namespace {

struct Options {
    QString corpus;
    QString out;
    uint32_t buckets = 1u << 17;
    int dim = 32;
    int epochs = 6;
    int threads = 4;
    int perLabel = 24000;   // examples drawn per label and epoch
    int minLatin = 1500;    // lines a Latin-script language needs
    int minOther = 400;     // lines a narrowing-script language needs
    double lr = 0.5;
    std::map<QString, double> boost;  // label -> sampling weight (default 1)
    std::vector<int64_t> orders{1, 2, 3, 4, 5};
};

// Untranslated English is common in other languages' catalogues and manual
// pages; a line with many words that are plainly English is left out of
// every label but "en".
bool looksEnglish(const QString& normalized) {
    static const QSet<QString> english = [] {
        QSet<QString> s;
        for (const char* w : {"the", "of", "and", "to", "for", "if", "not", "with", "this", "that", "are", "be",
                              "by", "from", "you", "your", "it", "or", "when", "which", "will", "can", "has",
                              "should", "must", "there", "their", "than", "then", "into", "only", "each", "such",
                              "any", "been", "would", "could", "what", "how", "who", "we", "they", "he", "she",
                              "his", "her", "our", "its", "file", "files", "specified", "returns", "default",
                              "value", "option", "options", "command", "used", "use", "set", "no", "on", "a", "an",
                              "is", "in", "all", "new", "name", "error", "cannot", "does", "do", "these", "those"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    int hits = 0;
    int total = 0;
    for (const QString& w : Normalizer::tokens(normalized)) {
        if (w.isEmpty())
            continue;
        ++total;
        hits += english.contains(w);
    }
    return hits >= 2 && hits * 10 >= total * 3;
}

struct Example {
    std::vector<std::vector<char32_t>> words;
};

struct LabelData {
    QString label;
    std::optional<Script> script;  // nullopt: Latin (the ambiguous route)
    std::vector<Example> train;
    std::vector<Example> dev;
    std::vector<std::vector<char32_t>> words;  // word list entries
};

std::vector<std::vector<char32_t>> splitWords(const QString& normalized) {
    std::vector<std::vector<char32_t>> words;
    for (const QString& w : Normalizer::tokens(normalized))
        if (!w.isEmpty())
            words.push_back(Hashing::scalars(w));
    return words;
}

std::optional<Script> narrowingScriptOf(const QString& label) {
    for (const auto& [script, codes] : ScriptTables::narrowing())
        if (codes.contains(label))
            return script;
    return std::nullopt;
}

// A line belongs to a label only when the router would hand it to that
// label's group: Latin labels get ambiguous Latin text, the others
// narrowing text of their script.
bool fitsRoute(const QString& normalized, const std::optional<Script>& script) {
    const Route r = Router::route(normalized);
    if (script)
        return r.verdict == Verdict::narrowing && r.script == script;
    return r.verdict == Verdict::ambiguous && r.script == Script::latin;
}

QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// One training text: a random run of 1 to 20 words of a sentence (short runs
// are what dictation gives), or a few random words of the word list.
std::vector<char32_t> sampleText(const LabelData& d, std::mt19937_64& rng) {
    std::vector<char32_t> text;
    auto append = [&text](const std::vector<char32_t>& w) {
        if (!text.empty())
            text.push_back(U' ');
        text.insert(text.end(), w.begin(), w.end());
    };
    if (!d.words.empty() && rng() % 8 == 0) {
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i)
            append(d.words[rng() % d.words.size()]);
        return text;
    }
    const Example& e = d.train[rng() % d.train.size()];
    const int total = static_cast<int>(e.words.size());
    static const int lengths[] = {1, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 12, 14, 16, 20};
    const int want = std::min(total, lengths[rng() % std::size(lengths)]);
    const int start = total == want ? 0 : static_cast<int>(rng() % static_cast<uint64_t>(total - want + 1));
    for (int i = start; i < start + want; ++i)
        append(e.words[static_cast<size_t>(i)]);
    return text;
}

struct Model {
    int labels = 0;
    int dim = 0;
    uint32_t buckets = 0;
    std::vector<float> embedding;  // buckets * dim
    std::vector<float> weight;     // labels * dim
    std::vector<float> bias;       // labels
};

// One SGD step of softmax cross-entropy on a sum-pooled text; returns the loss.
double step(Model& m, const Hashing::BucketCounts& counts, int target, float lr, bool updateEmbedding,
            const std::vector<float>* fixedPooled) {
    const auto dim = static_cast<size_t>(m.dim);
    std::vector<float> p(dim, 0.0f);
    if (fixedPooled) {
        p = *fixedPooled;
    } else {
        for (const auto& [b, c] : counts) {
            const float* row = m.embedding.data() + static_cast<size_t>(b) * dim;
            const float fc = static_cast<float>(c);
            for (size_t j = 0; j < dim; ++j)
                p[j] += fc * row[j];
        }
    }
    std::vector<float> logits(static_cast<size_t>(m.labels));
    float mx = -1e30f;
    for (int i = 0; i < m.labels; ++i) {
        float s = m.bias[static_cast<size_t>(i)];
        const float* w = m.weight.data() + static_cast<size_t>(i) * dim;
        for (size_t j = 0; j < dim; ++j)
            s += w[j] * p[j];
        logits[static_cast<size_t>(i)] = s;
        mx = std::max(mx, s);
    }
    double sum = 0;
    for (auto& l : logits) {
        l = std::exp(l - mx);
        sum += l;
    }
    // Sum pooling makes the step size grow with the text: normalise the
    // linear layer's step by |p|^2 and the rows' step by the n-gram count.
    double norm = 1.0;
    for (const float v : p)
        norm += static_cast<double>(v) * v;
    int64_t grams = 0;
    for (const auto& [b, c] : counts)
        grams += c;
    const float lrW = static_cast<float>(lr / norm);
    const float lrE = lr / static_cast<float>(std::max<int64_t>(grams, 1));
    std::vector<float> gp(dim, 0.0f);
    double loss = 0;
    for (int i = 0; i < m.labels; ++i) {
        const float prob = static_cast<float>(logits[static_cast<size_t>(i)] / sum);
        if (i == target)
            loss = -std::log(std::max(1e-12, static_cast<double>(prob)));
        const float g = (i == target ? 1.0f : 0.0f) - prob;  // descent direction
        float* w = m.weight.data() + static_cast<size_t>(i) * dim;
        for (size_t j = 0; j < dim; ++j) {
            gp[j] += g * w[j];
            w[j] += lrW * g * p[j];
        }
        m.bias[static_cast<size_t>(i)] += lrW * g;
    }
    if (updateEmbedding) {
        for (const auto& [b, c] : counts) {
            float* row = m.embedding.data() + static_cast<size_t>(b) * dim;
            const float f = lrE * static_cast<float>(c);
            for (size_t j = 0; j < dim; ++j)
                row[j] += f * gp[j];
        }
    }
    return loss;
}

QByteArray modelBytes(const std::vector<int8_t>& q, const Model& m) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(q.size() + 4 * (m.weight.size() + m.bias.size())));
    out.append(reinterpret_cast<const char*>(q.data()), static_cast<qsizetype>(q.size()));
    auto put = [&out](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        for (int k = 0; k < 4; ++k)
            out.append(static_cast<char>((bits >> (8 * k)) & 0xFF));
    };
    for (const float f : m.weight)
        put(f);
    for (const float f : m.bias)
        put(f);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        auto next = [&]() { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--buckets"))
            o.buckets = next().toUInt();
        else if (a == QLatin1String("--dim"))
            o.dim = next().toInt();
        else if (a == QLatin1String("--epochs"))
            o.epochs = next().toInt();
        else if (a == QLatin1String("--threads"))
            o.threads = next().toInt();
        else if (a == QLatin1String("--per-label"))
            o.perLabel = next().toInt();
        else if (a == QLatin1String("--lr"))
            o.lr = next().toDouble();
        else if (a == QLatin1String("--boost")) {
            for (const QString& item : next().split(u',')) {
                const QStringList kv = item.split(u'=');
                if (kv.size() == 2)
                    o.boost[kv[0]] = kv[1].toDouble();
            }
        } else if (a == QLatin1String("--orders")) {
            o.orders.clear();
            for (const QString& n : next().split(u','))
                o.orders.push_back(n.toLongLong());
        }
        else
            positional << a;
    }
    if (positional.size() != 2 || o.buckets == 0 || o.dim <= 0) {
        std::fprintf(stderr, "usage: glossel-train CORPUS OUTDIR [--buckets N] [--dim D] [--epochs E] [--threads T]\n");
        return 2;
    }
    o.corpus = positional[0];
    o.out = positional[1];

    // Read and clean the corpus.
    std::vector<LabelData> data;
    const QDir trainDir(o.corpus + QStringLiteral("/train"));
    for (const QString& file : trainDir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
        LabelData d;
        d.label = file.chopped(4);
        d.script = narrowingScriptOf(d.label);
        const QStringList lines = readLines(trainDir.filePath(file));
        std::vector<Example> kept;
        for (const QString& line : lines) {
            const QString n = Normalizer::normalize(line);
            if (n.isEmpty() || !fitsRoute(n, d.script))
                continue;
            if (d.label != QLatin1String("en") && !d.script && looksEnglish(n))
                continue;
            kept.push_back(Example{splitWords(n)});
        }
        const int need = d.script ? o.minOther : o.minLatin;
        if (static_cast<int>(kept.size()) < need) {
            std::fprintf(stderr, "skip %s: %zu usable lines\n", qPrintable(d.label), kept.size());
            continue;
        }
        // Every 20th line is kept aside to measure the model.
        for (size_t i = 0; i < kept.size(); ++i)
            (i % 20 == 0 ? d.dev : d.train).push_back(std::move(kept[i]));
        for (const QString& w : readLines(o.corpus + QStringLiteral("/words/") + file)) {
            const QString n = Normalizer::normalize(w);
            if (!n.isEmpty() && !n.contains(u' ') && fitsRoute(n, d.script))
                d.words.push_back(Hashing::scalars(n));
        }
        std::fprintf(stderr, "%s: %zu train, %zu dev, %zu words\n", qPrintable(d.label), d.train.size(), d.dev.size(),
                     d.words.size());
        data.push_back(std::move(d));
    }
    const int labelCount = static_cast<int>(data.size());
    const std::vector<int64_t> orders = o.orders;
    // Labels are drawn in proportion to their weight: the dictation
    // languages a little more often, so short ambiguous texts lean to them.
    std::vector<double> weights;
    for (const auto& d : data)
        weights.push_back(o.boost.contains(d.label) ? o.boost.at(d.label) : 1.0);

    Model m;
    m.labels = labelCount;
    m.dim = o.dim;
    m.buckets = o.buckets;
    m.embedding.resize(static_cast<size_t>(o.buckets) * static_cast<size_t>(o.dim));
    m.weight.assign(static_cast<size_t>(labelCount * o.dim), 0.0f);
    m.bias.assign(static_cast<size_t>(labelCount), 0.0f);
    {
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<float> u(-1.0f / static_cast<float>(o.dim), 1.0f / static_cast<float>(o.dim));
        for (auto& v : m.embedding)
            v = u(rng) * 0.1f;
    }

    // Float training, Hogwild over threads.
    const int64_t perEpoch = static_cast<int64_t>(labelCount) * o.perLabel;
    const int64_t total = perEpoch * o.epochs;
    std::atomic<int64_t> done{0};
    for (int epoch = 0; epoch < o.epochs; ++epoch) {
        std::atomic<double> lossSum{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < o.threads; ++t) {
            pool.emplace_back([&, t] {
                std::mt19937_64 rng(static_cast<uint64_t>(epoch * 1000 + t + 17));
                std::discrete_distribution<int> pick(weights.begin(), weights.end());
                double local = 0;
                for (int64_t k = t; k < perEpoch; k += o.threads) {
                    const int label = pick(rng);
                    const auto text = sampleText(data[static_cast<size_t>(label)], rng);
                    const auto counts = Hashing::buckets(std::span<const char32_t>(text), o.buckets, orders);
                    const double progress = static_cast<double>(done.fetch_add(1)) / static_cast<double>(total);
                    const float lr = static_cast<float>(o.lr * std::max(0.02, 1.0 - progress));
                    local += step(m, counts, label, lr, true, nullptr);
                }
                double expected = lossSum.load();
                while (!lossSum.compare_exchange_weak(expected, expected + local)) {
                }
            });
        }
        for (auto& th : pool)
            th.join();
        std::fprintf(stderr, "epoch %d: mean loss %.4f\n", epoch + 1, lossSum.load() / static_cast<double>(perEpoch));
    }

    // Quantise the embedding: clip the rare extreme values.
    std::vector<float> magnitudes;
    magnitudes.reserve(m.embedding.size() / 16 + 1);
    for (size_t i = 0; i < m.embedding.size(); i += 16)
        magnitudes.push_back(std::fabs(m.embedding[i]));
    std::sort(magnitudes.begin(), magnitudes.end());
    const float clip = std::max(1e-6f, magnitudes[static_cast<size_t>(static_cast<double>(magnitudes.size() - 1) * 0.9999)]);
    const float scale = clip / 127.0f;
    std::vector<int8_t> q(m.embedding.size());
    for (size_t i = 0; i < q.size(); ++i)
        q[i] = static_cast<int8_t>(std::clamp(std::lround(m.embedding[i] / scale), -127L, 127L));

    QStringList labels;
    QStringList latin;
    for (const auto& d : data) {
        labels << d.label;
        if (!d.script)
            latin << d.label;
    }
    QJsonArray orderArray;
    for (const int64_t n : orders)
        orderArray.append(static_cast<qint64>(n));
    const QJsonObject meta{{QStringLiteral("labels"), QJsonArray::fromStringList(labels)},
                           {QStringLiteral("latin_labels"), QJsonArray::fromStringList(latin)},
                           {QStringLiteral("num_buckets"), static_cast<qint64>(o.buckets)},
                           {QStringLiteral("dim"), o.dim},
                           {QStringLiteral("ngram_orders"), orderArray},
                           {QStringLiteral("embed_scale"), static_cast<double>(scale)}};
    const QString metaJSON = QString::fromUtf8(JsonWriter::pretty(meta));
    // embed_scale is read back as a 32-bit float; use exactly that value.
    const Metadata metadata(metaJSON);

    // Refit the linear layer on the exact pooled vectors of the quantised
    // embedding, as the identifier computes them.
    {
        const QByteArray draft = modelBytes(q, m);
        const Weights exact(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(draft.constData()),
                                                     static_cast<size_t>(draft.size())),
                            metadata);
        const int refitEpochs = 2;
        const int64_t refitTotal = perEpoch * refitEpochs / 2;
        std::atomic<int64_t> refitDone{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < o.threads; ++t) {
            pool.emplace_back([&, t] {
                std::mt19937_64 rng(static_cast<uint64_t>(9000 + t));
                std::discrete_distribution<int> pick(weights.begin(), weights.end());
                for (int64_t k = t; k < refitTotal; k += o.threads) {
                    const int label = pick(rng);
                    const auto text = sampleText(data[static_cast<size_t>(label)], rng);
                    QString s = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
                    const auto pooled = exact.pooled(s);
                    const double progress = static_cast<double>(refitDone.fetch_add(1)) / static_cast<double>(refitTotal);
                    const float lr = static_cast<float>(o.lr * 0.2 * std::max(0.02, 1.0 - progress));
                    step(m, {}, label, lr, false, &pooled);
                }
            });
        }
        for (auto& th : pool)
            th.join();
    }

    QDir().mkpath(o.out);
    const QByteArray bytes = modelBytes(q, m);
    if (!writeFile(QDir(o.out).filePath(QStringLiteral("glossel_int8.bin")), bytes) ||
        !writeFile(QDir(o.out).filePath(QStringLiteral("glossel_meta.json")), metaJSON.toUtf8())) {
        std::fprintf(stderr, "could not write the model to %s\n", qPrintable(o.out));
        return 1;
    }

    // Measure the written model through the identifier itself.
    const Glossel g = Glossel::fromDirectory(o.out);
    int64_t right = 0;
    int64_t all = 0;
    for (const auto& d : data) {
        int64_t r = 0;
        for (const auto& e : d.dev) {
            QString text;
            const size_t n = std::min<size_t>(e.words.size(), 8);
            for (size_t i = 0; i < n; ++i) {
                if (i)
                    text += u' ';
                text += QString::fromUcs4(e.words[i].data(), static_cast<qsizetype>(e.words[i].size()));
            }
            const Detection det = g.detect(text, 3);
            r += det.language() == d.label;
        }
        right += r;
        all += static_cast<int64_t>(d.dev.size());
        std::fprintf(stderr, "dev %-4s %6.2f%% of %zu\n", qPrintable(d.label),
                     d.dev.empty() ? 0.0 : 100.0 * static_cast<double>(r) / static_cast<double>(d.dev.size()), d.dev.size());
    }
    std::fprintf(stderr, "dev overall %.2f%% (first 8 words of each line)\n",
                 100.0 * static_cast<double>(right) / static_cast<double>(std::max<int64_t>(all, 1)));
    return 0;
}
