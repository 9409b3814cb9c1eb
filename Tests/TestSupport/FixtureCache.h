#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the tools that make test fixtures (ffmpeg, sox, espeak-ng, festival)
// gave, kept in a folder for the rest of a test run so that the same fixture
// is made once, whichever test process or flavour asks first. The folder is
// named by QUILLORY_FIXTURE_CACHE (scripts/test.sh sets one per run); unset,
// nothing is kept. An entry is a folder named by its key holding the outputs
// ("out0", "out1", ...) and the standard output ("stdout"); it is filled under
// a temporary name and renamed into place, so a reader sees all of it or none.
namespace FixtureCache {

inline constexpr char kVariable[] = "QUILLORY_FIXTURE_CACHE";

// The folder from the environment; empty: no cache.
QString folder();

// A run's key: the program, the arguments and the standard input, where every
// output path is a placeholder that keeps only the extension (the container
// follows it), and every argument naming an existing file by absolute path
// (after an optional "file:") stands for the file's contents.
QString key(const QString& program, const QStringList& arguments, const QStringList& outputs,
            const QByteArray& input);

// Copies a kept entry's outputs into place and returns its standard output;
// nothing when there is no entry or an output cannot be placed.
std::optional<QByteArray> restore(const QString& folder, const QString& key, const QStringList& outputs);

// Keeps the outputs (which must all exist) and the standard output under `key`;
// when another process kept the key first, its entry stays.
void store(const QString& folder, const QString& key, const QStringList& outputs, const QByteArray& standardOutput);

}  // namespace FixtureCache
