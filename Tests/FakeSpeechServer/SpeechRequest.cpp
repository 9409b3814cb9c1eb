#include "SpeechRequest.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace SpeechRequest {

namespace {

void sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += n;
    }
}

quint32 le32(const QByteArray& data, qsizetype at) {
    quint32 v = 0;
    std::memcpy(&v, data.constData() + at, 4);
    return v;
}
quint16 le16(const QByteArray& data, qsizetype at) {
    quint16 v = 0;
    std::memcpy(&v, data.constData() + at, 2);
    return v;
}

}  // namespace

QByteArray read(int fd, QByteArray& head) {
    QByteArray in;
    char buffer[65536];
    qsizetype headEnd;
    while ((headEnd = in.indexOf("\r\n\r\n")) < 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        in.append(buffer, n);
    }
    head = in.left(headEnd);
    in.remove(0, headEnd + 4);
    qint64 length = 0;
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    while (in.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, n);
    }
    return in;
}

void answer(int fd, int status, const QByteArray& body, const QByteArray& type) {
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                            "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    sendAll(fd, head + body);
}

Line requestLine(const QByteArray& head) {
    const QList<QByteArray> parts = head.split('\n').value(0).trimmed().split(' ');
    return {parts.value(0), QString::fromUtf8(parts.value(1))};
}

void appendLog(const QString& file, const QJsonObject& entry) {
    QFile log(file);
    if (log.open(QIODevice::Append)) log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) return line.mid(colon + 1).trimmed();
    }
    return {};
}

Form parseForm(const QByteArray& head, const QByteArray& body) {
    Form form;
    const QByteArray type = headerValue(head, "content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0) return form;
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray marker = "--" + boundary;
    qsizetype pos = body.indexOf(marker);
    while (pos >= 0) {
        pos += marker.size();
        if (body.mid(pos, 2) == "--") break;
        pos += 2;  // CRLF
        const qsizetype partHeadEnd = body.indexOf("\r\n\r\n", pos);
        if (partHeadEnd < 0) break;
        const QByteArray partHead = body.mid(pos, partHeadEnd - pos);
        const qsizetype next = body.indexOf("\r\n" + marker, partHeadEnd + 4);
        if (next < 0) break;
        const QByteArray content = body.mid(partHeadEnd + 4, next - partHeadEnd - 4);
        const qsizetype nameAt = partHead.indexOf("name=\"");
        const QByteArray name = nameAt < 0 ? QByteArray() : partHead.mid(nameAt + 6, partHead.indexOf('"', nameAt + 6) - nameAt - 6);
        if (name == "file")
            form.file = content;
        else if (form.fields.contains(QString::fromUtf8(name)))
            form.fields[QString::fromUtf8(name)] = form.fields[QString::fromUtf8(name)].toString() + QLatin1Char(',') + QString::fromUtf8(content);
        else
            form.fields[QString::fromUtf8(name)] = QString::fromUtf8(content);
        pos = next + 2;
    }
    return form;
}

QString checkWav(const QByteArray& wav, qint64& samples, bool& silent, double& peak) {
    if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE") return QStringLiteral("not a RIFF WAVE file");
    if (le32(wav, 4) != quint32(wav.size() - 8)) return QStringLiteral("RIFF size does not match");
    qsizetype at = 12;
    bool format = false;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const quint32 size = le32(wav, at + 4);
        if (id == "fmt ") {
            if (le16(wav, at + 8) != 1) return QStringLiteral("not PCM");
            if (le16(wav, at + 10) != 1) return QStringLiteral("not mono");
            if (le32(wav, at + 12) != 16000) return QStringLiteral("not 16000 Hz");
            if (le16(wav, at + 22) != 16) return QStringLiteral("not 16-bit");
            format = true;
        } else if (id == "data") {
            if (!format) return QStringLiteral("data before fmt");
            if (at + 8 + qint64(size) != wav.size() || size % 2) return QStringLiteral("data size does not match");
            samples = size / 2;
            silent = true;
            int loudest = 0;
            for (qsizetype i = at + 8; i + 1 < wav.size(); i += 2) {
                const int v = std::abs(int(qint16(le16(wav, i))));
                loudest = std::max(loudest, v);
                silent = silent && v == 0;
            }
            peak = loudest / 32768.0;
            return {};
        }
        at += 8 + size + (size & 1);
    }
    return QStringLiteral("no data chunk");
}

std::vector<float> wavSamples(const QByteArray& wav) {
    const qsizetype at = wav.indexOf("data");
    std::vector<float> samples;
    if (at < 0) return samples;
    for (qsizetype i = at + 8; i + 1 < wav.size(); i += 2) samples.push_back(float(qint16(le16(wav, i))) / 32768.0f);
    return samples;
}

}  // namespace SpeechRequest
