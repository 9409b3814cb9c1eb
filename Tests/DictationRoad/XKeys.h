#pragma once

#include <QString>

#include <functional>
#include <memory>

// Keys typed on the test's X server through XTest, as a person would type
// them, from a connection of the test's own.
class XKeys {
public:
    XKeys();
    ~XKeys();
    // "ctrl", "alt", "shift", "super", "space", "grave", "v", "d", "a", "fn"
    // (fn is mapped to a spare key code first).
    void down(const QString& key);
    void up(const QString& key);
    void tap(const QString& key);
    // Keys that are down stay down: past the server's auto-repeat delay
    // (660 ms) it repeats them.
    void hold(int ms);

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

// Runs the event loop until `done` or the time-out; true when done.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);
void spinFor(int ms);
