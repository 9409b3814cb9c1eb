#pragma once

#include "CallAnalysis.h"
#include "CallAnalyzer.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Keeps the promises of a call that its conversation supports: the quote word
// for word inside one turn of the speaker the model named, no person in the
// promise that nobody spoke of, each promise once. Every drop has its reason.
// (An emptied "## Commitments" section is removed by
// NoteSections::droppingEmptyCommitments.)
namespace CallCommitments {

struct Turn {
    QString id;  // the label between the bold markers
    std::optional<QString> stamp;
    QString text;
    bool operator==(const Turn&) const = default;
};

struct Kept {
    QString speaker;  // the conversation's own label
    QString what;
    std::optional<QString> stamp;
    bool operator==(const Kept&) const = default;
};

enum class DropReason { empty, tooShort, notVerbatim, wrongSpeaker, unknownSpeaker, ungroundedName, duplicate };
QString rawValue(DropReason reason);
std::optional<DropReason> dropReason(const QString& raw);
const std::vector<DropReason>& allDropReasons();

struct Report {
    int proposed = 0;
    std::vector<Kept> kept;  // in conversation order
    std::vector<std::pair<Commitment, DropReason>> dropped;  // in the model's order
    QMap<QString, int> reasonCounts() const;
};

std::vector<Turn> turns(const QString& transcript);
// NFC, lower case, everything but letters, marks and digits a space, single spaces.
QString normalized(const QString& text);
// White space collapsed; bullets, dashes, asterisks and quotation marks trimmed.
QString cleaned(const QString& text);

Report ground(const std::vector<Commitment>& commitments, const QString& transcript,
              const QMap<QString, QString>& speakerNames, const QString& ownerName, const QStringList& people,
              const QStringList& confirmed, const CallAnalyzer::AliasMap& aliases, const QString& fullName);

// "## Commitments\n\n" and one line per kept promise; empty for none.
QString section(const std::vector<Kept>& kept, const QMap<QString, QString>& names, const QString& ownerName);

}  // namespace CallCommitments
