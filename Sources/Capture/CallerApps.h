#pragma once

#include "MicUser.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Names the application behind a microphone user, ranks it (a call
// application, a browser, or unknown) and builds a recording's label.
// Pure tables; safe on any thread.
namespace CallerApps {

struct KnownRow {
    QString prefix;  // an application id that begins with this belongs to `name`
    QString name;
};
struct WebAppRow {
    QString idFragment;  // an application id that contains this anywhere
    QString name;
};
struct ExecutableRow {
    QString executable;  // the executable's file name, exactly
    QString name;
};

// The id prefixes, first match wins: the desktop ids of the other platform
// first, then the Flatpak ids of the same applications.
const std::vector<KnownRow>& known();
const std::vector<WebAppRow>& pwaApps();
// Executable names of the same applications, for processes without an id.
const std::vector<ExecutableRow>& executables();
const QSet<QString>& browsers();

std::optional<QString> name(const MicUser& user);
// 0 unknown, 1 browser, 2 any other named application.
int rank(const MicUser& user);
// The first user of the highest rank; none for an empty list.
std::optional<MicUser> best(const std::vector<MicUser>& users);
// "Call " and the application's name (or what is known of the process).
QString label(const MicUser& user);
int rank(const QString& label);

}  // namespace CallerApps
