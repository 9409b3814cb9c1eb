#include "AdvancedSection.h"

#include "SettingRow.h"
#include "ShadowCompare.h"
#include "SettingsStyle.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

AdvancedSection::AdvancedSection(Settings defaults, QWidget* parent)
    : QWidget(parent), m_defaults(std::move(defaults)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_disclosure = new QToolButton;
    m_disclosure->setText(QStringLiteral("Advanced (API week)"));
    m_disclosure->setFont(SettingsStyle::font(13, QFont::DemiBold));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setAutoRaise(true);
    QPalette p = m_disclosure->palette();
    p.setColor(QPalette::ButtonText, WindowPalette::ink());
    m_disclosure->setPalette(p);
    column->addWidget(m_disclosure, 0, Qt::AlignLeft);

    m_body = new QWidget;
    auto* rows = new QVBoxLayout(m_body);
    rows->setContentsMargins(0, 4, 0, 0);
    rows->setSpacing(0);
    m_shadow = new QCheckBox;
    m_shadow->setAccessibleName(QStringLiteral("Shadow comparison"));
    rows->addWidget(new SettingRow(QStringLiteral("Shadow comparison"),
                                   QStringLiteral("Also run the other engine on every job and keep both results"), m_shadow));
    m_codex = new QCheckBox;
    m_codex->setAccessibleName(QStringLiteral("Codex second opinion"));
    rows->addWidget(new SettingRow(
        QStringLiteral("Codex second opinion"),
        QStringLiteral("When analysis runs on your Claude subscription, also send each transcript to OpenAI through your "
                       "ChatGPT Codex login, and keep its write-up beside the note"),
        m_codex));
    m_body->hide();
    column->addWidget(m_body);

    reread();
    // A plain button: a checkable one would look pressed while open.
    connect(m_disclosure, &QToolButton::clicked, this, [this] {
        const bool open = m_body->isHidden();
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_body->setVisible(open);
    });
    // Stored at once, false as well as true: the key is written, never removed.
    connect(m_shadow, &QCheckBox::toggled, this, [this](bool on) { m_defaults.set(QStringLiteral("shadowCompare"), on); });
    connect(m_codex, &QCheckBox::toggled, this, [this](bool on) { m_defaults.set(QStringLiteral("codexShadow"), on); });
}

void AdvancedSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reread();
}

void AdvancedSection::reread() {
    // What another process stored shows here; reading writes nothing back.
    const QSignalBlocker quietShadow(m_shadow);
    const QSignalBlocker quietCodex(m_codex);
    m_shadow->setChecked(ShadowCompare::isEnabled(m_defaults));
    m_codex->setChecked(ShadowCompare::codexShadowEnabled(m_defaults));
}

#include "moc_AdvancedSection.cpp"
