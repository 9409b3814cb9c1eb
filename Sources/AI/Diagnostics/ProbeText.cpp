#include "ProbeText.h"

#include "ShownText.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdarg>

namespace ProbeText {

QString format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    return text;
}

int milliseconds(long samples) { return int(samples * 1000 / 16000); }

double dbfs(double rms, bool guardZero) { return 20.0 * std::log10(guardZero ? rms + 1e-9 : rms); }

double rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += double(x) * double(x);
    return std::sqrt(sum / double(samples.size()));
}

QString head(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (graphemes.toNextBoundary() >= 0) {
        if (++seen == count) return text.left(graphemes.position());
    }
    return text;
}

QString recordingName(const QString& path) { return ShownText::escapedControls(QFileInfo(path).fileName()); }

QString noteName(const QString& path) { return ShownText::escapedControls(QFileInfo(path).completeBaseName()); }

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString failedOn(const QString& tag, const QString& name, const QString& engine, const QString& channel,
                 const QString& error) {
    return tag + u' ' + name + QStringLiteral(": ") + engine + QStringLiteral(" failed on ") + channel +
           QStringLiteral(": ") + ShownText::logLine(error);
}

}  // namespace ProbeText
