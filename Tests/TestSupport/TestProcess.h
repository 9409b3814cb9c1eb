#pragma once

#include <QString>

// What every test binary's main does before anything reads the environment:
// a private HOME and XDG folders for the whole process, and the test-run mark.
namespace TestProcess {
void prepare(const QString& home);
}
