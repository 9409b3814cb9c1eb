#pragma once

#include <QString>

// What a pipeline probe or bench hands back: its report as printed, and
// whether it could measure at all. A report about the recording itself (a dead
// channel, a closed gate, nothing heard) is a measurement; one that says the
// file could not be loaded, an engine was unavailable or failed is not, and
// the command-line job then ends with a failure status.
struct ProbeReport {
    QString text;
    bool measured = true;

    static ProbeReport finding(QString text) { return {std::move(text), true}; }
    static ProbeReport failure(QString text) { return {std::move(text), false}; }
    bool operator==(const ProbeReport&) const = default;
};
