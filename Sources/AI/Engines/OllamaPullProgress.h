#pragma once

#include <QString>
#include <optional>

// The state of one model's download, as the progress rows show it.
struct OllamaPullProgress {
    enum class Phase { Failed, Preparing, Downloading, Finishing, Done };

    QString model;
    Phase phase = Phase::Preparing;
    QString message;  // Failed only
    quint64 completed = 0;  // of the layer the server reported last
    quint64 total = 0;

    // completed ÷ total, at most 1; nothing before a size is known.
    std::optional<double> fraction() const;
    QString line() const;
    bool isFinal() const { return phase == Phase::Done || phase == Phase::Failed; }

    bool operator==(const OllamaPullProgress& other) const {
        return model == other.model && phase == other.phase && completed == other.completed && total == other.total &&
               (phase != Phase::Failed || message == other.message);
    }
};
