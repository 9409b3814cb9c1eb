#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// A call summary's time receipts ("[00:01:23]", "[unverified]") as the
// reading pane shows them: each time a short clickable time that plays the
// recording from there, each "unverified" an orange word. The summary is
// model output, so everything else is shown as plain text.
namespace SummaryReceiptText {

inline constexpr char seekScheme[] = "quillory-seek";

struct Run {
    enum class Kind { Text, Time, Unverified };
    Kind kind = Kind::Text;
    QString text;                   // as shown
    std::optional<double> seconds;  // a Time run's receipt
    bool operator==(const Run&) const = default;
};

// The summary cut at its receipts, brackets removed, in order.
QList<Run> runs(const QString& summary);
// Rich text for a label: HTML-escaped runs; with `seekable` each time links
// to "quillory-seek:<whole seconds>", otherwise it is grey; "unverified" in
// orange. The seek links are its only anchors.
QString html(const QString& summary, bool seekable);
// The seconds of a seek link; none for any other link.
std::optional<double> seconds(const QString& link);

}  // namespace SummaryReceiptText
