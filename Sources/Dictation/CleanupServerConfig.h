#pragma once

#include "Settings.h"

#include <QString>
#include <QStringList>

#include <functional>

// Where the cleanup model's llama-server lives and how it is started.
struct CleanupServerConfig {
    QString binary;
    QString model;
    int port = 8790;
    QString alias = QStringLiteral("q06-r8");

    static constexpr int defaultPort = 8790;

    QString baseURL() const;  // "http://127.0.0.1:<port>/"
    QStringList arguments() const { return arguments(model, port, alias); }
    static QStringList arguments(const QString& model, int port, const QString& alias, int ngl = 99, int ctx = 4096,
                                 int ngramN = 6, int ngramM = 24);
    bool binaryExists() const;
    bool modelExists() const;

    // <configuration folder>/models/qwen-qwen3-0.6b-r8-q8_0.gguf
    static QString defaultModelPath();
    // The copy shipped with the program: <prefix>/libexec/quillory/llama-server.
    static QString bundledBinary();
    static QStringList fallbackBinaries();
    // The first fallback that is an executable file, then the shipped copy;
    // the shipped copy's path when none is.
    static QString resolveBinary(const QString& bundled, const QStringList& fallbacks,
                                 const std::function<bool(const QString&)>& exists);
    static QString defaultBinary();
    // "cleanupServerPort" (below 1 or absent: 8790), "cleanupServerBinary",
    // "cleanupModelPath".
    static CleanupServerConfig fromDefaults(const Settings& defaults);

    bool operator==(const CleanupServerConfig&) const = default;
};

// The cleanup model file's status, for log lines and the settings.
namespace CleanupModelSource {
enum class State { Installed, NotDownloaded, Unavailable };
State currentState();
QString line(State state);
}  // namespace CleanupModelSource
