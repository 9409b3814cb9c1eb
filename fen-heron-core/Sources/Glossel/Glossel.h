#pragma once

#include "Detection.h"
#include "UsageTurnstile.h"
#include "Metadata.h"
#include "Weights.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

// A model file that could not be read (missing, unreadable, or metadata that
// is not UTF-8). Not a GlosselError: the file itself, not its content, failed.
class ModelFileError : public std::runtime_error {
public:
    explicit ModelFileError(const QString& sentence) : std::runtime_error(sentence.toStdString()) {}
};

// The on-device language identifier: normaliser, script router, the linear
// model over hashed n-grams, and a reliability grade. Immutable; copies share
// the model and any number of threads may detect at once.
class Glossel {
public:
    // The model installed with the program ("FenHeron_Glossel" among its
    // resources); throws GlosselError::bundledModelMissing when absent.
    Glossel();
    // A folder holding "glossel_int8.bin" and "glossel_meta.json".
    static Glossel fromDirectory(const QString& directory);
    static Glossel fromFiles(const QString& weightsPath, const QString& metadataPath);
    Glossel(const QString& metadataJSON, const std::vector<uint8_t>& weightBytes);

    // Where the installed model is looked for, nearest first: for the
    // executable's folder and each folder above it,
    // share/quillory/FenHeron_Glossel.
    static QStringList bundleSearchPaths();
    // The installed model, loaded on first use and kept for the process;
    // none when it is missing or unreadable.
    static const Glossel* installed();

    Detection detect(const QString& text, int64_t topK) const;

    // The grade of ranked candidates for a normalised text: length in
    // scalars and the margin between the first two probabilities.
    static Reliability reliability(const QString& normalized, const std::vector<Prediction>& candidates);

    const Weights& weights() const { return m_weights; }
    const Metadata& metadata() const { return m_metadata; }
    // Counts detections for a host's usage reports; none unless the host
    // switched counting on when the model was loaded.
    const std::shared_ptr<UsageTurnstile>& usage() const { return m_usage; }
    // A copy of this identifier that counts through `usage` instead.
    Glossel withUsage(std::shared_ptr<UsageTurnstile> usage) const;

private:
    Glossel(Metadata metadata, Weights weights);
    static Glossel bundled();
    static Glossel load(const QString& metadataJSON, std::span<const uint8_t> weightBytes);

    Metadata m_metadata;
    Weights m_weights;
    std::vector<bool> m_latinMask;  // latinLabels as a flag per model label
    std::map<Script, std::vector<bool>> m_narrowMasks;  // each narrowing script's codes, likewise
    std::shared_ptr<UsageTurnstile> m_usage;
};
