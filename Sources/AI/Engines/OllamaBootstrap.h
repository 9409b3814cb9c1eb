#pragma once

#include "OllamaPullProgress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stop_token>

class OllamaPullStatus;

// Makes sure the local server holds the models Quillory asks it for (the
// dictation cleanup model and the configured analysis model): missing ones
// are pulled in the background, one after the other, their progress
// published through OllamaPullStatus.
namespace OllamaBootstrap {

// QUILLORY_CLEANUP_MODEL whenever it is present (even empty), else "qwen2.5:3b".
QString cleanupModel();
// The cleanup model, then the configured analysis model.
QStringList wantedModels();

// Cleans up the stored model choice, then pulls what is missing on a thread
// of its own; returns at once.
void ensureModels();
// The pulls of ensureModels, on the calling thread.
void pullMissing(const QStringList& wanted, OllamaPullStatus& status, std::stop_token stop = {});

std::optional<QStringList> installedModels();
// Installed as the name itself or the name + ":latest" (a longer tag such as
// "-q8_0" is another model).
bool isInstalled(const QStringList& installed, const QString& wanted);
void pull(const QString& model, OllamaPullStatus& status, std::stop_token stop = {});
OllamaPullProgress fold(const OllamaPullProgress& progress, const QByteArray& line);
bool isFailure(const OllamaPullProgress& progress);

// Splits a streamed body into lines, whatever the pieces' boundaries.
class LineReader {
public:
    explicit LineReader(std::function<bool(const QByteArray& line)> onLine) : m_onLine(std::move(onLine)) {}
    // False once a line handler asked to stop.
    bool feed(const QByteArray& piece);
    // The last line when the body did not end with a line break.
    bool finish();

private:
    std::function<bool(const QByteArray&)> m_onLine;
    QByteArray m_partial;
};

}  // namespace OllamaBootstrap
