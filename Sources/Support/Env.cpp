#include "Env.h"

#include <QProcessEnvironment>

Env Env::process() {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QHash<QString, QString> values;
    for (const QString& key : system.keys()) values.insert(key, system.value(key));
    return Env(std::move(values));
}

std::optional<QString> Env::value(const QString& name) const {
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd() || it->isEmpty()) return std::nullopt;
    return *it;
}
