#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>

// The desktop's light or dark preference as the settings portal publishes it
// (org.freedesktop.appearance color-scheme), read without waiting and
// followed as it changes. Panels follow it, so the tray's glyph does too.
class DesktopColorScheme : public QObject {
    Q_OBJECT
public:
    // Unknown: no portal answered (yet).
    enum class Scheme { Unknown, NoPreference, Dark, Light };
    Q_ENUM(Scheme)

    static inline const char* const service = "org.freedesktop.portal.Desktop";
    static inline const char* const path = "/org/freedesktop/portal/desktop";
    static inline const char* const interface = "org.freedesktop.portal.Settings";

    explicit DesktopColorScheme(QDBusConnection bus, QObject* parent = nullptr);

    Scheme scheme() const { return m_scheme; }

    // The portal's value (1 dark, 2 light, 0 none), however deeply it is
    // wrapped in variants; anything else is Unknown.
    static Scheme fromPortalValue(const QVariant& value);

signals:
    void changed(DesktopColorScheme::Scheme scheme);

private slots:
    // The portal's SettingChanged(group, key, value).
    void onSettingChanged(const QDBusMessage& message);

private:
    void set(Scheme scheme);

    QDBusConnection m_bus;
    Scheme m_scheme = Scheme::Unknown;
};
