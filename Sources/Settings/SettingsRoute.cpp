#include "SettingsRoute.h"

SettingsRoute::SettingsRoute(QObject* parent) : QObject(parent) {}

SettingsRoute& SettingsRoute::shared() {
    static SettingsRoute route;
    return route;
}

void SettingsRoute::open(SettingsPane pane) {
    m_request = Request{pane, QUuid::createUuid()};
    emit requestChanged();
}

void SettingsRoute::clear() {
    if (!m_request) return;
    m_request.reset();
    emit requestChanged();
}

#include "moc_SettingsRoute.cpp"
