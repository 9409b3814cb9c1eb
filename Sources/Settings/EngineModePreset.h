#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The option values an engine mode writes for the four stages.
struct EngineModePreset {
    QString dictationASR;
    QString callASR;
    QString analysis;
    QString cleanup;

    // (user-defaults key, value) for each stage, in the stages' order.
    QList<QPair<QString, QString>> byDefaultsKey() const;
    bool operator==(const EngineModePreset&) const = default;
};
