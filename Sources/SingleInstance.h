#pragma once

#include <QDBusConnection>
#include <QObject>

// One principal app per login: it owns "com.quillory.app" on the session bus
// and answers Activate on "/com/quillory/app"; a later principal launch
// calls that and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillory.app")
public:
    static QString serviceName() { return QStringLiteral("com.quillory.app"); }
    static QString objectPath() { return QStringLiteral("/com/quillory/app"); }

    enum class Role { Principal, Secondary, NoBus };

    explicit SingleInstance(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Principal when this process now owns the name; Secondary after asking
    // the owner to activate; NoBus without a session bus (then this process
    // carries on alone).
    Role claim();

public slots:
    Q_SCRIPTABLE void Activate();

signals:
    void activateRequested();

private:
    QDBusConnection m_bus;
    bool m_owner = false;
};
