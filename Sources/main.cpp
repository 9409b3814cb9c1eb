#include "DictationShadowEngines.h"
#include "OneShotDispatch.h"
#include "OneShotJobs.h"
#include "QuilloryApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("FHL_USAGE_DISABLED", "1");  // Quillory never counts usage; set before any thread runs
    ShadowCompare::setDictationEngines(DictationShadowEngines::standard());
    OneShotServices::shared() = OneShotServices::live();
    if (const std::optional<int> status = OneShotDispatch::run(argc, argv)) return *status;
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("quillory"));
    QApplication::setApplicationName(QStringLiteral("com.quillory.app"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    QuilloryApp app;
    return app.run();
}
