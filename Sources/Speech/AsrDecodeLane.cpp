#include "AsrDecodeLane.h"

#include "TranscriptionTimeout.h"

#include <thread>

AsrDecodeLane::AsrDecodeLane(Load load) : m_state(std::make_shared<State>()) { m_state->load = std::move(load); }

std::shared_ptr<const AsrDecodeLane::Decode> AsrDecodeLane::decoder(std::stop_token stop) {
    std::unique_lock lock(m_state->mutex);
    if (m_state->decode) return m_state->decode;
    if (!m_state->loading) {
        m_state->loading = true;
        ++m_state->loadCount;
        // The load keeps the state alive and stores its own result, whoever waits.
        std::thread([state = m_state] {
            std::shared_ptr<const Decode> loaded;
            std::exception_ptr error;
            try {
                loaded = std::make_shared<const Decode>(state->load());
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard guard(state->mutex);
                state->decode = std::move(loaded);
                state->lastError = error;
                state->loading = false;
                ++state->loadsEnded;
            }
            state->loadEnded.notify_all();
        }).detach();
    }
    const unsigned long long ended = m_state->loadsEnded;
    m_state->loadEnded.wait(lock, stop, [&] { return m_state->loadsEnded != ended; });
    if (m_state->loadsEnded == ended) throw TranscriptionCancelled();
    if (m_state->decode) return m_state->decode;
    std::rethrow_exception(m_state->lastError);
}

QString AsrDecodeLane::run(std::span<const float> samples, std::stop_token stop) {
    const std::shared_ptr<const Decode> decode = decoder(stop);
    return (*decode)(samples, stop);
}

void AsrDecodeLane::preload() {
    try {
        decoder({});
    } catch (...) {
    }
}

bool AsrDecodeLane::isLoaded() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->decode != nullptr;
}

int AsrDecodeLane::loadCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->loadCount;
}
