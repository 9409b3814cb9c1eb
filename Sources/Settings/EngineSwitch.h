#pragma once

#include "Env.h"
#include "Settings.h"

#include <QList>
#include <QString>
#include <optional>

// The model behind one stage's engine picker in the settings: its texts, the
// user-defaults key it writes, the environment variable that can pin it, the
// value shown when nothing valid is stored, and its options. The stages read
// the same keys through their own choices (ASREngineChoice,
// AnalysisEngineChoice, CleanupEngine).
struct EngineSwitch {
    struct Option {
        QString value;  // stored in the user defaults; also the option's id
        QString label;
        const QString& id() const { return value; }
    };

    QString title;
    QString sub;
    QString defaultsKey;  // also the switch's id
    QString envKey;
    QString fallback;
    QList<Option> options;

    const QString& id() const { return defaultsKey; }

    // The variable's value when it is set and not empty, recognised or not.
    std::optional<QString> override(const Env& env) const;
    // "set by " + variable + "=" + value + " in the environment".
    std::optional<QString> overrideNotice(const Env& env) const;
    // The stored value when it is one of the options exactly, else the fallback.
    QString selection(const Settings& defaults) const;

    static const EngineSwitch& dictationASR();
    static const EngineSwitch& callASR();
    static const EngineSwitch& analysis();
    static const EngineSwitch& cleanup();
    // All four, in the settings' order.
    static const QList<EngineSwitch>& stages();
    // The first three; the cleanup engine has a row of its own.
    static const QList<EngineSwitch>& customPickers();
};
