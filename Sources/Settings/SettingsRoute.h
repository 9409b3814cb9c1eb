#pragma once

#include "SettingsPane.h"

#include <QObject>
#include <QUuid>
#include <optional>

// Asks the main window to show the settings. Every request carries a new
// token, so two requests for the same pane are different values.
class SettingsRoute : public QObject {
    Q_OBJECT
public:
    struct Request {
        SettingsPane pane = SettingsPane::General;
        QUuid token;
        bool operator==(const Request&) const = default;
    };

    explicit SettingsRoute(QObject* parent = nullptr);

    // The one route of the process (GUI thread).
    static SettingsRoute& shared();

    const std::optional<Request>& request() const { return m_request; }
    void open(SettingsPane pane);
    void clear();

signals:
    void requestChanged();

private:
    std::optional<Request> m_request;
};
