#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// What dictation needs of speech recognition: one take to text (blocking, run
// off the GUI thread), the re-decoding of non-Latin output, and a warm-up run
// while the key is held.
class DictationSpeech {
public:
    struct Recognised {
        QString text;
        QString engine;
        std::optional<QString> gate;  // the language gate's decision, when reported
    };
    struct WarmUpTimings {
        qint64 warmMs = 0;
        qint64 warmLeadMs = 0;
        int warmCount = 0;
    };
    class WarmUpRun {
    public:
        virtual ~WarmUpRun() = default;
        virtual void stop() = 0;
        virtual std::optional<WarmUpTimings> journalTimings(const QDateTime& realDecodeStartedAt) = 0;
    };

    virtual ~DictationSpeech() = default;
    // Throws when recognition fails or times out.
    virtual Recognised transcribe(const std::vector<float>& samples) = 0;
    virtual bool redecodeNeeded(const QString& text) = 0;
    virtual QString redecode(const QString& raw, const std::vector<float>& samples) = 0;
    virtual std::shared_ptr<WarmUpRun> warmUp() = 0;
};

// The speech layer: the dictation transcriber with the owner's engine
// choice (read anew for each take) and its re-decoding of non-Latin output.
class TranscriberSpeech final : public DictationSpeech {
public:
    Recognised transcribe(const std::vector<float>& samples) override;
    bool redecodeNeeded(const QString& text) override;
    QString redecode(const QString& raw, const std::vector<float>& samples) override;
    // Keeps the owner's local model lanes warm while the key is held; none
    // for a Whisper tag or when no lane is loaded.
    std::shared_ptr<WarmUpRun> warmUp() override;
};
