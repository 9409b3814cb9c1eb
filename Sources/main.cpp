#include "AppIcon.h"
#include "DictationShadowEngines.h"
#include "Log.h"
#include "OneShotDispatch.h"
#include "OneShotJobs.h"
#include "QuilloryApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Before anything of Qt's can speak, the one-shot jobs included.
    Log::receiveQtMessages();
    qputenv("FHL_USAGE_DISABLED", "1");  // Quillory never counts usage; set before any thread runs
    ShadowCompare::setDictationEngines(DictationShadowEngines::standard());
    OneShotServices::shared() = OneShotServices::live();
    if (const std::optional<int> status = OneShotDispatch::run(argc, argv)) return *status;
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("quillory"));
    QApplication::setApplicationName(QStringLiteral("com.quillory.app"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    // The desktop entry of the same name gives the windows their taskbar
    // entry under Wayland; the icon does under X11.
    QApplication::setDesktopFileName(AppIcon::name);
    const QIcon icon = AppIcon::load();
    if (icon.isNull())
        Log::line(QStringLiteral("the application icon is missing: no share/icons/hicolor beside the program"));
    else
        QApplication::setWindowIcon(icon);
    QuilloryApp app;
    return app.run();
}
