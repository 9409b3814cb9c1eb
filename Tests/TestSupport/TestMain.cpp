// The main of every test binary: the whole process gets a private HOME and
// XDG folders before anything reads them, and runs as a test run.
#include "TempHome.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillory-test-XXXXXX"));
    TempHome::redirectProcess(home.path());
    qputenv("QUILLORY_TEST_RUN", "1");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
