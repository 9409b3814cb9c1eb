#include "Detection.h"

std::optional<QString> Detection::language() const {
    if (candidates.empty())
        return std::nullopt;
    return candidates.front().language;
}

bool Detection::isTooCloseToCall() const {
    return candidates.size() >= 2 && candidates[0].probability - candidates[1].probability < 0.12;
}
