#pragma once

#include <QHash>
#include <QString>
#include <optional>

// A snapshot of environment variables, passed to code that decides by them so
// tests can hand in their own.
class Env {
public:
    Env() = default;
    explicit Env(QHash<QString, QString> values) : m_values(std::move(values)) {}

    // The environment of this process, read now.
    static Env process();

    // The value when the variable is set and not empty; an empty value counts as absent.
    std::optional<QString> value(const QString& name) const;
    // Whether the variable is set at all, even to an empty value.
    bool contains(const QString& name) const { return m_values.contains(name); }
    QString raw(const QString& name) const { return m_values.value(name); }
    void set(const QString& name, const QString& value) { m_values.insert(name, value); }

private:
    QHash<QString, QString> m_values;
};
