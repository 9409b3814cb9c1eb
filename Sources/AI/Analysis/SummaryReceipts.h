#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Ties every sentence of a call summary to the turn of the conversation that
// supports it: the model's evidence quote found word for word, else a
// weighted overlap of content words. A sentence nothing supports is marked
// "[unverified]".
namespace SummaryReceipts {

struct Turn {
    std::optional<QString> stamp;  // the text between the brackets after the label
    QString text;                  // continuation lines included
    bool operator==(const Turn&) const = default;
};

enum class Source { quote, overlap };

struct Receipt {
    QString sentence;
    std::optional<QString> stamp;
    std::optional<Source> source;  // absent when no turn supports the sentence
    bool operator==(const Receipt&) const = default;
};

using Evidence = std::optional<std::vector<std::optional<QString>>>;

// The summary as one paragraph, each sentence followed by " [hh:mm:ss]" or
// " [unverified]"; an empty or blank summary unchanged.
QString rendered(const QString& summary, const Evidence& evidence, const QString& transcript);
std::vector<Receipt> receipts(const QString& summary, const Evidence& evidence, const QString& transcript);
// The text without any rendered receipt.
QString stripped(const QString& text);

QStringList sentences(const QString& text);
std::vector<Turn> turns(const QString& transcript);
// Lower-cased, diacritics folded, split at everything but letters and numbers.
QStringList words(const QString& text);
QSet<QString> contentStems(const QString& text);
QString withoutTurnLabel(const QString& quote);
std::optional<int> turnIndex(const QString& quote, const std::vector<Turn>& turns);

// The overlap score's per-call index.
class OverlapIndex {
public:
    explicit OverlapIndex(const std::vector<Turn>& turns);
    // The best supporting turn (the first of a pair) and its score.
    std::optional<std::pair<int, double>> best(const QString& sentence) const;
    double score(const QSet<QString>& a, const QSet<QString>& b) const;

    std::vector<QSet<QString>> stems;
    QHash<QString, double> idf;
};

// The smallest overlap score that counts as support.
inline constexpr double overlapThreshold = 2.7;

}  // namespace SummaryReceipts
