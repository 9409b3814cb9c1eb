// Writes numbered lines through the log for the log file's tests, once its
// standard input has closed, so that several writers start at one moment.
// Usage: log_writer <file limit in bytes> <writer number> <lines> <line length>

#include "Log.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: log_writer <file limit> <writer> <lines> <line length>\n");
        return 2;
    }
    Log::setFileLimit(std::atoll(argv[1]));
    const int writer = std::atoi(argv[2]);
    const int lines = std::atoi(argv[3]);
    const int length = std::atoi(argv[4]);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    for (int i = 0; i < lines; ++i) {
        QString text = QStringLiteral("writer %1 line %2 ").arg(writer).arg(i);
        text += QString(qMax(0, length - int(text.size())), QChar(u'a' + writer % 26));
        Log::line(text);
    }
    return 0;
}
