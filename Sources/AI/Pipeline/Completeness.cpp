#include "Completeness.h"

#include "ChannelLoader.h"
#include "DateFormat.h"
#include "SoundFile.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Completeness {
namespace {

constexpr float kFrameSeconds = 0.02f;

}  // namespace

float Coverage::fraction() const {
    if (speechSeconds <= 0) return 0;
    return std::min(coveredSeconds / speechSeconds, 1.0f);
}

const QSet<QString>& transitStatuses() {
    static const QSet<QString> statuses{QStringLiteral("recorded"), QStringLiteral("transcribing"),
                                        QStringLiteral("transcribed")};
    return statuses;
}

bool stalled(const QString& status, double ageSeconds) {
    return transitStatuses().contains(status) && ageSeconds > 43200;
}

bool captureTruncated(double wallSeconds, double audioSeconds) {
    return wallSeconds > 0 && audioSeconds >= 0 && audioSeconds < 0.9 * wallSeconds &&
           wallSeconds - audioSeconds >= 20;
}

std::optional<double> audioSeconds(const QString& path) {
    if (!QFile::exists(path)) return std::nullopt;
    if (const auto info = SoundFile::info(path)) {
        if (info->sampleRate <= 0 || info->frames <= 0) return std::nullopt;
        return static_cast<double>(info->frames) / info->sampleRate;
    }
    // Formats libsndfile cannot open (AAC in m4a) are measured by ffprobe.
    const auto probed = ChannelLoader::probe(path);
    return probed ? probed->seconds : std::nullopt;
}

std::optional<double> durationSeconds(const QString& text) {
    static const std::pair<QRegularExpression, int> units[] = {
        {QRegularExpression(QStringLiteral("(\\d+)\\s*h")), 3600},
        {QRegularExpression(QStringLiteral("(\\d+)\\s*m")), 60},
        {QRegularExpression(QStringLiteral("(\\d+)\\s*s")), 1},
    };
    double total = 0;
    bool any = false;
    for (const auto& [pattern, seconds] : units) {
        const auto match = pattern.match(text);
        if (!match.hasMatch()) continue;
        any = true;
        total += match.captured(1).toDouble() * seconds;
    }
    if (!any) return std::nullopt;
    return total;
}

std::optional<double> noteAge(const std::optional<QString>& date, const QDateTime& now) {
    if (!date) return std::nullopt;
    const auto parsed = Iso8601::parse(*date);
    if (!parsed) return std::nullopt;
    return parsed->msecsTo(now) / 1000.0;
}

SpeechMask speechMask(const std::vector<float>& levels, float enter) {
    SpeechMask mask(levels.size());
    for (size_t i = 0; i < levels.size(); ++i) mask[i] = levels[i] >= enter;
    return mask;
}

SpeechMask unionMask(const std::vector<SpeechMask>& masks) {
    size_t longest = 0;
    for (const auto& mask : masks) longest = std::max(longest, mask.size());
    SpeechMask result(longest, false);
    for (const auto& mask : masks) {
        for (size_t j = 0; j < mask.size(); ++j) {
            if (mask[j]) result[j] = true;
        }
    }
    return result;
}

std::vector<Span> merged(std::vector<Span> spans) {
    std::erase_if(spans, [](const Span& span) { return !(span.length() > 0); });
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> result;
    for (const Span& span : spans) {
        if (!result.empty() && span.start <= result.back().end) {
            result.back().end = std::max(result.back().end, span.end);
        } else {
            result.push_back(span);
        }
    }
    return result;
}

Coverage coverage(const std::vector<Span>& turns, const SpeechMask& speech) {
    const std::vector<Span> spans = merged(turns);
    size_t cursor = 0;
    qint64 speechFrames = 0;
    qint64 coveredFrames = 0;
    for (size_t k = 0; k < speech.size(); ++k) {
        if (!speech[k]) continue;
        ++speechFrames;
        const float t = static_cast<float>(k) * kFrameSeconds;
        while (cursor < spans.size() && spans[cursor].end < t) ++cursor;
        if (cursor < spans.size() && spans[cursor].start <= t + kFrameSeconds) ++coveredFrames;
    }
    return Coverage{static_cast<float>(coveredFrames) * kFrameSeconds,
                    static_cast<float>(speechFrames) * kFrameSeconds};
}

std::vector<PersistedTurn> persistedTurns(const QString& conversation) {
    static const QRegularExpression stamp(QStringLiteral("\\[\\d{2}:\\d{2}:\\d{2}\\]"));
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    std::vector<PersistedTurn> turns;
    const QStringList lines = conversation.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("**"))) {
            const auto match = stamp.match(line);
            if (match.hasMatch()) {
                const QString inside = match.captured(0).mid(1, match.capturedLength(0) - 2);
                std::vector<double> numbers;
                for (const QString& piece : inside.split(QLatin1Char(':'))) {
                    bool ok = false;
                    const double n = piece.toDouble(&ok);
                    if (ok) numbers.push_back(n);
                }
                if (numbers.size() != 3) continue;
                QString rest = line.mid(match.capturedEnd(0));
                qsizetype cut = 0;
                while (cut < rest.size() && (rest[cut] == QLatin1Char(':') || rest[cut] == QLatin1Char(' '))) ++cut;
                rest = rest.mid(cut);
                const int words = static_cast<int>(rest.split(whitespace, Qt::SkipEmptyParts).size());
                turns.push_back({static_cast<float>(numbers[0] * 3600 + numbers[1] * 60 + numbers[2]), words});
                continue;
            }
        }
        if (turns.empty() || line.startsWith(QLatin1Char('#'))) continue;
        turns.back().words += static_cast<int>(line.split(whitespace, Qt::SkipEmptyParts).size());
    }
    return turns;
}

std::vector<Span> reconstructedSpans(const std::vector<PersistedTurn>& turns, float wordsPerSecond) {
    const float rate = wordsPerSecond <= 0.1f ? 0.1f : wordsPerSecond;
    std::vector<Span> spans;
    spans.reserve(turns.size());
    for (size_t i = 0; i < turns.size(); ++i) {
        const float start = turns[i].start;
        const float duration = static_cast<float>(turns[i].words) / rate;
        const float bound = i + 1 < turns.size() ? std::max(start, turns[i + 1].start)
                                                 : std::numeric_limits<float>::max();
        spans.push_back({start, std::min(bound, start + duration)});
    }
    return spans;
}

}  // namespace Completeness
