#include "ConfigStore.h"

#include "AtomicFile.h"
#include "JsonWriter.h"
#include "QuilloryConfig.h"

#include <QCollator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace {

const QString kMishearingsFile = QStringLiteral("mishearings.json");
const QString kPersonasFile = QStringLiteral("personas.json");
const QString kPromptFile = QStringLiteral("ollama_prompt.txt");
const QString kCommentKey = QStringLiteral("_comment");

void writeConfigObject(const QString& path, const QJsonObject& object) {
    AtomicFile::write(path, JsonWriter::pretty(object), AtomicFile::Folder::Create);
    QuilloryConfig::invalidateCaches();
}

}  // namespace

namespace VocabularyEdit {
bool confirmsWordDeletion(const QString& correct) { return !correct.trimmed().isEmpty(); }
bool confirmsVariantDeletion(const QString& variant) { return !variant.trimmed().isEmpty(); }
}  // namespace VocabularyEdit

QList<MishearingEntry> ConfigStore::loadMishearings() const {
    QList<MishearingEntry> entries;
    const std::optional<QJsonObject> object = QuilloryConfig::readObject(path(kMishearingsFile));
    if (!object) return entries;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        if (it.key() == kCommentKey) continue;
        QStringList variants;
        const QJsonArray array = it.value().toArray();
        const bool allStrings = it.value().isArray() && std::all_of(array.begin(), array.end(), [](const QJsonValue& v) {
            return v.isString();
        });
        if (allStrings) {
            for (const QJsonValue& v : array) variants << v.toString();
        }
        entries.append({QUuid::createUuid(), it.key(), variants});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(entries.begin(), entries.end(), [&collator](const MishearingEntry& a, const MishearingEntry& b) {
        return collator.compare(a.correct, b.correct) < 0;
    });
    return entries;
}

void ConfigStore::saveMishearings(const QList<MishearingEntry>& entries) const {
    QJsonObject object;
    if (const std::optional<QJsonObject> existing = QuilloryConfig::readObject(path(kMishearingsFile))) {
        if (existing->contains(kCommentKey)) object.insert(kCommentKey, existing->value(kCommentKey));
    }
    for (const MishearingEntry& entry : entries) {
        const QString correct = entry.correct.trimmed();
        if (correct.isEmpty() || correct == kCommentKey) continue;
        QJsonArray variants;
        for (const QString& variant : entry.variants) {
            const QString trimmed = variant.trimmed();
            if (!trimmed.isEmpty()) variants.append(trimmed);
        }
        if (variants.isEmpty()) continue;
        // Two cards for one word: the later one adds to the earlier, nothing is lost.
        QJsonArray merged = object.value(correct).toArray();
        for (const QJsonValue& v : std::as_const(variants)) merged.append(v);
        object.insert(correct, merged);
    }
    writeConfigObject(path(kMishearingsFile), object);
}

PersonaSet ConfigStore::loadPersonas() const {
    PersonaSet set;
    const std::optional<QJsonObject> object = QuilloryConfig::readObject(path(kPersonasFile));
    if (!object) return set;
    const QJsonValue list = object->value(QStringLiteral("personas"));
    const QJsonArray array = list.toArray();
    const bool allObjects = list.isArray() && std::all_of(array.begin(), array.end(), [](const QJsonValue& v) {
        return v.isObject();
    });
    if (allObjects) {
        for (const QJsonValue& value : array) {
            const QJsonObject persona = value.toObject();
            const QJsonValue name = persona.value(QStringLiteral("name"));
            if (!name.isString() || name.toString().isEmpty()) continue;
            const QJsonValue context = persona.value(QStringLiteral("context"));
            set.personas.append({QUuid::createUuid(), name.toString(), context.isString() ? context.toString() : QString()});
        }
    }
    const QJsonValue active = object->value(QStringLiteral("active"));
    const bool activeNamesOne = active.isString() && std::any_of(set.personas.begin(), set.personas.end(),
                                                                 [&](const Persona& p) { return p.name == active.toString(); });
    if (activeNamesOne) {
        set.active = active.toString();
    } else if (!set.personas.isEmpty()) {
        set.active = set.personas.first().name;
    }
    return set;
}

void ConfigStore::savePersonas(const PersonaSet& set) const {
    QJsonArray personas;
    QStringList names;
    for (const Persona& persona : set.personas) {
        const QString name = persona.name.trimmed();
        if (name.isEmpty()) continue;
        personas.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("context"), persona.context}});
        names << name;
    }
    QString active = set.active.trimmed();
    if (!names.contains(active)) active = names.isEmpty() ? QString() : names.first();
    writeConfigObject(path(kPersonasFile),
                      QJsonObject{{QStringLiteral("active"), active}, {QStringLiteral("personas"), personas}});
}

bool ConfigStore::hasPromptOverride() const { return QuilloryConfig::promptOverride(m_dir).has_value(); }

QString ConfigStore::loadPrompt() const {
    return QuilloryConfig::promptOverride(m_dir).value_or(QuilloryConfig::defaultCleanupPrompt());
}

void ConfigStore::savePrompt(const QString& text) const {
    if (text.trimmed().isEmpty()) {
        resetPrompt();
        return;
    }
    AtomicFile::writeText(path(kPromptFile), text, AtomicFile::Folder::Create);
    QuilloryConfig::invalidateCaches();
}

void ConfigStore::resetPrompt() const {
    QFile file(path(kPromptFile));
    if (file.exists() && !file.remove()) {
        throw AtomicFile::WriteError(QStringLiteral("could not remove %1: %2").arg(file.fileName(), file.errorString()));
    }
    QuilloryConfig::invalidateCaches();
}
