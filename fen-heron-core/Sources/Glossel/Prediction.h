#pragma once

#include <QString>

// One candidate language and its probability among the competing labels.
struct Prediction {
    QString language;
    double probability = 0;
    friend bool operator==(const Prediction&, const Prediction&) = default;
};
