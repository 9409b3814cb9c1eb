#pragma once

#include "QuilloryError.h"

#include <QString>

// The errors of the engines that drive the owner's command-line model tools.
// Every case but refusedConfigDir names the tool ("claude", "codex").
class CLIEngineError : public QuilloryError {
public:
    enum class Kind { BinaryMissing, RefusedConfigDir, TimedOut, Failed, BadOutput };

    static CLIEngineError binaryMissing(const QString& name);
    static CLIEngineError refusedConfigDir(const QString& path);
    static CLIEngineError timedOut(const QString& name, int seconds);
    static CLIEngineError failed(const QString& name, int status, const QString& message);
    static CLIEngineError badOutput(const QString& name, const QString& detail);

    Kind kind() const { return m_kind; }
    const QString& name() const { return m_name; }  // the folder for refusedConfigDir
    // The failed run's status for journal rows; 0 for every other case.
    int status() const { return m_kind == Kind::Failed ? m_number : 0; }
    int seconds() const { return m_kind == Kind::TimedOut ? m_number : 0; }
    const QString& detail() const { return m_detail; }

    bool operator==(const CLIEngineError& other) const {
        return m_kind == other.m_kind && m_name == other.m_name && m_number == other.m_number &&
               m_detail == other.m_detail;
    }

private:
    CLIEngineError(Kind kind, QString name, int number, QString detail, const QString& sentence);

    Kind m_kind;
    QString m_name;
    int m_number;
    QString m_detail;
};
