#include "SpeechServerError.h"

#include "SpeechModelName.h"

SpeechServerError::SpeechServerError(Kind kind, quint16 port, const QString& sentence)
    : QuilloryError(sentence), m_kind(kind), m_port(port) {}

SpeechServerError SpeechServerError::noAnswer(quint16 port, const QString& model) {
    return {Kind::NoAnswer, port, QStringLiteral("no answer on port %1 from the speech server (%2)").arg(port).arg(model)};
}

SpeechServerError SpeechServerError::timedOut(quint16 port, const QString& model) {
    return {Kind::TimedOut, port,
            QStringLiteral("the speech server (%1) on port %2 did not answer within its time limit").arg(model).arg(port)};
}

SpeechServerError SpeechServerError::pastLimit(const QString& sentence) { return {Kind::TimedOut, 0, sentence}; }

SpeechServerError SpeechServerError::slowToStart(quint16 port, const QString& model, qint64 seconds, const QString& log) {
    // A sentence of its own, shown as the reason a call's transcription
    // failed: the model as the pickers name it.
    QString sentence = QStringLiteral("The speech server of %1 started with its model but was too slow to answer its first "
                                      "test transcription: nothing came within %2 s, as when a large model loads on a busy "
                                      "computer")
                           .arg(SpeechModelName::of(model))
                           .arg(seconds);
    if (!log.isEmpty()) sentence += QStringLiteral("; its log is %1").arg(log);
    return {Kind::SlowToStart, port, sentence};
}
