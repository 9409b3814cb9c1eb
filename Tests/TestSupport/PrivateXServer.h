#pragma once

#include "ServiceProcess.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// A private X server (Xvfb) for one test or a whole test binary. While the
// object lives DISPLAY names it (for the code under test and its children);
// the previous value comes back, and the server is stopped, when it goes.
// It listens on no TCP port, has a 24-bit screen and no GLX, and ends when
// its last client disconnects (so a test that dies leaves none behind).
class PrivateXServer {
public:
    // Throws ServiceProcess::Error when Xvfb cannot start.
    explicit PrivateXServer(int width = 1280, int height = 1024);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const QString& display() const { return m_display; }

private:
    std::unique_ptr<ServiceProcess> m_server;
    QString m_display;
    std::optional<QByteArray> m_previousDisplay;
};
