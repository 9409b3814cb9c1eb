#include "QuilloryApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("quillory"));
    QApplication::setApplicationName(QStringLiteral("com.quillory.app"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    QuilloryApp app;
    return app.run();
}
