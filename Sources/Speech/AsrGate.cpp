#include "AsrGate.h"

#include "Glossel.h"

#include <cmath>
#include <optional>

QString rawValue(AsrGateDecision decision) {
    switch (decision) {
    case AsrGateDecision::v3Short: return QStringLiteral("v3-short");
    case AsrGateDecision::v3Empty: return QStringLiteral("v3-empty");
    case AsrGateDecision::v3Nonen: return QStringLiteral("v3-nonen");
    case AsrGateDecision::v3Unreliable: return QStringLiteral("v3-unreliable");
    case AsrGateDecision::v2: return QStringLiteral("v2");
    case AsrGateDecision::v2Empty: return QStringLiteral("v2-empty");
    }
    return {};
}

AsrGateDecision AsrGate::decide(const QString& v3Text, double seconds, const Identify& identify) {
    if (!(seconds >= 1)) return AsrGateDecision::v3Short;
    if (v3Text.isEmpty()) return AsrGateDecision::v3Empty;
    if (!identify) return AsrGateDecision::v3Unreliable;
    const TextLanguageReading reading = identify(v3Text);
    if (reading.language != QLatin1String("en")) return AsrGateDecision::v3Nonen;
    return reading.isReliablyEnglish() ? AsrGateDecision::v2 : AsrGateDecision::v3Unreliable;
}

AsrGate::Outcome AsrGate::run(std::span<const float> samples, std::stop_token stop) const {
    const QString v3Text = v3->run(samples, stop);
    const AsrGateDecision decision = decide(v3Text, static_cast<double>(samples.size()) / 16000.0, identify);
    if (decision != AsrGateDecision::v2) return {v3Text, decision};
    const QString v2Text = v2->run(samples, stop);
    if (v2Text.isEmpty()) return {v3Text, AsrGateDecision::v2Empty};
    return {v2Text, AsrGateDecision::v2};
}

const Glossel* AsrGate::shared() { return Glossel::installed(); }

TextLanguageReading AsrGate::read(const Glossel& identifier, const QString& text) {
    const Detection detection = identifier.detect(text, 3);
    TextLanguageReading reading;
    reading.language = detection.language();
    const QString raw = Reliabilities::rawValue(detection.reliability);
    if (raw == QLatin1String("confident")) reading.reliability = TextLanguageReliability::confident;
    else if (raw == QLatin1String("likely")) reading.reliability = TextLanguageReliability::likely;
    else if (raw == QLatin1String("empty")) reading.reliability = TextLanguageReliability::empty;
    else reading.reliability = TextLanguageReliability::tentative;
    reading.isTooCloseToCall = detection.isTooCloseToCall();
    return reading;
}

AsrGate::Identify AsrGate::systemIdentifier() {
    const Glossel* identifier = shared();
    if (!identifier) return {};
    return [identifier](const QString& text) { return read(*identifier, text); };
}
