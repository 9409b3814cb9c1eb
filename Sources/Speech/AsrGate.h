#pragma once

#include "AsrDecodeLane.h"
#include "AsrGateDecision.h"
#include "TextLanguageReading.h"

#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <stop_token>

class Glossel;

// The English gate of the gated dictation tag: decode on the multilingual
// lane; when the audio lasts a second or more and that text is reliably
// English, decode again on the English lane and use its text unless empty.
struct AsrGate {
    using Identify = std::function<TextLanguageReading(const QString& text)>;

    struct Outcome {
        QString text;
        AsrGateDecision decision;
    };

    std::shared_ptr<AsrDecodeLane> v3;
    std::shared_ptr<AsrDecodeLane> v2;
    Identify identify;  // empty: no identifier could be loaded

    // A decode error of either lane fails the whole run.
    Outcome run(std::span<const float> samples, std::stop_token stop = {}) const;

    static AsrGateDecision decide(const QString& v3Text, double seconds, const Identify& identify);

    // The installed language identifier, loaded once per process; nothing when
    // it could not be loaded. Its usage counting stays off because the program
    // sets FHL_USAGE_DISABLED in main before any thread starts.
    static const Glossel* shared();
    // An identifier over `shared()`, or empty when there is none.
    static Identify systemIdentifier();
    // The reading of one detection by `identifier` (three candidates).
    static TextLanguageReading read(const Glossel& identifier, const QString& text);
};
