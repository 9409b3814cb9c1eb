#pragma once

#include "CaptureRecording.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// A recording opened by a start: the session, the audio devices at the start
// (journal fields) and how long opening took. Whoever holds it adopts the
// session or releases it.
struct OpenedSession {
    std::shared_ptr<CaptureRecording> session;
    QJsonObject deviceFields;
    double startSeconds = 0;

    // Opens a RecordingSession on the chosen microphone path and notes the
    // devices. Blocks while the audio server answers; throws the session's error.
    static OpenedSession open(const QString& label);
};
