#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

// The HTTP side the test speech servers share: one request read from a
// socket, its multipart form, the WAV file inside, and answers.
namespace SpeechRequest {

// The body; `head` gets the request line and headers. Empty when the peer went away.
QByteArray read(int fd, QByteArray& head);
void answer(int fd, int status, const QByteArray& body, const QByteArray& type = "application/json");
QByteArray headerValue(const QByteArray& head, const QByteArray& name);

// The method and path of the request line.
struct Line {
    QByteArray method;
    QString path;
};
Line requestLine(const QByteArray& head);
// `entry` as one compact JSON line at the end of `file`; the caller serialises writers.
void appendLog(const QString& file, const QJsonObject& entry);

struct Form {
    QJsonObject fields;  // repeated fields joined with commas
    QByteArray file;
};
Form parseForm(const QByteArray& head, const QByteArray& body);

// The samples of a 16-bit mono 16 kHz PCM WAV and its peak level (0 to 1),
// or an error text.
QString checkWav(const QByteArray& wav, qint64& samples, bool& silent, double& peak);
// The 16-bit samples after the "data" tag, as floats.
std::vector<float> wavSamples(const QByteArray& wav);

}  // namespace SpeechRequest
