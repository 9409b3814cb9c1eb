#pragma once

#include "CallPipeline.h"

#include <ostream>

// Readable turns in test failures.
inline void PrintTo(const CallPipeline::Turn& turn, std::ostream* out) {
    *out << "{" << turn.start << "-" << turn.end << " " << turn.speaker.toStdString() << ": \""
         << turn.text.toStdString() << "\"}";
}
