#pragma once

#include "CleanupServerControl.h"

// The dictation cleanup server as the settings see it.
class LiveCleanupServer : public CleanupServerControl {
public:
    bool isRunning() const override;
    QString modelPath() const override;
    quint16 port() const override;
    void ensureRunning() override;
};
