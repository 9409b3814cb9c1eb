#pragma once

#include "AsyncAudioFileWriter.h"
#include "SpeechActivityMeter.h"

#include <QString>

#include <optional>

// The interface of the two microphone recorders, so a recording drives
// either the same way.
class MicCapturing {
public:
    virtual ~MicCapturing() = default;
    // Begins capturing into a new channel file; throws TapError, the file's
    // error or MicTapInstallError. After a throw nothing runs and no writer is open.
    virtual void start(const QString& path) = 0;
    // Ends capturing and closes the channel file.
    virtual void stop() = 0;
    virtual bool everCarriedSignal() const = 0;
    virtual std::optional<SpeechActivityReading> speechActivity() const = 0;
    // The capture format of the latest start, e.g. "48000Hz 1ch".
    virtual std::optional<QString> tapFormatDescription() const = 0;
    virtual std::optional<CaptureWriterStats> lastWriterStats() const = 0;
    // The last audio-server failure seen while capturing (the stream was lost).
    virtual std::optional<QString> lastFailure() const = 0;
};
