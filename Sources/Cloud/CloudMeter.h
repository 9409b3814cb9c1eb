#pragma once

#include "CloudStage.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Records every paid or metered model call: a journal row of what it cost and
// took, and its price in the cost ledger of the run it belongs to. Never
// fails and never throws.
namespace CloudMeter {

// Writes one journal row: the event name and its fields.
using Journal = std::function<void(const QString& event, const QJsonObject& fields)>;
// CaptureJournal::append to the default journal file.
Journal defaultJournal();

struct Call {
    CloudStage stage = CloudStage::analysis;
    QString provider;
    QString model;
    qint64 ms = 0;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<double> audioSeconds;
    std::optional<double> usd;
    QJsonObject extra;  // added where the row has no such key yet
};

// A finished call: a "cloud-call" row, and the price (absent: an unpriced
// call) booked into the ledger bound to this thread, if any.
void call(const Call& call, const Journal& journal = defaultJournal());

// A failed call: a "cloud-error" row with the message cut to 200 characters.
// `status` is the HTTP status, or 0. Books nothing.
void error(CloudStage stage, const QString& provider, const QString& model, int status, const QString& message,
           const Journal& journal = defaultJournal());

// seconds × usdPerHour ÷ 3600, or nothing for no audio.
std::optional<double> usdForAudio(double seconds, double usdPerHour);

// What the speech-to-text service charges per hour of audio.
inline constexpr double speechUsdPerHour = 0.22;

// The speech-to-text service's answer for one channel of a call recording,
// priced by its audio; `audio` names the recording, `channel` is "mic" or "sys".
Call callChannelSpeech(const QString& model, qint64 ms, double audioSeconds, const QString& audio, const QString& channel);

}  // namespace CloudMeter
