#pragma once

#include <QString>

namespace Owner {

// The full name from the passwd entry (the first field of the gecos), unchanged.
QString fullName();
// The login name of this user (the passwd entry, else USER).
QString loginName();
// The first space-separated piece of the full name; "Owner" when there is none.
QString name();
QString firstName(const QString& fullName);

}  // namespace Owner
