#include "CallPipeline.h"

#include "CaptureJournal.h"
#include "Log.h"
#include "SpeechGate.h"
#include "TextChars.h"

#include <QSet>

#include <algorithm>

namespace {

struct FilterSysWord {
    float start = 0;
    float end = 0;
    QString norm;
};

}  // namespace

QStringList CallPipeline::echoTokens(const QString& text) {
    const QString lower = text.toLower();
    QStringList tokens;
    QString current;
    for (const TextChars::Char& c : TextChars::split(lower)) {
        if (TextChars::isLetterOrNumber(c.first)) {
            current += QStringView(lower).mid(c.start, c.end - c.start);
        } else if (!current.isEmpty()) {
            tokens << current;
            current.clear();
        }
    }
    if (!current.isEmpty()) tokens << current;
    return tokens;
}

bool CallPipeline::isSilenceHallucination(float speechSeconds) { return speechSeconds < 0.5f; }

double CallPipeline::speechCoverage(double start, double end, const std::vector<SpeechGate::Region>& regions) {
    double inside = 0;
    for (const SpeechGate::Region& region : regions) {
        const double overlap = std::min(double(region.end) / 16000.0, end) - std::max(double(region.start) / 16000.0, start);
        if (overlap > 0) inside += overlap;
    }
    return std::min(1.0, inside / std::max(end - start, 0.001));
}

bool CallPipeline::isLowConfidenceSegment(float noSpeechProb, float avgLogprob) {
    return noSpeechProb > 0.6f && avgLogprob < -1.0f;
}

std::vector<RecognisedSegment> CallPipeline::spoken(const std::vector<RecognisedSegment>& segments,
                                                    const std::vector<float>& levels, float enter,
                                                    const QString& channel, const QString& audio,
                                                    const std::optional<QString>& journal) {
    std::vector<RecognisedSegment> kept;
    int dropped = 0;
    for (const RecognisedSegment& segment : segments) {
        const float speech = SpeechGate::speechSeconds(levels, enter, segment.start, segment.end);
        if (isSilenceHallucination(speech) || isLowConfidenceSegment(segment.noSpeechProb, segment.avgLogprob)) {
            ++dropped;
        } else {
            kept.push_back(segment);
        }
    }
    if (dropped > 0) {
        Log::line(QStringLiteral("dropped %1 silence-hallucinated segments on %2 channel").arg(dropped).arg(channel));
        CaptureJournal::append(QStringLiteral("silence-hallucination"),
                               {{QStringLiteral("audio"), audio},
                                {QStringLiteral("channel"), channel},
                                {QStringLiteral("dropped"), dropped}},
                               journal);
    }
    return kept;
}

bool CallPipeline::isHallucinatedChannel(const QStringList& texts) {
    if (texts.size() < 5) return false;
    const QStringList tokens = echoTokens(texts.join(QLatin1Char(' ')));
    return QSet<QString>(tokens.begin(), tokens.end()).size() < 3;
}

CallPipeline::TimingLeakDrop CallPipeline::dropTimingLeak(const std::vector<RecognisedSegment>& mic,
                                                          const std::vector<RecognisedSegment>& sys,
                                                          float shiftSeconds) {
    std::vector<FilterSysWord> sysWords;
    for (const RecognisedSegment& segment : sys) {
        if (!segment.words) continue;
        for (const RecognisedSegment::Word& w : *segment.words) {
            sysWords.push_back({w.start, std::min(w.end, w.start + 0.6f), echoTokens(w.word).join(QString())});
        }
    }
    TimingLeakDrop result;
    if (sysWords.empty()) {
        result.segments = mic;
        return result;
    }
    std::stable_sort(sysWords.begin(), sysWords.end(),
                     [](const FilterSysWord& a, const FilterSysWord& b) { return a.start < b.start; });

    for (const RecognisedSegment& segment : mic) {
        if (!segment.hasWords()) {
            result.segments.push_back(segment);
            continue;
        }
        std::vector<RecognisedSegment::Word> keptWords;
        for (const RecognisedSegment::Word& w : *segment.words) {
            const QString text = w.word.trimmed();
            if (text.isEmpty()) {
                keptWords.push_back(w);
                continue;
            }
            ++result.judged;
            const float a = w.start + shiftSeconds - 0.12f;
            const float b = std::max(w.end, w.start + 0.15f) + shiftSeconds + 0.12f;
            const QString own = echoTokens(text).join(QString());
            // A system word lasts at most 0.6 s, so none starting earlier can reach the window.
            auto candidate = std::lower_bound(sysWords.begin(), sysWords.end(), a - 0.6f,
                                              [](const FilterSysWord& s, float t) { return s.start < t; });
            float overlap = 0;
            bool match = false;
            for (; candidate != sysWords.end() && candidate->start < b; ++candidate) {
                const float o = std::min(candidate->end, b) - std::max(candidate->start, a);
                if (o <= 0) continue;
                overlap += o;
                if (!own.isEmpty() && candidate->norm == own) match = true;
            }
            const bool drop = match || overlap >= 0.5f * (b - a);
            if (drop) {
                ++result.dropped;
            } else {
                keptWords.push_back(w);
            }
            result.words.push_back({text, w.start, w.end, !drop});
        }
        if (keptWords.size() == segment.words->size()) {
            result.segments.push_back(segment);
        } else if (!keptWords.empty()) {
            RecognisedSegment rebuilt = segment;
            rebuilt.start = keptWords.front().start;
            rebuilt.end = keptWords.back().end;
            QStringList texts;
            for (const RecognisedSegment::Word& w : keptWords) {
                const QString t = w.word.trimmed();
                if (!t.isEmpty()) texts << t;
            }
            rebuilt.text = texts.join(QLatin1Char(' '));
            rebuilt.words = std::move(keptWords);
            result.segments.push_back(std::move(rebuilt));
        }
    }
    return result;
}
