#pragma once

#include <QList>
#include <algorithm>
#include <numeric>
#include <vector>

// A stable sort, highest key first, that moves each element once: the
// library's records are large, and sorting them in place moves each one
// many times.
template <typename T, typename KeyOf>
void sortByKeyDescending(QList<T>& list, KeyOf keyOf) {
    using Key = decltype(keyOf(list.front()));
    std::vector<std::pair<Key, qsizetype>> order;
    order.reserve(static_cast<size_t>(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) order.emplace_back(keyOf(list[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<T> sorted;
    sorted.reserve(list.size());
    for (const auto& entry : order) sorted.append(std::move(list[entry.second]));
    list = std::move(sorted);
}
