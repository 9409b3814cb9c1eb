#include "SettingsView.h"

#include "AIPane.h"
#include "CallsPane.h"
#include "DictationPane.h"
#include "EventKitCalendarStore.h"
#include "GeneralPane.h"
#include "ProjectsPane.h"
#include "SettingsSidebarRow.h"
#include "SettingsStyle.h"
#include "VaultPane.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The pane list, with its edge line along the trailing side.
class SettingsSidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), SettingsStyle::hairline());
    }
};

}  // namespace

SettingsView::SettingsView(SettingsPane pane, Services services, QWidget* parent)
    : QWidget(parent), m_services(services), m_pane(pane) {
    setAutoFillBackground(true);
    // The settings are white whatever the desktop theme, disabled controls included.
    QPalette light = WindowPalette::lightPalette(palette());
    light.setColor(QPalette::Disabled, QPalette::Button, WindowPalette::bgSoft());
    light.setColor(QPalette::Disabled, QPalette::Light, Qt::white);
    light.setColor(QPalette::Disabled, QPalette::Midlight, WindowPalette::bgSoft());
    light.setColor(QPalette::Disabled, QPalette::Mid, WindowPalette::ink3());
    light.setColor(QPalette::Disabled, QPalette::Dark, WindowPalette::ink2());
    light.setColor(QPalette::Disabled, QPalette::Text, WindowPalette::ink2());
    setPalette(light);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new SettingsSidebar(this);
    m_sidebar = sidebar;
    sidebar->setFixedWidth(kSidebarWidth);
    auto* list = new QVBoxLayout(sidebar);
    list->setContentsMargins(8, 8, 9, 8);
    list->setSpacing(2);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (SettingsPane p : SettingsPanes::all()) {
        auto* button = new SettingsSidebarRow(p, sidebar);
        button->setChecked(p == pane);
        group->addButton(button);
        list->addWidget(button);
        m_rows.append(button);
        connect(button, &QAbstractButton::clicked, this, [this, p] { select(p); });
    }
    list->addStretch(1);
    row->addWidget(sidebar);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // A narrow window scrolls sideways rather than cutting off values.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_scroll->viewport()->setPalette(palette());
    row->addWidget(m_scroll, 1);
    m_content = makePane(pane);
    m_scroll->setWidget(m_content);
}

void SettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitInset();
}

void SettingsView::fitInset() {
    // A narrow window gives the pane's rows the room of the inset, and the
    // pane list keeps only the width its names need. Judged by the view's own
    // width, so the list's width never feeds back into the choice.
    const bool narrow = width() - kSidebarWidth - m_scroll->verticalScrollBar()->sizeHint().width() < kNarrowPane;
    int least = 0;
    for (const QAbstractButton* row : m_rows) least = std::max(least, row->sizeHint().width());
    const QMargins list = m_sidebar->layout()->contentsMargins();
    m_sidebar->setFixedWidth(narrow ? std::min(kSidebarWidth, least + list.left() + list.right()) : kSidebarWidth);
    const int inset = narrow ? 12 : 28;
    if (m_content && m_content->layout()) m_content->layout()->setContentsMargins(inset, 22, inset, 22);
}

QAbstractButton* SettingsView::sidebarRow(SettingsPane pane) const {
    return m_rows.value(int(SettingsPanes::all().indexOf(pane)));
}

void SettingsView::select(SettingsPane pane) {
    m_pane = pane;
    if (QAbstractButton* b = sidebarRow(pane)) b->setChecked(true);
    // The old pane goes with its state; the new one reads its settings afresh.
    QWidget* old = m_scroll->takeWidget();
    if (old) old->deleteLater();
    m_content = makePane(pane);
    m_scroll->setWidget(m_content);
    fitInset();
    m_scroll->verticalScrollBar()->setValue(0);
    emit paneChanged(pane);
}

QWidget* SettingsView::makePane(SettingsPane pane) {
    QWidget* body = nullptr;
    switch (pane) {
    case SettingsPane::AI: body = new AIPane(AIPane::Services{m_services.dictation, m_services.cleanupServer, m_services.localModels, Env::process(),
                                                   Settings::standard(), m_services.configDir}); break;
    case SettingsPane::General: body = new GeneralPane(QCoreApplication::applicationFilePath(), Env::process(), m_services.inTray); break;
    case SettingsPane::Dictation:
        body = new DictationPane({m_services.dictation, DesktopPermissions::system(m_services.capture), Settings::standard(), QString(),
                                  m_services.configDir});
        break;
    case SettingsPane::Calls:
        body = new CallsPane(m_services.capture,
                             m_services.calendar ? *m_services.calendar : EventKitCalendarStore::shared());
        break;
    case SettingsPane::Vault: body = new VaultPane; break;
    case SettingsPane::Projects: body = new ProjectsPane; break;
    }
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("settingsPane"));
    holder->setAutoFillBackground(true);
    holder->setPalette(palette());
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(28, 22, 28, 22);
    column->setSpacing(0);
    column->addWidget(body);
    column->addStretch(1);
    return holder;
}

#include "moc_SettingsView.cpp"
