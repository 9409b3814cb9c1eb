#pragma once

#include "QuilloryError.h"

#include <QString>

// A failure the speech-to-text service reported, an answer that cannot be
// used, or no key to ask with. The text never holds the key.
class ScribeError : public QuilloryError {
public:
    enum class Kind { http, badResponse, noKey };

    // "ElevenLabs HTTP " + status + ": " + message
    static ScribeError http(int status, const QString& message);
    // "ElevenLabs returned an unusable response: " + detail
    static ScribeError badResponse(const QString& detail);
    static ScribeError noKey();

    Kind kind() const { return m_kind; }
    // The HTTP status for `http`, else 0.
    int status() const { return m_status; }
    // What the metering row carries: the message, the detail, or "key missing".
    const QString& journalMessage() const { return m_journalMessage; }

private:
    ScribeError(Kind kind, int status, const QString& journalMessage, const QString& sentence);
    Kind m_kind;
    int m_status;
    QString m_journalMessage;
};
