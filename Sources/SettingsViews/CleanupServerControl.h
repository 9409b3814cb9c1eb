#pragma once

#include <QString>

// The local cleanup server as the settings see it: whether this application
// runs it as its own child, the model it runs, the loopback port it answers
// on, and a way to start or adopt it in the background.
class CleanupServerControl {
public:
    virtual ~CleanupServerControl() = default;
    virtual bool isRunning() const = 0;
    virtual QString modelPath() const = 0;
    virtual quint16 port() const = 0;
    virtual void ensureRunning() = 0;
};
