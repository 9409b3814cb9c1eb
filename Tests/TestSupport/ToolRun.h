#pragma once

#include "ChildProcess.h"
#include "QuilloryError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// A tool that a test needs to succeed (ffmpeg, espeak-ng, ...): run through
// ChildProcess, and any failure turned into an error that says what ran and
// why it failed.
namespace ToolRun {

class Error : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Throws Error, naming the command and quoting the end of its standard error,
// when the tool cannot start, overruns `limit`, or does not exit with code 0.
ChildProcess::Result check(const QString& program, const QStringList& arguments,
                           std::chrono::milliseconds limit = std::chrono::seconds(60),
                           const QByteArray& input = {});

// Like check, for a run whose only point is the fixture it makes: with a
// fixture cache (FixtureCache.h), the outputs and standard output of the same
// run made earlier, else a real run that is then kept. `outputs` are the files
// the tool writes, each named in the arguments or the input. Deterministic
// runs only; never a run of the tool under test.
ChildProcess::Result fixture(const QString& program, const QStringList& arguments, const QStringList& outputs = {},
                             std::chrono::milliseconds limit = std::chrono::seconds(60), const QByteArray& input = {});

}  // namespace ToolRun
