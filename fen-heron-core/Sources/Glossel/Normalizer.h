#pragma once

#include <QString>
#include <QStringList>

// Brings a text into the shape the model was trained on: composed, without
// addresses, mentions, digits, symbols and format characters, lower-cased as
// the training pipeline did (full mappings, final sigma), single spaces, at
// most 512 scalars. Pure and thread-safe.
namespace Normalizer {

inline constexpr qsizetype maxCharacters = 512;

QString normalize(const QString& text);

// The pieces between U+0020 characters, empty pieces kept; none for "".
QStringList tokens(const QString& text);

namespace detail {
// The step-by-step form; normalize() takes a shortcut for plain Latin text
// that must give the same result.
QString normalizeGeneral(const QString& text);
}  // namespace detail

}  // namespace Normalizer
