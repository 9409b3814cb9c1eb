#pragma once

#include "Settings.h"

#include <QString>
#include <optional>

// What dictation and calls will each transcribe with on this computer, and
// what each still needs before its first use: a server program or port, and
// the model's file. The first-run window's model step shows it. Reading it
// looks at settings, files and PATH, so it runs off the interface thread.
struct SpeechSetup {
    enum class Engine { Whisper, Parakeet, Cloud };

    struct Use {
        Engine engine = Engine::Whisper;
        QString tag;             // empty for the cloud
        QString name;            // as the pickers name it
        QString folder;          // where its model file belongs
        quint16 port = 0;        // a running server's port, set by the owner
        bool program = false;    // a server program is there to start
        bool modelPresent = false;
        bool modelSet = false;   // the owner named the model file
        // The cloud service is chosen for this use, but no key for it is
        // stored: nothing is sent, and this model on this computer runs.
        bool cloudWithoutKey = false;

        // A server can be had: one runs on a set port, or one can be started.
        bool serverPossible() const { return port != 0 || program; }
        // Nothing is missing before the first use.
        bool ready() const { return engine == Engine::Cloud || port != 0 || (program && modelPresent); }
        // A Whisper model the hub can supply, with a program to run it.
        bool downloadable() const {
            return engine == Engine::Whisper && port == 0 && program && !modelPresent && !modelSet;
        }
        bool operator==(const Use&) const = default;
    };

    // What the settings choose; the shell reads it from the speech roads.
    struct Choice {
        QString dictationTag;
        bool dictationParakeet = false;
        bool dictationCloud = false;
        // The environment fixes the dictation model: the settings cannot change it.
        bool dictationPinned = false;
        QString callTag;
        bool callsCloud = false;
        // A key for the cloud speech service is stored.
        bool cloudKey = false;
    };

    Use dictation;
    Use calls;
    // Whisper for dictation: offered when the model dictation runs on this
    // computer (its own, or one that runs for a cloud service without a key)
    // has no server here and a Whisper server program is there.
    std::optional<Use> whisperForDictation;
    // Dictation sent to the cloud: the model on this computer that takes
    // over when the service gives no text, as the dictation model names it.
    // A use set to the cloud without a key is that model itself.
    std::optional<Use> dictationFallback = std::nullopt;

    bool operator==(const SpeechSetup&) const = default;

    // The Whisper model dictation switches to, as the Dictation pane writes it.
    static inline const QString dictationWhisperTag = QStringLiteral("large-v3-v20240930_626MB");

    static SpeechSetup check(const Choice& choice, const Settings& settings);
    static Use whisper(const QString& tag, const Settings& settings);
    static Use parakeet(const QString& tag, const Settings& settings);
    static Use cloud();
};
