#pragma once

#include "DownloadProgress.h"
#include "FoundationTransport.h"
#include "Settings.h"
#include "SpeechServerConfig.h"

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

class ModelStore;

// A Whisper model's first download for the local speech server: the model
// store fetches whisper.cpp's ggml file from the hub, checked by size and
// SHA-256, into a staging folder beside speech-models; only a whole, verified
// file is moved into the model's folder there, so a cut or refused download
// leaves nothing a server or the re-decode could pick up. Every download
// shows in the speech models' pull status (OllamaPullStatus::speechModels).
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

    // Whether loading the model's server needs its file fetched first: a
    // server program is there to run it, no port is set, and no model file
    // is set or in the model's folder.
    static bool needed(const SpeechServerConfig& config, const Settings& settings);

    // Blocking; progress comes on the calling thread or the transport's.
    // Only one download runs at a time in this process, and one per model
    // across processes: a second caller waits for the first and takes its
    // file. A model in place is returned at once. A stop, or the process's
    // quit, ends the download and the waits. `waitLimits` bounds the wait
    // for another process's download by the least rate its staging folder
    // grows at. Returns the model file's path; throws SpeechModelFetchError
    // with one sentence that names the model, the folder its file belongs
    // in and the hub it was asked of.
    static QString fetch(const QString& tag, const ModelStore& store, const Progress& progress = {},
                         std::stop_token stop = {}, const FoundationTransport::Limits& waitLimits = {});
    // From the hub the settings name, with the limits they give.
    static QString fetch(const QString& tag, const Settings& settings, const Progress& progress = {},
                         std::stop_token stop = {});

    // The download's limits: the least rate (setting "speechModelMinimumRate",
    // bytes a second) over a window (setting "speechModelRateWindow",
    // seconds), the store's defaults otherwise.
    static FoundationTransport::Limits limits(const Settings& settings);

    // The model file's size as the hub lists it, asked with the limits the
    // settings give; none when the hub's answer cannot say (the download
    // then tells why). A hub out of reach, or one that takes the request and
    // then sends nothing, throws SpeechModelFetchError as the download would.
    // Blocking.
    static std::optional<qint64> remoteSize(const QString& tag, const Settings& settings);
};
