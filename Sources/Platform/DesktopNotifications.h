#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The desktop's notification service (org.freedesktop.Notifications) on a
// bus handed in. Each notification has a key of ours; the server's id is kept
// beside it, so posting a key again replaces its notification, withdrawing it
// closes it, and an action pressed on it comes back under the key with the
// stamp it was posted with. Actions of notifications that are not ours (or no
// longer ours) are ignored. Permission counts as granted when the service
// answers. Bodies are escaped when the service reads markup: their text comes
// from outside (application names, labels).
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString key;
        QString title;
        QString body;
        QStringList actions;  // identifier, label, identifier, label ...
        bool sound = true;
        QString stamp;        // handed back with an action
    };

    static inline const char* const service = "org.freedesktop.Notifications";
    static inline const char* const path = "/org/freedesktop/Notifications";

    explicit DesktopNotifications(QDBusConnection bus, QString applicationName = QStringLiteral("Quillory"),
                                  QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Asynchronous; emits posted() when the service answered (or did not).
    void post(const Request& request);
    void withdraw(const QString& key);
    std::optional<uint> serverId(const QString& key) const;

    // "&", "<" and ">" as entities.
    static QString escapeMarkup(const QString& text);

signals:
    void posted(const QString& key, bool granted);
    void actionInvoked(const QString& key, const QString& action, const QString& stamp);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    struct Delivered {
        uint id = 0;
        QString stamp;
    };
    std::optional<QString> keyFor(uint id) const;

    QDBusConnection m_bus;
    QString m_applicationName;
    std::optional<bool> m_markup;  // unknown until the service lists its capabilities
    QHash<QString, Delivered> m_delivered;
    QHash<QString, int> m_inFlight;        // posts per key whose answer has not come
    QSet<QString> m_withdrawnInFlight;     // keys withdrawn while a post was under way
};
