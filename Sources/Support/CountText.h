#pragma once

#include <QString>

// A count with its noun, as the owner reads it: "1 call", "3 calls", "0 notes".
namespace CountText {

QString of(qint64 count, const QString& one, const QString& many);

}  // namespace CountText
