#include "SettingsPicker.h"

#include <QWheelEvent>

SettingsPicker::SettingsPicker(int width, Growth growth, int least, QWidget* parent)
    : QComboBox(parent), m_width(width), m_growth(growth), m_least(std::min(least, width)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A wheel turn over the picker must not give it the focus it then acts on.
    setFocusPolicy(Qt::StrongFocus);
    if (growth == Growth::ToContents)
        setSizeAdjustPolicy(QComboBox::AdjustToContents);
    else
        setMaximumWidth(width);
}

QSize SettingsPicker::sizeHint() const {
    const QSize base = QComboBox::sizeHint();
    return {m_growth == Growth::ToContents ? std::max(m_width, base.width()) : m_width, base.height()};
}

QSize SettingsPicker::minimumSizeHint() const { return {m_least, QComboBox::minimumSizeHint().height()}; }

void SettingsPicker::wheelEvent(QWheelEvent* event) {
    // Unfocused, the wheel belongs to the pane that scrolls under it.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}
