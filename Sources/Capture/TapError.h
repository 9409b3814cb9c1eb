#pragma once

#include "QuilloryError.h"

#include <QString>

// The error of the microphone recorders and of the system-output capture.
class TapError : public QuilloryError {
public:
    enum class Kind { audioServer, badFormat };

    // A step of talking to the audio server failed with the server's error code.
    static TapError audioServer(const QString& step, int status);
    static TapError badFormat();

    Kind kind() const { return m_kind; }
    QString step() const { return m_step; }
    int status() const { return m_status; }

private:
    TapError(Kind kind, const QString& step, int status, const QString& sentence)
        : QuilloryError(sentence), m_kind(kind), m_step(step), m_status(status) {}
    Kind m_kind;
    QString m_step;
    int m_status;
};

// Installing the engine recorder's input tap threw.
class MicTapInstallError : public QuilloryError {
public:
    explicit MicTapInstallError(const QString& reason)
        : QuilloryError(QStringLiteral("mic tap install raised: ") + reason) {}
    static constexpr int code = 10;
};
