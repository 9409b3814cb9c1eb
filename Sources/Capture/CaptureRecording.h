#pragma once

#include "RecordingSession.h"
#include "SpeechActivityMeter.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One open recording as the capture controller drives it. The live one wraps
// a RecordingSession; tests hand the controller their own.
class CaptureRecording {
public:
    virtual ~CaptureRecording() = default;

    virtual QDateTime startedAt() const = 0;
    virtual void relabel(const QString& label) = 0;
    // Stops and files (or discards) the recording; called once, off the GUI
    // thread. Same contract as RecordingSession::finish with a note written.
    virtual std::optional<SessionResult> finish(const QString& root, double discardBelow, double trimTailSeconds,
                                                bool requireMicSpeech) = 0;

    virtual qint64 captureBytes() const = 0;
    virtual qint64 micBytes() const = 0;
    virtual qint64 systemBytes() const = 0;
    virtual bool micChannelCarriedSignal() const = 0;
    virtual bool systemChannelCarriedSignal() const = 0;
    virtual std::optional<SpeechActivityReading> micSpeechActivity() const = 0;
    virtual std::optional<SpeechActivityReading> systemSpeechActivity() const = 0;
};
