#include "SettingsStyle.h"

#include <QLabel>

namespace SettingsStyle {

QFont font(qreal designPoints, QFont::Weight weight) {
    QFont result;
    result.setPointSizeF(designPoints * 0.75);
    result.setWeight(weight);
    return result;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    label->setPalette(p);
}

QLabel* text(const QString& content, qreal designPoints, const QColor& colour, QFont::Weight weight, bool wrap) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(designPoints, weight));
    label->setWordWrap(wrap);
    setColour(label, colour);
    return label;
}

QColor hairline() {
    QColor c = WindowPalette::ink2();
    c.setAlphaF(0.15);
    return c;
}

}  // namespace SettingsStyle
