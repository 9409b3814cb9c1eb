#include "PaneHeader.h"

#include "SettingsStyle.h"

#include <QLabel>
#include <QVBoxLayout>

PaneHeader::PaneHeader(const QString& title, const QString& desc, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 14);
    column->setSpacing(4);
    QLabel* heading = SettingsStyle::text(title, 15, WindowPalette::ink(), QFont::Bold);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    QLabel* description = SettingsStyle::text(desc, 12, WindowPalette::ink2(), QFont::Normal, true);
    description->setObjectName(QStringLiteral("paneDescription"));
    column->addWidget(description);
}

#include "moc_PaneHeader.cpp"
