#include "SortByKey.h"

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

struct Record {
    int key = 0;
    QString tag;
    bool operator==(const Record&) const = default;
};

QList<Record> records(const std::vector<int>& keys) {
    QList<Record> out;
    for (size_t i = 0; i < keys.size(); ++i) out.append({keys[i], QString::number(i)});
    return out;
}

QList<Record> reference(QList<Record> list) {
    std::stable_sort(list.begin(), list.end(), [](const Record& a, const Record& b) { return a.key > b.key; });
    return list;
}

QList<Record> sorted(QList<Record> list) {
    sortByKeyDescending(list, [](const Record& r) { return r.key; });
    return list;
}

TEST(SortByKeyDescending, HighestFirstEqualKeysKeepTheirOrder) {
    const std::vector<std::vector<int>> cases = {
        {},
        {7},
        {1, 2, 3, 4, 5},             // one long cycle and a fixed middle
        {5, 4, 3, 2, 1},             // already in order
        {2, 1, 2, 1, 2, 1},          // equal keys keep their order
        {3, 1, 2, 6, 4, 5},          // several cycles
        {1, 1, 1, 9, 1, 1},
    };
    for (const auto& keys : cases) {
        SCOPED_TRACE(::testing::PrintToString(keys));
        EXPECT_EQ(sorted(records(keys)), reference(records(keys)));
    }
}

TEST(SortByKeyDescending, AgreesWithAStableSortOnManyShuffles) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<int> keys(size_t(random() % 40));
        for (int& key : keys) key = int(random() % 8);
        SCOPED_TRACE(::testing::PrintToString(keys));
        EXPECT_EQ(sorted(records(keys)), reference(records(keys)));
    }
}

}  // namespace
