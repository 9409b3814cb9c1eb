#include "AppIcon.h"

#include "QuilloryPaths.h"

#include <QDir>
#include <QFileInfo>

namespace AppIcon {

QIcon load() {
    QIcon icon;
    const QString hicolor = QuilloryPaths::resource(QStringLiteral("icons/hicolor"));
    if (!hicolor.isEmpty()) {
        for (const QFileInfo& size : QDir(hicolor).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString png = size.filePath() + QStringLiteral("/apps/") + name + QStringLiteral(".png");
            if (QFileInfo::exists(png)) icon.addFile(png);
        }
    }
    if (icon.isNull()) icon = QIcon::fromTheme(name);
    return icon;
}

}  // namespace AppIcon
