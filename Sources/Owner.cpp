#include "Owner.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Owner {

QString fullName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return {};
    const QString gecos = QString::fromUtf8(entry.pw_gecos ? entry.pw_gecos : "");
    return gecos.section(QLatin1Char(','), 0, 0);
}

QString firstName(const QString& full) {
    const QStringList pieces = full.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("Owner") : pieces.first();
}

QString name() { return firstName(fullName()); }

}  // namespace Owner
