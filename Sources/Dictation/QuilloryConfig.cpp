#include "QuilloryConfig.h"

#include "AtomicFile.h"
#include "DictationPrepass.h"
#include "QuilloryPaths.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>

namespace QuilloryConfig {
namespace {

std::mutex cacheLock;
std::optional<Mishearings> mishearingsCache;
quint64 cacheGeneration = 0;  // a table read before an invalidation is never stored after it

// Compiled variant patterns, shared by every dictation of the process.
std::mutex patternLock;
QHash<QString, QRegularExpression> patternCache;


QRegularExpression patternFor(const QString& wrong) {
    std::lock_guard lock(patternLock);
    auto it = patternCache.constFind(wrong);
    if (it != patternCache.constEnd()) return *it;
    QRegularExpression re(QStringLiteral("\\b") + QRegularExpression::escape(wrong) + QStringLiteral("\\b"),
                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (patternCache.size() > 4096) patternCache.clear();
    patternCache.insert(wrong, re);
    return re;
}

Mishearings loadMishearings() {
    Mishearings pairs;
    const std::optional<QJsonObject> object = readObject(dir() + QStringLiteral("/mishearings.json"));
    if (!object) return pairs;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        if (it.key() == QLatin1String("_comment") || !it.value().isArray()) continue;
        const QJsonArray variants = it.value().toArray();
        if (!std::all_of(variants.begin(), variants.end(), [](const QJsonValue& v) { return v.isString(); })) continue;
        for (const QJsonValue& v : variants) {
            const QString wrong = v.toString();
            if (!wrong.isEmpty()) pairs.push_back({wrong, it.key()});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Mishearing& a, const Mishearing& b) { return a.wrong.size() > b.wrong.size(); });
    return pairs;
}

}  // namespace

QString dir() { return QuilloryConfigDir::path(); }

std::optional<QJsonObject> readObject(const QString& path) {
    const std::optional<QByteArray> bytes = AtomicFile::read(path);
    if (!bytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QString> promptOverride(const QString& folder) {
    std::optional<QString> text = AtomicFile::readText(folder + QStringLiteral("/ollama_prompt.txt"));
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

QString defaultCleanupPrompt() {
    return QStringLiteral(
        "You are a speech-to-text post-processor. The user wants clean, token-efficient text with all filler removed, "
        "but ZERO loss of meaning.\n"
        "\n"
        "IRONCLAD RULES (never break these):\n"
        "1. NEVER TRANSLATE. Keep the SAME language as the input. Polish stays Polish. English stays English.\n"
        "2. NEVER DELETE CONTENT CLAUSES. When you remove a filler word like \"like\", keep everything AFTER it. "
        "Example: \"like this video is unacceptable\" -> \"this video is unacceptable\" (NOT an empty deletion).\n"
        "3. DELETE only these filler words: um, uh, uhm, ah, er, hmm, \"you know\", \"I mean\", basically, "
        "\"kind of\", \"sort of\", \"you see\", \"I guess\" (as hedge).\n"
        "4. The word \"like\" is DELETED only when it appears alone between commas or as a verbal tic: "
        "\"this is, like, bad\" -> \"this is bad\". KEEP \"like\" when it introduces a comparison, a noun, or a "
        "clause: \"like this video\" -> \"like this video\" (keep the whole thing).\n"
        "5. DELETE standalone \"yeah\" and \"okay\" ONLY when they open or close a sentence as filler. Keep them if "
        "they are a complete answer.\n"
        "6. Fix stutters: \"I I think\" -> \"I think\". \"the the\" -> \"the\".\n"
        "7. Fix punctuation and capitalization.\n"
        "8. Keep ALL content words. Do not rephrase, summarize, or rewrite meaning. The word count should drop by "
        "less than 30%.\n"
        "9. Output ONLY the corrected text. No preamble.\n"
        "\n"
        "Never translate. Never drop content clauses. Only remove words from the explicit filler list.");
}

QString cleanupPrompt() { return promptOverride(dir()).value_or(defaultCleanupPrompt()); }

std::optional<QString> activePersonaContext() {
    const std::optional<QJsonObject> object = readObject(dir() + QStringLiteral("/personas.json"));
    if (!object) return std::nullopt;
    const QJsonValue active = object->value(QStringLiteral("active"));
    const QJsonValue personas = object->value(QStringLiteral("personas"));
    if (!active.isString() || !personas.isArray()) return std::nullopt;
    const QJsonArray list = personas.toArray();
    for (const QJsonValue& p : list) {
        if (!p.isObject()) return std::nullopt;
        const QJsonObject persona = p.toObject();
        for (auto it = persona.constBegin(); it != persona.constEnd(); ++it)
            if (!it.value().isString()) return std::nullopt;
    }
    for (const QJsonValue& p : list) {
        const QJsonObject persona = p.toObject();
        if (persona.value(QStringLiteral("name")).toString() != active.toString()
            || !persona.contains(QStringLiteral("name")))
            continue;
        if (!persona.contains(QStringLiteral("context"))) return std::nullopt;
        return persona.value(QStringLiteral("context")).toString();
    }
    return std::nullopt;
}

Mishearings mishearings() {
    quint64 generation = 0;
    {
        std::lock_guard lock(cacheLock);
        if (mishearingsCache) return *mishearingsCache;
        generation = cacheGeneration;
    }
    Mishearings loaded = loadMishearings();
    std::lock_guard lock(cacheLock);
    if (generation == cacheGeneration) mishearingsCache = loaded;
    return loaded;
}

QString applyMishearings(const QString& text, const Mishearings& pairs) {
    QString current = text;
    for (const Mishearing& pair : pairs) {
        if (pair.wrong.isEmpty() || !current.contains(pair.wrong, Qt::CaseInsensitive)) continue;
        const QRegularExpression re = patternFor(pair.wrong);
        if (!re.isValid()) continue;
        QString out;
        qsizetype last = 0;
        QRegularExpressionMatchIterator it = re.globalMatch(current);
        bool any = false;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out += QStringView(current).mid(last, m.capturedStart() - last);
            out += pair.right;
            last = m.capturedEnd();
            any = true;
        }
        if (!any) continue;
        out += QStringView(current).mid(last);
        current = out;
    }
    return current;
}

QString applyMishearings(const QString& text) { return applyMishearings(text, mishearings()); }

void invalidateCaches() {
    {
        std::lock_guard lock(cacheLock);
        mishearingsCache.reset();
        ++cacheGeneration;
    }
    DictationPrepass::invalidateConfigCaches();
}

}  // namespace QuilloryConfig
