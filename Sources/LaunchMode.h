#pragma once

#include <QStringList>

// What kind of process this is: a test run, a one-shot command-line job, a
// deep link into the interface, or the principal app. Arguments are compared
// whole and case-sensitively; operands count too.
namespace LaunchMode {

const QStringList& deepLinkFlags();
const QStringList& oneShotFlags();

// QUILLORY_TEST_RUN in the environment, even empty.
bool isTestRun();
bool isDeepLink(const QStringList& arguments);
bool isOneShot(const QStringList& arguments);
bool isSecondary(const QStringList& arguments);
bool isPrincipalApp();
bool isPrincipalApp(const QStringList& arguments, bool testRun);

}  // namespace LaunchMode
