#include "SettingsCard.h"

#include "SettingsStyle.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

void SettingsCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, m_fill);
}

QToolButton* SettingsCard::iconButton(const QString& glyph, const QString& help, const QColor& colour, qreal designPoints) {
    auto* b = new QToolButton;
    b->setText(glyph);
    b->setAutoRaise(true);
    b->setToolTip(help);
    b->setAccessibleName(help);
    b->setFont(SettingsStyle::font(designPoints));
    b->setCursor(Qt::PointingHandCursor);
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::WindowText, colour);
    b->setPalette(p);
    return b;
}

void SettingsCard::clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The button that asked for this may still be on the stack.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}
