#pragma once

#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

// One speech model loaded once and then used for every decode. The first
// caller that needs the model starts its load on a thread of its own; callers
// arriving meanwhile wait for that same load. The load stores its result in
// the lane itself, so a load whose starter gave up (stop token) still leaves
// the model loaded for the next caller. A failed load leaves the lane
// unloaded; the next caller starts afresh. Decodes run outside the lane's lock,
// any number at once, each with a decoder state of its own.
class AsrDecodeLane {
public:
    // Decodes 16 kHz mono samples to text; may stop early when asked.
    using Decode = std::function<QString(std::span<const float> samples, std::stop_token stop)>;
    // Loads the model and returns its decode function; throws on failure.
    using Load = std::function<Decode()>;

    explicit AsrDecodeLane(Load load);

    // Throws what the load or the decode throws; a stop request while waiting
    // for the load throws TranscriptionCancelled.
    QString run(std::span<const float> samples, std::stop_token stop = {});
    // Makes sure the model is loaded; never throws.
    void preload();
    bool isLoaded() const;
    // How many loads this lane has started.
    int loadCount() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any loadEnded;
        Load load;
        std::shared_ptr<const Decode> decode;
        bool loading = false;
        unsigned long long loadsEnded = 0;
        std::exception_ptr lastError;
        int loadCount = 0;
    };

    std::shared_ptr<const Decode> decoder(std::stop_token stop);

    std::shared_ptr<State> m_state;
};
