#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

// One row of the mishearings table: a word as it should be written and the
// ways the recogniser mishears it. The id is new on every load (identity for
// the editor's lists) and is not compared.
struct MishearingEntry {
    QUuid id;
    QString correct;
    QStringList variants;
    bool operator==(const MishearingEntry& other) const {
        return correct == other.correct && variants == other.variants;
    }
};

// A name and the context text that goes into the cleanup prompt while it is
// the active persona. The id is new on every load and is not compared.
struct Persona {
    QUuid id;
    QString name;
    QString context;
    bool operator==(const Persona& other) const { return name == other.name && context == other.context; }
};

struct PersonaSet {
    QString active;  // the active persona's name; empty when none
    QList<Persona> personas;
    bool operator==(const PersonaSet&) const = default;
};

// Whether the vocabulary editor asks before deleting: not for a blank word or variant.
namespace VocabularyEdit {
bool confirmsWordDeletion(const QString& correct);
bool confirmsVariantDeletion(const QString& variant);
}  // namespace VocabularyEdit

// The writer and editor-side reader of the owner's dictation configuration
// files in one folder (QuilloryConfig::dir() in the program):
// "mishearings.json", "personas.json" and "ollama_prompt.txt". Loads never
// fail: a missing or broken file reads as empty (the prompt as the built-in
// one). Saves create the folder, replace the file atomically (a failed save
// leaves the previous file whole) and then drop the dictation pipeline's
// caches; a failure is thrown to the caller (AtomicFile::WriteError) and
// drops nothing.
class ConfigStore {
public:
    explicit ConfigStore(QString dir) : m_dir(std::move(dir)) {}
    const QString& dir() const { return m_dir; }

    // Every key but "_comment", sorted by word (localized, case-insensitive).
    QList<MishearingEntry> loadMishearings() const;
    // Entries in the given order, words and variants trimmed; blank words,
    // "_comment" and entries without a variant are left out. Entries with the
    // same word keep all their variants, in order. The stored "_comment" stays.
    void saveMishearings(const QList<MishearingEntry>& entries) const;

    PersonaSet loadPersonas() const;
    void savePersonas(const PersonaSet& set) const;

    bool hasPromptOverride() const;
    // The prompt file as written, or the built-in cleanup prompt.
    QString loadPrompt() const;
    // Writes the text unchanged; a blank text resets to the built-in prompt.
    void savePrompt(const QString& text) const;
    // Removes the prompt file (when there is one) and drops the caches.
    void resetPrompt() const;

private:
    QString path(const QString& name) const { return m_dir + QLatin1Char('/') + name; }

    QString m_dir;
};
