#pragma once

#include <QLoggingCategory>
#include <QString>

#include <QByteArrayView>

#include <cstdio>

// Lines for the owner's log: standard error, each starting "Quillory: ", and
// the same lines, with their time and process, in the log file.
namespace Log {

// The message goes through ShownText::logLine first, whoever wrote it: owners
// paste their logs into reports, and a message may quote a server. So a line
// holds no credential and no raw control, and is never more than one line.
void line(const QString& message);

// The log file: "quillory.log" in $XDG_STATE_HOME/quillory (an absolute
// $XDG_STATE_HOME, else ~/.local/state). Past `fileLimit()` bytes it becomes
// "quillory.log.1" (the one before that ".2", and an older one goes), so the
// three files hold at most about three times the limit. Every process
// appends whole lines, and one that rotates waits until no other is in the
// middle of a line; a process still holding the old file opens the new one
// before its next line. A file that cannot be written leaves standard error
// alone to carry the lines.
QString filePath();
qint64 fileLimit();
// For a test that needs the file to turn over after a few lines.
void setFileLimit(qint64 bytes);

// Bytes to standard output or error, whole and flushed, under the one lock
// that every writer of the two streams in this program takes (these lines,
// ConsoleStream, the jobs' progress): lines of several threads never mix.
// False when the stream took less.
bool write(std::FILE* stream, QByteArrayView bytes);
// Flushes both streams and keeps the lock: for a process about to end, so
// that no line is cut off by the end and none starts after it.
void holdStreams();

// Qt's own messages (warnings of its modules, the program's categories such
// as the audio writer's) from now on become lines of this log, on any
// thread: "<category>: <message>", the category left out for Qt's default
// one. Which messages come is still Qt's choice (its debug messages only
// where its logging rules turn them on), and a fatal one still ends the
// process once it is written. A message raised while this thread is inside
// the log itself goes straight to standard error, its controls escaped.
void receiveQtMessages();

// Where a test can read what was logged instead of standard error and the
// log file.
using Sink = void (*)(const QString& fullLine);
void setSink(Sink sink);

}  // namespace Log

// The structured logger of the channel writers.
Q_DECLARE_LOGGING_CATEGORY(lcAudioWriter)
