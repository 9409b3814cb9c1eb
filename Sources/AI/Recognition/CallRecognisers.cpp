#include "CallRecognisers.h"

#include "AIEngineError.h"
#include "HttpSession.h"
#include "Log.h"
#include "ScribeTranscriber.h"

void ServerCallRecognisers::loadWhisper(const QString& model) {
    {
        std::lock_guard lock(m_lock);
        if (m_whisper) return;
    }
    auto loaded = WhisperRecognizer::load(model);
    std::lock_guard lock(m_lock);
    m_whisper = std::move(loaded);
}

bool ServerCallRecognisers::whisperLoaded() const {
    std::lock_guard lock(m_lock);
    return m_whisper != nullptr;
}

std::vector<WhisperRecognizer::Result> ServerCallRecognisers::whisper(size_t total,
                                                                      const WhisperRecognizer::SampleReader& read,
                                                                      const WhisperRecognizer::DecodingOptions& options,
                                                                      std::stop_token stop) {
    std::shared_ptr<WhisperRecognizer> recogniser;
    {
        std::lock_guard lock(m_lock);
        recogniser = m_whisper;
    }
    if (!recogniser) throw AIEngineError::notConfigured(QStringLiteral("the Whisper recogniser failed to load"));
    return recogniser->transcribe(total, read, options, stop);
}

bool ServerCallRecognisers::parakeetReady() {
    {
        std::lock_guard lock(m_lock);
        if (m_parakeet) return true;
    }
    try {
        auto loaded = ParakeetRecognizer::load(ParakeetRecognizer::Version::v3);
        std::lock_guard lock(m_lock);
        m_parakeet = std::move(loaded);
        return true;
    } catch (const std::exception&) {
        // Nothing is kept, so the next channel tries again.
        Log::line(QStringLiteral("parakeet models unavailable, staying on Whisper"));
        return false;
    }
}

ParakeetRecognizer::Result ServerCallRecognisers::parakeet(size_t total, const WhisperRecognizer::SampleReader& read,
                                                           std::stop_token stop) {
    std::shared_ptr<ParakeetRecognizer> recogniser;
    {
        std::lock_guard lock(m_lock);
        recogniser = m_parakeet;
    }
    if (!recogniser) throw AIEngineError::notConfigured(QStringLiteral("the Parakeet recogniser is not loaded"));
    return recogniser->transcribe(total, read, stop);
}

ScribeResult ServerCallRecognisers::scribe(size_t total, const WhisperRecognizer::SampleReader& read, bool diarize,
                                           const std::optional<QString>& language, std::stop_token stop) {
    return ScribeTranscriber{}.transcribe(total, read, diarize, language, HttpSession::shared(), stop);
}
