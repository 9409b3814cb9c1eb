#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ProbeText.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Both lists as small integers, equal words equal numbers: the tables then
// compare integers, not texts.
std::pair<std::vector<int>, std::vector<int>> probeWordIds(const QStringList& a, const QStringList& b) {
    QHash<QString, int> ids;
    const auto encode = [&ids](const QStringList& words) {
        std::vector<int> out;
        out.reserve(size_t(words.size()));
        for (const QString& word : words) {
            auto known = ids.constFind(word);
            if (known == ids.constEnd()) known = ids.insert(word, int(ids.size()));
            out.push_back(known.value());
        }
        return out;
    };
    std::vector<int> first = encode(a);
    std::vector<int> second = encode(b);
    return {std::move(first), std::move(second)};
}

// Row i of the common-subsequence table from row i - 1.
void probeNextRow(const std::vector<uint32_t>& above, std::vector<uint32_t>& row, int word,
                  const std::vector<int>& columns) {
    row[0] = 0;
    for (size_t j = 1; j < row.size(); ++j)
        row[j] = word == columns[j - 1] ? above[j - 1] + 1 : std::max(above[j], row[j - 1]);
}

}  // namespace

double PipelineProbes::agreement(const QStringList& a, const QStringList& b) {
    if (a.isEmpty() || b.isEmpty()) return 0;
    const auto [first, second] = probeWordIds(a, b);
    std::vector<uint32_t> above(second.size() + 1, 0), row(second.size() + 1, 0);
    for (int word : first) {
        probeNextRow(above, row, word, second);
        std::swap(above, row);
    }
    return double(above.back()) / double(std::max(a.size(), b.size()));
}

PipelineProbes::Matched PipelineProbes::lcsMatched(const QStringList& a, const QStringList& b) {
    Matched matched{std::vector<bool>(size_t(a.size()), false), std::vector<bool>(size_t(b.size()), false)};
    if (a.isEmpty() || b.isEmpty()) return matched;
    const auto [first, second] = probeWordIds(a, b);
    const size_t n = first.size(), width = second.size() + 1;
    // Every k-th row is kept; the rows between two kept ones are worked out
    // again when the walk back reaches them.
    const size_t k = std::max<size_t>(1, size_t(std::ceil(std::sqrt(double(n)))));
    std::vector<std::vector<uint32_t>> kept;
    kept.reserve(n / k + 1);
    std::vector<uint32_t> row(width, 0), next(width, 0);
    kept.push_back(row);
    for (size_t i = 1; i <= n; ++i) {
        probeNextRow(row, next, first[i - 1], second);
        std::swap(row, next);
        if (i % k == 0) kept.push_back(row);
    }
    std::vector<std::vector<uint32_t>> block;  // rows base .. base + k
    size_t base = n + 1;
    const auto load = [&](size_t i) {  // makes rows i - 1 and i available
        const size_t wanted = (i - 1) / k * k;
        if (wanted == base) return;
        base = wanted;
        const size_t last = std::min(base + k, n);
        block.assign(1, kept[base / k]);
        for (size_t r = base + 1; r <= last; ++r) {
            std::vector<uint32_t> computed(width, 0);
            probeNextRow(block.back(), computed, first[r - 1], second);
            block.push_back(std::move(computed));
        }
    };
    size_t i = n, j = second.size();
    while (i > 0 && j > 0) {
        load(i);
        const std::vector<uint32_t>& here = block[i - base];
        const std::vector<uint32_t>& up = block[i - 1 - base];
        if (first[i - 1] == second[j - 1] && here[j] == up[j - 1] + 1) {
            matched.a[i - 1] = true;
            matched.b[j - 1] = true;
            --i;
            --j;
        } else if (up[j] >= here[j - 1]) {
            --i;
        } else {
            --j;
        }
    }
    return matched;
}

std::vector<PipelineProbes::ProbeWord> PipelineProbes::probeWords(const std::vector<RecognisedSegment>& segments) {
    std::vector<ProbeWord> words;
    const auto add = [&words](const QString& raw, float start, float end) {
        QString norm = CallPipeline::echoTokens(raw).join(QString());
        if (!norm.isEmpty()) words.push_back({raw, std::move(norm), start, end});
    };
    for (const RecognisedSegment& segment : segments) {
        if (segment.hasWords()) {
            for (const RecognisedSegment::Word& word : *segment.words) add(word.word, word.start, word.end);
            continue;
        }
        for (const QString& piece : segment.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            add(piece, segment.start, segment.end);
    }
    return words;
}

QStringList PipelineProbes::norms(const std::vector<ProbeWord>& words) {
    QStringList out;
    out.reserve(qsizetype(words.size()));
    for (const ProbeWord& word : words) out << word.norm;
    return out;
}

QString PipelineProbes::verdictLine(const QString& label, const QString& engine, const std::vector<ProbeWord>& words,
                                    const std::vector<bool>& matched, const std::vector<float>& levels, float enter) {
    const long frames = long(levels.size());
    const auto inSpeech = [&](const ProbeWord& word) {
        const long from = std::max(0L, long(std::floor((double(word.start) - 0.15) / 0.02)));
        const long to = std::min(frames, long(std::ceil((double(word.end) + 0.15) / 0.02)));
        int loud = 0;
        for (long f = from; f < to && loud < 2; ++f) loud += levels[size_t(f)] >= enter;
        return loud >= 2;
    };
    int unmatched = 0, speech = 0;
    QStringList silent;
    const size_t paired = std::min(words.size(), matched.size());
    for (size_t w = 0; w < paired; ++w) {
        if (matched[w]) continue;
        ++unmatched;
        if (inSpeech(words[w])) {
            ++speech;
        } else if (silent.size() < 200) {
            silent << ProbeText::format("SILENT %s %s %.2f %.2f %s", qUtf8Printable(label), qUtf8Printable(engine),
                                        double(words[w].start), double(words[w].end), qUtf8Printable(words[w].norm));
        }
    }
    QString line = ProbeText::format("  %s %s-only: %d words | in-speech %d (%.1f%%) | in-silence %d",
                                     qUtf8Printable(label), qUtf8Printable(engine), unmatched, speech,
                                     unmatched > 0 ? speech * 100.0 / unmatched : 0.0, unmatched - speech);
    if (!silent.isEmpty()) line += u'\n' + silent.join(u'\n');
    return line;
}
