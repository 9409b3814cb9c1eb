#include "SettingsSidebarRow.h"

#include "SettingsStyle.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

SettingsSidebarRow::SettingsSidebarRow(SettingsPane pane, QWidget* parent) : QAbstractButton(parent), m_pane(pane) {
    setText(SettingsPanes::title(pane));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString SettingsSidebarRow::iconName(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::General: return QStringLiteral("preferences-system");
    case SettingsPane::Dictation: return QStringLiteral("audio-input-microphone");
    case SettingsPane::Calls: return QStringLiteral("call-start");
    case SettingsPane::Projects: return QStringLiteral("folder");
    case SettingsPane::AI: return QStringLiteral("starred");
    case SettingsPane::Vault: return QStringLiteral("package-x-generic");
    }
    return {};
}

QSize SettingsSidebarRow::sizeHint() const {
    const QFontMetrics metrics(SettingsStyle::font(12.5, QFont::DemiBold));
    return {10 + 20 + 8 + metrics.horizontalAdvance(text()) + 10, qMax(20, metrics.height()) + 14};
}

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(background, WindowPalette::accentSoft());
    }
    const QRectF tile(10, (height() - 20) / 2.0, 20, 20);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 5, 5);
    painter.fillPath(tilePath, selected ? WindowPalette::accent() : QColor(0, 0, 0, 18));
    const QIcon icon = QIcon::fromTheme(iconName(m_pane));
    const QColor symbolColour = selected ? QColor(Qt::white) : WindowPalette::ink();
    if (!icon.isNull()) {
        // Themed symbols come in their own colours; tint them to the tile's.
        QPixmap pixmap = icon.pixmap(QSize(13, 13), devicePixelRatioF());
        QPainter tint(&pixmap);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pixmap.rect(), symbolColour);
        tint.end();
        painter.drawPixmap(QRectF(tile.center().x() - 6.5, tile.center().y() - 6.5, 13, 13), pixmap, pixmap.rect());
    } else {
        painter.setPen(symbolColour);
        painter.setFont(SettingsStyle::font(11, QFont::DemiBold));
        painter.drawText(tile, Qt::AlignCenter, text().left(1));
    }
    painter.setPen(selected ? WindowPalette::accent() : WindowPalette::ink());
    painter.setFont(SettingsStyle::font(12.5, selected ? QFont::DemiBold : QFont::Normal));
    painter.drawText(QRectF(tile.right() + 8, 0, width() - tile.right() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

#include "moc_SettingsSidebarRow.cpp"
