#include "CLIEngineError.h"

CLIEngineError::CLIEngineError(Kind kind, QString name, int number, QString detail, const QString& sentence)
    : QuilloryError(sentence), m_kind(kind), m_name(std::move(name)), m_number(number), m_detail(std::move(detail)) {}

CLIEngineError CLIEngineError::binaryMissing(const QString& name) {
    return {Kind::BinaryMissing, name, 0, {},
            name + QStringLiteral(" CLI not found (looked in the usual install paths; set its path in defaults to override)")};
}

CLIEngineError CLIEngineError::refusedConfigDir(const QString& path) {
    return {Kind::RefusedConfigDir, path, 0, {},
            QStringLiteral("refusing Claude config dir ") + path + QStringLiteral(": not the private account")};
}

CLIEngineError CLIEngineError::timedOut(const QString& name, int seconds) {
    return {Kind::TimedOut, name, seconds, {},
            name + QStringLiteral(" CLI did not answer in ") + QString::number(seconds) + QStringLiteral("s and was killed")};
}

CLIEngineError CLIEngineError::failed(const QString& name, int status, const QString& message) {
    return {Kind::Failed, name, status, message,
            name + QStringLiteral(" CLI failed (") + QString::number(status) + QStringLiteral("): ") + message};
}

CLIEngineError CLIEngineError::badOutput(const QString& name, const QString& detail) {
    return {Kind::BadOutput, name, 0, detail, name + QStringLiteral(" CLI returned unreadable output: ") + detail};
}
