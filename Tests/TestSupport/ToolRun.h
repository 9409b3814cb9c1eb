#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// Runs a command-line tool to its end for a test: both outputs are read as
// they come (a chatty tool never stalls on a full pipe), and a tool that
// overruns its time limit is killed.
namespace ToolRun {

class Error : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

struct Result {
    int exitCode = -1;
    bool crashed = false;  // ended by a signal
    QByteArray standardOutput;
    QByteArray standardError;
};

// Throws Error when the tool cannot start or overruns `limit`; any exit is returned.
Result run(const QString& program, const QStringList& arguments,
           std::chrono::milliseconds limit = std::chrono::seconds(60), const QByteArray& input = {});

// As run(), and also throws Error, with the command and the end of its
// standard error, when the tool does not exit with code 0.
Result check(const QString& program, const QStringList& arguments,
             std::chrono::milliseconds limit = std::chrono::seconds(60), const QByteArray& input = {});

}  // namespace ToolRun
