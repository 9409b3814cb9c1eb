#include "Glossel.h"

#include "GlosselError.h"
#include "Hashing.h"
#include "Normalizer.h"
#include "Router.h"
#include "ScriptTables.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>
#include <QStringDecoder>

namespace {

const QString bundleName = QStringLiteral("FenHeron_Glossel");
const QString weightsFile = QStringLiteral("glossel_int8.bin");
const QString metadataFile = QStringLiteral("glossel_meta.json");

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ModelFileError(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ModelFileError(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
    return bytes;
}

QString readUtf8(const QString& path) {
    const QByteArray bytes = readWhole(path);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw ModelFileError(QStringLiteral("could not read %1: the file is not valid UTF-8 text").arg(path));
    return text;
}

}  // namespace

Glossel::Glossel(Metadata metadata, Weights weights) : m_metadata(std::move(metadata)), m_weights(std::move(weights)) {
    m_latinMask.assign(static_cast<size_t>(m_metadata.labels.size()), false);
    for (qsizetype i = 0; i < m_metadata.labels.size(); ++i)
        m_latinMask[static_cast<size_t>(i)] = m_metadata.latinLabels.contains(m_metadata.labels[i]);
    for (const auto& [script, codes] : ScriptTables::narrowing()) {
        std::vector<bool>& mask = m_narrowMasks[script];
        mask.assign(m_latinMask.size(), false);
        for (qsizetype i = 0; i < m_metadata.labels.size(); ++i)
            mask[static_cast<size_t>(i)] = codes.contains(m_metadata.labels[i]);
    }
}

Glossel Glossel::load(const QString& metadataJSON, std::span<const uint8_t> weightBytes) {
    Metadata metadata(metadataJSON);
    Weights weights(weightBytes, metadata);
    Glossel loaded(std::move(metadata), std::move(weights));
    // Only after the model loaded, so a failed load never starts a usage client.
    loaded.m_usage = makeTurnstile();
    return loaded;
}

Glossel Glossel::withUsage(std::shared_ptr<UsageTurnstile> usage) const {
    Glossel copy(*this);
    copy.m_usage = std::move(usage);
    return copy;
}

Glossel::Glossel(const QString& metadataJSON, const std::vector<uint8_t>& weightBytes)
    : Glossel(load(metadataJSON, std::span<const uint8_t>(weightBytes))) {}

Glossel Glossel::fromFiles(const QString& weightsPath, const QString& metadataPath) {
    const QString json = readUtf8(metadataPath);
    const QByteArray bytes = readWhole(weightsPath);
    return load(json, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                               static_cast<size_t>(bytes.size())));
}

Glossel Glossel::fromDirectory(const QString& directory) {
    const QDir dir(directory);
    return fromFiles(dir.filePath(weightsFile), dir.filePath(metadataFile));
}

QStringList Glossel::bundleSearchPaths() {
    QStringList paths;
    QString dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
    for (int depth = 0; depth < 6 && !dir.isEmpty(); ++depth) {
        paths.append(QDir(dir).filePath(QStringLiteral("share/quillory/") + bundleName));
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    return paths;
}

Glossel Glossel::bundled() {
    for (const QString& path : bundleSearchPaths()) {
        if (!QFileInfo(path).isDir())
            continue;
        const QDir bundle(path);
        if (!QFileInfo::exists(bundle.filePath(weightsFile)) || !QFileInfo::exists(bundle.filePath(metadataFile)))
            throw GlosselError::bundledModelMissing();
        return fromFiles(bundle.filePath(weightsFile), bundle.filePath(metadataFile));
    }
    throw GlosselError::bundledModelMissing();
}

Glossel::Glossel() : Glossel(bundled()) {}

const Glossel* Glossel::installed() {
    static const std::optional<Glossel> identifier = []() -> std::optional<Glossel> {
        try {
            return Glossel();
        } catch (...) {
            return std::nullopt;
        }
    }();
    return identifier ? &*identifier : nullptr;
}

Detection Glossel::detect(const QString& text, int64_t topK) const {
    if (m_usage)
        m_usage->record();
    Detection d;
    d.normalized = Normalizer::normalize(text);
    d.route = Router::route(d.normalized);
    if (d.normalized.isEmpty()) {
        d.reliability = Reliability::empty;
        return d;
    }
    if (d.route.verdict == Verdict::decisive && !d.route.candidates.isEmpty()) {
        d.candidates = {Prediction{d.route.candidates.front(), 1.0}};
        d.reliability = Reliability::confident;
        return d;
    }
    // A narrowing route's candidates are its script's list in the table.
    const bool narrowing = d.route.verdict == Verdict::narrowing && d.route.script && m_narrowMasks.contains(*d.route.script);
    const std::vector<bool>& allowed = narrowing ? m_narrowMasks.at(*d.route.script) : m_latinMask;
    if (std::find(allowed.begin(), allowed.end(), true) == allowed.end()) {
        d.reliability = Reliability::empty;
        return d;
    }
    // A negative topK asks for nothing, like 0.
    d.candidates = m_weights.rank(d.normalized, allowed, std::max<int64_t>(topK, 0));
    d.reliability = reliability(d.normalized, d.candidates);
    return d;
}

Reliability Glossel::reliability(const QString& normalized, const std::vector<Prediction>& candidates) {
    if (candidates.empty())
        return Reliability::tentative;
    const auto n = static_cast<int64_t>(Hashing::scalarCount(normalized));
    const double margin =
        candidates.size() >= 2 ? candidates[0].probability - candidates[1].probability : candidates[0].probability;
    if (n > 17 && margin >= 0.3)
        return Reliability::confident;
    if (n < 12)
        return Reliability::tentative;
    if (margin >= 0.2)
        return Reliability::likely;
    return Reliability::tentative;
}
