#pragma once

#include <QMetaType>
#include <QString>

// What the owner is told about the local Ollama server.
struct OllamaRuntimeMode {
    enum class Kind { Failed, Starting, External, Bundled };
    Kind kind = Kind::Starting;
    QString reason;  // Failed only

    static OllamaRuntimeMode failed(const QString& reason) { return {Kind::Failed, reason}; }
    static OllamaRuntimeMode starting() { return {Kind::Starting, {}}; }
    static OllamaRuntimeMode external() { return {Kind::External, {}}; }
    static OllamaRuntimeMode bundled() { return {Kind::Bundled, {}}; }

    // MLX models only with a server that was already running.
    bool allowsMLXModels() const { return kind == Kind::External; }
    QString summary() const {
        switch (kind) {
        case Kind::Failed: return QStringLiteral("not available: ") + reason;
        case Kind::Starting: return QStringLiteral("starting");
        case Kind::External: return QStringLiteral("using the Ollama already running on this computer");
        case Kind::Bundled: break;
        }
        return QStringLiteral("running the copy inside Quillory");
    }
    bool operator==(const OllamaRuntimeMode& other) const {
        return kind == other.kind && (kind != Kind::Failed || reason == other.reason);
    }
};

Q_DECLARE_METATYPE(OllamaRuntimeMode)
