#pragma once

#include <QIODevice>

#include <cstdio>

// Standard output or error for jobs that write from several threads: each
// write goes out whole under the lock that Log's lines take too, so lines
// written at the same moment never mix, and none overwrites another when
// the stream is a file. Opened for writing when made.
// What a job writes may quote outside text (a note's file name, a server's
// error), so nothing reaches the terminal raw: on standard output each line
// of a write shows its control characters as escapes, tabs apart, which
// separate a report's fields (ShownText::outputLine), and on standard error
// a write is one line, cleaned and escaped as a log line is.
class ConsoleStream : public QIODevice {
public:
    enum class Lines {
        Data,  // a job's results: its lines and tabs kept, other controls escaped
        Log,   // failures and progress: one line each, as the log shows it
    };

    ConsoleStream(std::FILE* stream, Lines lines);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::FILE* m_stream;
    Lines m_lines;
};
