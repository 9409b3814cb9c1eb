#pragma once

#include <QLoggingCategory>
#include <QString>

#include <QByteArrayView>

#include <cstdio>

// Lines for the owner's system log: standard error, each starting "Quillory: ".
namespace Log {

void line(const QString& message);

// Bytes to standard output or error, whole and flushed, under the one lock
// that every writer of the two streams in this program takes (these lines,
// ConsoleStream, the jobs' progress): lines of several threads never mix.
// False when the stream took less.
bool write(std::FILE* stream, QByteArrayView bytes);
// Flushes both streams and keeps the lock: for a process about to end, so
// that no line is cut off by the end and none starts after it.
void holdStreams();

// Where a test can read what was logged instead of standard error.
using Sink = void (*)(const QString& fullLine);
void setSink(Sink sink);

}  // namespace Log

// The structured logger of the channel writers.
Q_DECLARE_LOGGING_CATEGORY(lcAudioWriter)
