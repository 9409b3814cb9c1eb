// The main of test binaries with windows: like the shared main, but with a
// QApplication on a private X server, so widgets, fonts, the clipboard and
// screenshots behave as on a desktop.
#include "PrivateXServer.h"
#include "TestProcess.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillory-test-XXXXXX"));
    TestProcess::prepare(home.path());
    // Test listing runs without a display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    std::unique_ptr<PrivateXServer> display;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        display = std::make_unique<PrivateXServer>();
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    qunsetenv("WAYLAND_DISPLAY");
    // No bus unless a test makes its own (PrivateDBus): with a display and no
    // address, libdbus would start a session bus through dbus-launch.
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    ::testing::InitGoogleMock(&argc, argv);
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        status = RUN_ALL_TESTS();
    }
    return status;
}
