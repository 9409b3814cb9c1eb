#pragma once

#include "AnalysisRequest.h"
#include "CallAnalysis.h"

#include <QString>
#include <optional>

// The one prompt every analysis engine sends, and the one reader of a
// model's reply.
namespace AnalysisPrompt {

// The system message.
const QString& system();

// The request laid out as the user message: sections joined by a blank line,
// the transcript cut to its first 60,000 characters.
QString user(const AnalysisRequest& request);

// "Polish" for a text of 200 characters or more with at least one Polish
// letter per hundred characters; nothing otherwise.
std::optional<QString> measuredLanguage(const QString& text);

// The JSON object cut out of the reply (first "{" through last "}") and
// decoded leniently. Throws AIEngineError::badResponse.
CallAnalysis parse(const QString& reply);

// Characters as a reader counts them (grapheme clusters).
qsizetype characterCount(const QString& text);
QString firstCharacters(const QString& text, qsizetype count);

}  // namespace AnalysisPrompt
