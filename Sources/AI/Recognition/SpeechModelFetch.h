#pragma once

#include "DownloadProgress.h"
#include "Settings.h"

#include <QString>
#include <functional>

class ModelStore;

// A Whisper model's first download for the local speech server: the model
// store fetches whisper.cpp's ggml file from the hub, checked by size and
// SHA-256, into a staging folder beside speech-models; only a whole, verified
// file is moved into the model's folder there, so a cut or refused download
// leaves nothing a server or the re-decode could pick up.
class SpeechModelFetch {
public:
    struct Source {
        QString repo;
        QString revision;
        QString file;
        bool operator==(const Source&) const = default;
    };
    using Progress = std::function<void(const DownloadProgress&)>;

    // Letters, digits, ".", "_" and "-", not starting with ".": a tag names a
    // folder and a file, so nothing else may pass.
    static bool isValidTag(const QString& tag);
    // whisper.cpp's ggml file of a model tag ("base" gives "ggml-base.bin").
    static Source source(const QString& tag);
    // The model file's place in speech-models.
    static QString target(const QString& tag);
    // The hub: the setting "speechModelHub" when set (https, or http to this
    // computer), else the store's own. Throws QuilloryError for another address.
    static QString hubEndpoint(const Settings& settings);

    // Blocking; progress comes on the calling thread or the transport's.
    // Returns the model file's path; throws QuilloryError in plain words.
    static QString fetch(const QString& tag, const ModelStore& store, const Progress& progress = {});
    // From the hub the settings name.
    static QString fetch(const QString& tag, const Settings& settings, const Progress& progress = {});
};
