#pragma once

#include <QString>

// What every test binary's main does before anything reads the environment:
// a private HOME and XDG folders for the whole process, the test-run mark,
// and a model hub that is never the public one.
namespace TestProcess {
void prepare(const QString& home);
}
