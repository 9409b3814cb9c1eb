#include "SharedTexts.h"

namespace {
template <typename T>
T sharedIn(QSet<T>& held, const T& value) {
    if (value.isEmpty()) return value;
    const auto found = held.constFind(value);
    if (found != held.cend()) return *found;
    held.insert(value);
    return value;
}
}  // namespace

QString SharedTexts::shared(const QString& text) { return sharedIn(m_texts, text); }

QStringList SharedTexts::shared(const QStringList& texts) {
    if (texts.isEmpty()) return texts;
    const auto found = m_lists.constFind(texts);
    if (found != m_lists.cend()) return *found;
    QStringList items;
    items.reserve(texts.size());
    for (const QString& text : texts) items.append(shared(text));
    m_lists.insert(items);
    return items;
}
