#pragma once

#include "Prediction.h"
#include "Reliability.h"
#include "Route.h"

#include <QString>

#include <optional>
#include <vector>

// The answer of one detection.
struct Detection {
    QString normalized;
    std::vector<Prediction> candidates;  // best first
    Reliability reliability = Reliability::empty;
    Route route;

    std::optional<QString> language() const;
    // Two or more candidates whose first two probabilities are under 0.12 apart.
    bool isTooCloseToCall() const;
};
