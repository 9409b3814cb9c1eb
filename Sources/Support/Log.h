#pragma once

#include <QLoggingCategory>
#include <QString>

// Lines for the owner's system log: standard error, each starting "Quillory: ".
namespace Log {

void line(const QString& message);

// Where a test can read what was logged instead of standard error.
using Sink = void (*)(const QString& fullLine);
void setSink(Sink sink);

}  // namespace Log

// The structured logger of the channel writers.
Q_DECLARE_LOGGING_CATEGORY(lcAudioWriter)
