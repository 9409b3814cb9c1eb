#include "ByteSize.h"

#include <array>
#include <cmath>

namespace ByteSize {

QString text(qint64 bytes) {
    if (bytes < 1000) return QString::number(std::max<qint64>(0, bytes)) + QStringLiteral(" bytes");
    static const std::array<const char*, 5> units{"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000.0;
    std::size_t unit = 0;
    // The unit whose figure, as shown, stays below 1000: 999,960 bytes read
    // "1.0 MB", not "1000 kB".
    while (unit + 1 < units.size() && std::round(value) >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = std::round(value * 10.0) / 10.0 < 100.0 ? 1 : 0;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace ByteSize
