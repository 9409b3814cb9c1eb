#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A promise made on a call, as the model reported it.
struct Commitment {
    QString speaker;  // the label at the start of the turn holding the promise
    QString what;     // the promised action in a few words
    QString quote;    // the words of the promise out of that speaker's turn

    bool operator==(const Commitment&) const = default;

    // Never fails for an object: a missing or mistyped field is empty.
    // Throws JSONDecodingError for anything but an object.
    static Commitment fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

// The model's structured answer about one call. Field names are the JSON keys.
// Decoding is lenient: nothing is trimmed or checked here; whether the answer
// is grounded in the transcript is the call analyser's business.
struct CallAnalysis {
    QMap<QString, QString> speaker_names;
    std::optional<QMap<QString, QString>> named_by_quote;
    QStringList participants;
    QString title;
    QString summary;
    QStringList topics;
    std::optional<QString> project;
    QString kind = QStringLiteral("other");
    // One entry per summary sentence; an absent entry is a sentence without support.
    std::optional<std::vector<std::optional<QString>>> summary_evidence;
    std::optional<std::vector<Commitment>> commitments;

    bool operator==(const CallAnalysis&) const = default;

    // Throws JSONDecodingError when the value is not an object or a strict
    // field has the wrong type.
    static CallAnalysis fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};
