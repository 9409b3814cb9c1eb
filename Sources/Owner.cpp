#include "Owner.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Owner {

namespace {

// One field of this user's passwd entry; empty when there is none.
QString ownerPasswdField(char* passwd::*field) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result) return {};
    return QString::fromUtf8(entry.*field ? entry.*field : "");
}

}  // namespace

QString fullName() { return ownerPasswdField(&passwd::pw_gecos).section(QLatin1Char(','), 0, 0); }

QString loginName() {
    const QString name = ownerPasswdField(&passwd::pw_name);
    return name.isEmpty() ? qEnvironmentVariable("USER") : name;
}

QString firstName(const QString& full) {
    const QStringList pieces = full.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("Owner") : pieces.first();
}

QString name() { return firstName(fullName()); }

}  // namespace Owner
