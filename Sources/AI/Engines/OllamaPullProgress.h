#pragma once

#include <QString>
#include <optional>

// The state of one model's download, as the progress rows show it.
struct OllamaPullProgress {
    enum class Phase { Failed, Preparing, Downloading, Finishing, Done };
    // How the status line writes sizes: the language model's pulls in units
    // of 1024 labelled "GB" and "MB", as Ollama counts them; a speech model's
    // download in the decimal units the first-run window shows the same file in.
    enum class Units { Binary, Decimal };

    QString model;
    Phase phase = Phase::Preparing;
    QString message;  // Failed only
    quint64 completed = 0;  // of the layer the server reported last
    quint64 total = 0;

    // completed ÷ total, at most 1; nothing before a size is known.
    std::optional<double> fraction() const;
    QString line(Units units = Units::Binary) const;
    bool isFinal() const { return phase == Phase::Done || phase == Phase::Failed; }
    // "%.1f GB" from 1 GiB up, else "%.0f MB" (powers of 1024).
    static QString gb(quint64 bytes);

    bool operator==(const OllamaPullProgress& other) const {
        return model == other.model && phase == other.phase && completed == other.completed && total == other.total &&
               (phase != Phase::Failed || message == other.message);
    }
};
