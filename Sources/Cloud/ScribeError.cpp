#include "ScribeError.h"

ScribeError::ScribeError(Kind kind, int status, const QString& journalMessage, const QString& sentence)
    : QuilloryError(sentence), m_kind(kind), m_status(status), m_journalMessage(journalMessage) {}

ScribeError ScribeError::http(int status, const QString& message) {
    return ScribeError(Kind::http, status, message,
                       QStringLiteral("ElevenLabs HTTP ") + QString::number(status) + QStringLiteral(": ") + message);
}

ScribeError ScribeError::badResponse(const QString& detail) {
    return ScribeError(Kind::badResponse, 0, detail,
                       QStringLiteral("ElevenLabs returned an unusable response: ") + detail);
}

ScribeError ScribeError::noKey() {
    return ScribeError(Kind::noKey, 0, QStringLiteral("key missing"),
                       QStringLiteral("No ElevenLabs key stored. Run Quillory -storeKey elevenlabs and pipe the key to it."));
}
