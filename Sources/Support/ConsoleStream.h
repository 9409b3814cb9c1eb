#pragma once

#include <QIODevice>

#include <cstdio>

// Standard output or error for jobs that write from several threads: each
// write goes out whole under the lock that Log's lines take too, so lines
// written at the same moment never mix, and none overwrites another when
// the stream is a file. Opened for writing when made.
class ConsoleStream : public QIODevice {
public:
    explicit ConsoleStream(std::FILE* stream);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    std::FILE* m_stream;
};
