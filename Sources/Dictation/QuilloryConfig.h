#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

// The read side of the owner's dictation configuration files in the
// configuration folder: the cleanup prompt, the personas and the mishearings
// table. Nothing here writes or reports errors; a broken file reads as absent.
namespace QuilloryConfig {

struct Mishearing {
    QString wrong;  // a heard variant
    QString right;  // the spelling to write
    bool operator==(const Mishearing&) const = default;
};
using Mishearings = std::vector<Mishearing>;

QString dir();

// The file's top-level JSON object; nothing when the file cannot be read, is
// not JSON or holds something else. Shared with the writer (ConfigStore).
std::optional<QJsonObject> readObject(const QString& path);
// "ollama_prompt.txt" in the folder as written, when it reads as UTF-8 and is
// not blank once trimmed.
std::optional<QString> promptOverride(const QString& folder);

// The built-in cleanup system prompt.
QString defaultCleanupPrompt();
// "ollama_prompt.txt" as written when it is not blank, else the default.
QString cleanupPrompt();
// The context of the persona that "personas.json" marks active.
std::optional<QString> activePersonaContext();

// "mishearings.json" as (wrong, right) pairs, longest variant first; cached
// until invalidateCaches().
Mishearings mishearings();
// Every whole-word occurrence of a pair's variant, in any letter case,
// becomes its spelling, pair by pair in order.
QString applyMishearings(const QString& text, const Mishearings& pairs);
QString applyMishearings(const QString& text);

// Drops the cached mishearings and the pre-pass's cached tables; called after
// every save of a dictation configuration file.
void invalidateCaches();

}  // namespace QuilloryConfig
