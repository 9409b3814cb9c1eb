#include "SettingsPlaceholder.h"

#include "WindowPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

SettingsPlaceholder::SettingsPlaceholder(SettingsPane pane, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    m_panes = new QListWidget(this);
    m_panes->setFixedWidth(150);
    m_panes->setFrameShape(QFrame::NoFrame);
    for (SettingsPane p : SettingsPanes::all()) m_panes->addItem(SettingsPanes::title(p));
    m_panes->setCurrentRow(int(SettingsPanes::all().indexOf(pane)));
    row->addWidget(m_panes);
    auto* column = new QVBoxLayout;
    auto* title = new QLabel(this);
    QFont font;
    font.setPixelSize(18);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    auto* note = new QLabel(QStringLiteral("These settings are not available yet."), this);
    QPalette p = note->palette();
    p.setColor(QPalette::WindowText, WindowPalette::ink2());
    note->setPalette(p);
    column->addWidget(title);
    column->addWidget(note);
    column->addStretch(1);
    row->addLayout(column, 1);
    auto showTitle = [this, title] {
        const int at = m_panes->currentRow();
        title->setText(at >= 0 ? SettingsPanes::title(SettingsPanes::all().at(at)) : QString());
    };
    connect(m_panes, &QListWidget::currentRowChanged, this, showTitle);
    showTitle();
}

SettingsPane SettingsPlaceholder::pane() const {
    const int at = m_panes->currentRow();
    return at >= 0 ? SettingsPanes::all().at(at) : SettingsPane::General;
}
