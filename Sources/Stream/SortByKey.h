#pragma once

#include <QList>
#include <algorithm>
#include <vector>

// A stable sort, highest key first, that moves each element about once: the
// library's records are large, and sorting them in place moves each one many
// times. The order is applied cycle by cycle inside the list, so no second
// list of records is ever allocated.
template <typename T, typename KeyOf>
void sortByKeyDescending(QList<T>& list, KeyOf keyOf) {
    using Key = decltype(keyOf(list.front()));
    const qsizetype count = list.size();
    std::vector<std::pair<Key, qsizetype>> order;
    order.reserve(static_cast<size_t>(count));
    T* items = list.data();
    for (qsizetype i = 0; i < count; ++i) order.emplace_back(keyOf(items[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Place `at` takes the record from order[at]; a place done points at itself.
    for (qsizetype start = 0; start < count; ++start) {
        if (order[size_t(start)].second == start) continue;
        T held = std::move(items[start]);
        qsizetype at = start;
        for (;;) {
            const qsizetype from = order[size_t(at)].second;
            order[size_t(at)].second = at;
            if (from == start) {
                items[at] = std::move(held);
                break;
            }
            items[at] = std::move(items[from]);
            at = from;
        }
    }
}
