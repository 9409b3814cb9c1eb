#pragma once

#include "DictationPrepass.h"

#include <QString>

// Runs one pass over a text and gives the rendered text and the report.
template <typename Pass>
std::pair<QString, DictationPrepass::PrepassReport> runPass(const QString& text, Pass pass) {
    DictationPrepass::Document doc(text);
    DictationPrepass::PrepassReport report;
    pass(doc, report);
    return {doc.render(), report};
}

inline DictationPrepass::PrepassReport::Entry entry(DictationPrepass::PrepassReport::Kind kind, const QString& original,
                                                    std::optional<QString> replacement = std::nullopt) {
    return {kind, original, std::move(replacement)};
}
