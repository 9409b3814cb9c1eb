#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Pieces of the probe reports: fixed printf-style fields, lags in
// milliseconds, levels in dBFS, file names and text heads.
namespace ProbeText {

// printf formatting into a QString; "%s" takes UTF-8 (qUtf8Printable). Minus
// infinity prints "-inf", infinity "inf", not a number "nan".
QString format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A lag or length in 16 kHz samples as whole milliseconds, truncated toward zero.
int milliseconds(long samples);

// 20 × log10 of a full-scale RMS level; `guardZero` adds 1e-9 first so that
// silence gives about -180 dB instead of minus infinity.
double dbfs(double rms, bool guardZero);
// The RMS level of a channel; 0 for none.
double rms(const std::vector<float>& samples);

// The first `count` user-perceived characters (grapheme clusters): an accent
// or an emoji sequence is never cut in two.
QString head(const QString& text, qsizetype count);

// How a report names what it probed: a recording by its last path component,
// a note by its file name without the extension, control characters shown
// as escapes so that a name never breaks a report's line.
QString recordingName(const QString& path);
QString noteName(const QString& path);

QString flag(bool value);  // "true" or "false"

// "<tag> <name>: <engine> failed on <channel>: <error>", the line that follows
// a channel's lines when one of its decodes failed; the error cleaned as a
// log line is, since it may quote a server.
QString failedOn(const QString& tag, const QString& name, const QString& engine, const QString& channel,
                 const QString& error);

}  // namespace ProbeText
