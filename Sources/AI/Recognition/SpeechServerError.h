#pragma once

#include "QuilloryError.h"

#include <QString>

// A speech server that is set up but does not serve a request: nothing
// answers on its port (it stopped, or went away mid-request), or it did not
// answer within the request's time limit. Unlike a missing setup, the
// owner's settings are right; the sentence names the port.
class SpeechServerError : public QuilloryError {
public:
    enum class Kind { NoAnswer, TimedOut, SlowToStart };

    static SpeechServerError noAnswer(quint16 port, const QString& model);
    static SpeechServerError timedOut(quint16 port, const QString& model);
    // Its own server started with its model but did not answer its first
    // test within `seconds`; `log` is its log file, or empty when there is none.
    static SpeechServerError slowToStart(quint16 port, const QString& model, qint64 seconds, const QString& log);
    // Work that ran past its own limit, said in the caller's sentence.
    static SpeechServerError pastLimit(const QString& sentence);

    Kind kind() const { return m_kind; }
    quint16 port() const { return m_port; }  // 0 for pastLimit

private:
    SpeechServerError(Kind kind, quint16 port, const QString& sentence);
    Kind m_kind;
    quint16 m_port;
};
