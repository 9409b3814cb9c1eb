#pragma once

#include <algorithm>
#include <cstdint>

// Progress of one download run of the store.
struct DownloadProgress {
    int64_t completedBytes = 0;
    int64_t totalBytes = 0;

    double fraction() const {
        if (totalBytes > 0)
            return std::min(1.0, double(completedBytes) / double(totalBytes));
        return completedBytes > 0 ? 1.0 : 0.0;
    }

    bool operator==(const DownloadProgress&) const = default;
};
