#include "ConsoleStream.h"

#include "Log.h"
#include "ShownText.h"

#include <QString>
#include <QStringList>

ConsoleStream::ConsoleStream(std::FILE* stream, Lines lines) : m_stream(stream), m_lines(lines) {
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ConsoleStream::readData(char*, qint64) { return -1; }

qint64 ConsoleStream::writeData(const char* data, qint64 size) {
    QString text = QString::fromUtf8(data, size);
    const bool ended = text.endsWith(u'\n');
    if (ended) text.chop(1);
    QString shown;
    if (m_lines == Lines::Log) {
        shown = ShownText::errorLine(text);
    } else {
        QStringList lines = text.split(u'\n');
        for (QString& line : lines) line = ShownText::outputLine(line);
        shown = lines.join(u'\n');
    }
    if (ended) shown += u'\n';
    return Log::write(m_stream, shown.toUtf8()) ? size : -1;
}
