#include "WindowPalette.h"

#include <QLabel>

namespace WindowPalette {

QPalette lightPalette(const QPalette& base) {
    QPalette p(base);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, Qt::white);
        p.setColor(group, QPalette::Base, Qt::white);
        p.setColor(group, QPalette::AlternateBase, bgSoft());
        p.setColor(group, QPalette::WindowText, ink());
        p.setColor(group, QPalette::Text, ink());
        p.setColor(group, QPalette::ButtonText, ink());
        p.setColor(group, QPalette::Button, bgSoft());
        p.setColor(group, QPalette::PlaceholderText, ink3());
        // Progress bars, sliders and focus frames draw in Highlight: the
        // accent's soft tint would vanish on white (1.1:1).
        p.setColor(group, QPalette::Highlight, accent());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, Qt::white);
        p.setColor(group, QPalette::ToolTipText, ink());
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, bgSoft());
        p.setColor(group, QPalette::Mid, ink3());
        p.setColor(group, QPalette::Dark, ink2());
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, ink2());
    p.setColor(QPalette::Disabled, QPalette::Text, ink2());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, ink2());
    p.setColor(QPalette::Disabled, QPalette::Window, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Button, bgSoft());
    return p;
}

QColor overWhite(const QColor& colour) {
    const qreal a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + (1 - a)), float(colour.greenF() * a + (1 - a)),
                            float(colour.blueF() * a + (1 - a)));
}

void setFill(QLabel* label, const QColor& fill, int radius, const QString& padding) {
    QString sheet = QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px;")
                        .arg(overWhite(fill).name(), label->palette().color(QPalette::WindowText).name())
                        .arg(radius);
    if (!padding.isEmpty()) sheet += QStringLiteral(" padding: ") + padding + QLatin1Char(';');
    label->setStyleSheet(sheet + QStringLiteral(" }"));
}

QLabel* label(const QString& text, qreal pixels, QFont::Weight weight, const QColor& colour, bool wrap) {
    auto* result = new QLabel(text);
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    result->setFont(font);
    QPalette p = result->palette();
    p.setColor(QPalette::WindowText, colour);
    result->setPalette(p);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(wrap);
    return result;
}

}  // namespace WindowPalette
