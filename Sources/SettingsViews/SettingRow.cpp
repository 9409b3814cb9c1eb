#include "SettingRow.h"

#include "SettingsStyle.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

SettingRow::SettingRow(const QString& title, const QString& sub, QWidget* control, QWidget* parent)
    : QWidget(parent), m_control(control) {
    m_row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    auto* row = m_row;
    row->setContentsMargins(0, 11, 0, 11);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_titleText = title;
    m_title = SettingsStyle::text(breakablePath(title), 13, WindowPalette::ink(), QFont::DemiBold, true);
    m_title->setObjectName(QStringLiteral("rowTitle"));
    m_sub = SettingsStyle::text(QString(), 11.5, WindowPalette::ink2(), QFont::Normal, true);
    m_sub->setObjectName(QStringLiteral("rowSub"));
    column->addWidget(m_title);
    column->addWidget(m_sub);
    row->addLayout(column, 1);
    if (m_control) {
        row->addWidget(m_control, 0, Qt::AlignVCenter);
        m_control->setAccessibleDescription(title);
    }
    setSub(sub);
}

QString SettingRow::breakablePath(const QString& text) {
    // A long text wraps in a narrow pane; a path (a calendar folder, a model
    // file) may break after any of its slashes.
    QString shown = text;
    shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
    return shown;
}

QString SettingRow::title() const { return m_titleText; }
QString SettingRow::sub() const { return m_subText; }

void SettingRow::setSub(const QString& sub) {
    m_subText = sub;
    m_sub->setText(breakablePath(sub));
    m_sub->setVisible(!sub.isEmpty());
}

bool SettingRow::stacked() const { return m_row->direction() == QBoxLayout::TopToBottom; }

void SettingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_control) return;
    // Side by side only while the text keeps a readable column; a narrow
    // pane puts the control under the text instead of squeezing both.
    const bool narrow = width() < kTextColumn + m_row->spacing() + m_control->sizeHint().width();
    if (narrow == stacked()) return;
    m_row->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Under the text, a control keeps its own width at the leading edge; a
    // text that wraps spans the row, since a layout measures its lines at the
    // row's width, and reads from the leading edge too.
    const bool wraps = m_control->hasHeightForWidth();
    m_row->setAlignment(m_control, narrow ? (wraps ? Qt::Alignment() : Qt::AlignLeft) : Qt::AlignVCenter);
    if (auto* value = qobject_cast<QLabel*>(m_control)) {
        if (!m_valueAlignment) m_valueAlignment = value->alignment();
        value->setAlignment(narrow ? (*m_valueAlignment & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft : *m_valueAlignment);
    }
}

void SettingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), SettingsStyle::hairline());
}

#include "moc_SettingRow.cpp"
