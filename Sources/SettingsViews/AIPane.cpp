#include "AIPane.h"

#include "AdvancedSection.h"

#include "ASREngineChoice.h"
#include "CleanupEngineRow.h"
#include "EngineSwitch.h"
#include "KeyField.h"
#include "LocalModelRows.h"
#include "PaneHeader.h"
#include "PersonasEditor.h"
#include "PromptEditor.h"
#include "QuilloryConfig.h"
#include "SettingRow.h"
#include "SettingsPicker.h"
#include "SettingsStyle.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

AIPane::Sections AIPane::sections(EngineMode::Value mode, const Settings& defaults) {
    Sections s;
    s.mode = mode;
    const EngineModePreset values = EngineMode::storedValues(defaults);
    const bool eleven = ASREngineChoice::parse(values.dictationASR) == ASREngineChoice::Scribe ||
                        ASREngineChoice::parse(values.callASR) == ASREngineChoice::Scribe;
    const bool openRouter = values.analysis == QStringLiteral("openrouter") || values.cleanup == QStringLiteral("openrouter");
    switch (mode) {
    case EngineMode::Local: s.localRows = true; break;
    case EngineMode::Byok:
        s.elevenLabsKey = s.openRouterKey = true;
        s.keySubtitlesOfByok = true;
        break;
    case EngineMode::Custom:
        s.localRows = values.analysis == QStringLiteral("ollama");
        s.claudeRow = values.analysis == QStringLiteral("claudeCLI");
        s.elevenLabsKey = eleven;
        s.openRouterKey = openRouter;
        break;
    case EngineMode::Cloud: break;
    }
    return s;
}

AIPane::AIPane(Services services, QWidget* parent) : QWidget(parent), m_services(std::move(services)) {
    m_mode = EngineMode::derive(m_services.env, m_services.defaults);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(
        QStringLiteral("AI & Privacy"),
        QStringLiteral("Local is the default and the only thing a fresh install does: no audio and no transcript "
                       "leaves this computer until you switch a stage yourself.")));

    auto* radios = new QVBoxLayout;
    radios->setSpacing(8);
    radios->setContentsMargins(0, 0, 0, 16);
    m_radioRow = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* radioRow = m_radioRow;
    radioRow->setSpacing(18);
    m_radios = new QButtonGroup(this);
    for (EngineMode::Value mode : EngineMode::all) {
        auto* button = new QRadioButton(EngineMode::radioLabel(mode));
        button->setFont(SettingsStyle::font(13));
        button->setEnabled(EngineMode::isSelectable(mode));
        if (!button->isEnabled()) {
            // Not choosable, but its name must stay readable.
            QPalette p = button->palette();
            p.setColor(QPalette::Disabled, QPalette::WindowText, WindowPalette::ink2());
            p.setColor(QPalette::Disabled, QPalette::ButtonText, WindowPalette::ink2());
            button->setPalette(p);
        }
        button->setToolTip(EngineMode::isSelectable(mode)
                               ? EngineMode::caption(mode)
                               : QStringLiteral("Not available yet. ") + EngineMode::caption(mode) + QStringLiteral("."));
        m_radios->addButton(button, int(mode));
        radioRow->addWidget(button);
    }
    radioRow->addStretch(1);
    radios->addLayout(radioRow);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    for (EngineMode::Value mode : EngineMode::all) {
        QLabel* line = SettingsStyle::text(EngineMode::label(mode) + QStringLiteral(": ") + EngineMode::caption(mode), 11.5,
                                           WindowPalette::ink2(), QFont::Normal, true);
        m_descriptions.append(line);
        lines->addWidget(line);
    }
    radios->addLayout(lines);
    m_pinned = SettingsStyle::text(QStringLiteral("A stage is pinned by an environment variable, so the mode reads Custom. "
                                                  "The pinned rows name their variable below."),
                                   11.5, WindowPalette::ink2(), QFont::Normal, true);
    m_pinned->setVisible(EngineMode::hasOverride(m_services.env));
    radios->addWidget(m_pinned);
    column->addLayout(radios);
    // Toggled, not clicked: assistive tools toggle a radio without clicking it.
    connect(m_radios, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on && !m_showingMode) pick(EngineMode::Value(id));
    });

    m_sectionHolder = new QVBoxLayout;
    m_sectionHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_sectionHolder);
    column->addSpacing(14);
    column->addWidget(new AdvancedSection(m_services.defaults));
    const QString configDir = m_services.configDir.isEmpty() ? QuilloryConfig::dir() : m_services.configDir;
    column->addSpacing(18);
    column->addWidget(new PersonasEditor(ConfigStore(configDir)));
    column->addSpacing(22);
    m_prompt = new PromptEditor(ConfigStore(configDir));
    column->addWidget(m_prompt);
    refresh();
}

void AIPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mode names go one under the other when a narrow window cannot hold them in a line.
    int line = 0;
    for (QAbstractButton* b : m_radios->buttons()) line += b->sizeHint().width() + 18;
    const bool narrow = width() < line;
    if ((m_radioRow->direction() == QBoxLayout::TopToBottom) == narrow) return;
    m_radioRow->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_radioRow->setSpacing(narrow ? 6 : 18);
}

QAbstractButton* AIPane::radio(EngineMode::Value mode) const { return m_radios->button(int(mode)); }
QLabel* AIPane::description(EngineMode::Value mode) const { return m_descriptions.value(int(mode)); }

void AIPane::pick(EngineMode::Value mode) {
    if (!EngineMode::isSelectable(mode)) return;
    EngineMode::apply(mode, m_services.defaults);
    refresh();
}

void AIPane::refresh() {
    m_picks.clear();
    for (const EngineSwitch& s : EngineSwitch::stages()) m_picks.insert(s.defaultsKey, s.selection(m_services.defaults));
    m_mode = EngineMode::derive(m_services.env, m_services.defaults);
    if (QAbstractButton* b = radio(m_mode)) {
        m_showingMode = true;
        b->setChecked(true);
        m_showingMode = false;
    }
    for (EngineMode::Value mode : EngineMode::all)
        SettingsStyle::setColour(description(mode), mode == m_mode ? WindowPalette::ink() : WindowPalette::ink2());
    if (m_section) {
        for (QComboBox* picker : m_section->findChildren<QComboBox*>(QStringLiteral("stagePicker"))) {
            const QString key = picker->property("defaultsKey").toString();
            const QSignalBlocker block(picker);
            picker->setCurrentIndex(picker->findData(m_picks.value(key)));
        }
    }
    rebuildSection();
}

void AIPane::rebuildSection() {
    const Sections wanted = sections(m_mode, m_services.defaults);
    if (m_shown == wanted) return;
    m_shown = wanted;
    if (m_section) {
        // The row that asked for this may still be on the stack.
        m_section->hide();
        m_section->deleteLater();
    }
    m_section = new QWidget(this);
    auto* column = new QVBoxLayout(m_section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto cleanupRow = [this] {
        auto* row = new CleanupEngineRow(m_services.dictation, m_services.cleanupServer, m_services.env,
                                         m_services.defaults);
        connect(row, &CleanupEngineRow::changed, this, &AIPane::refresh);
        return row;
    };
    switch (wanted.mode) {
    case EngineMode::Local:
        column->addWidget(localRows());
        column->addWidget(cleanupRow());
        break;
    case EngineMode::Byok: {
        column->addWidget(new KeyField(CloudProvider::ElevenLabs, QStringLiteral("ElevenLabs key"),
                                       QStringLiteral("Used by Scribe transcription of dictations and calls")));
        column->addWidget(new KeyField(CloudProvider::OpenRouter, QStringLiteral("OpenRouter key"),
                                       QStringLiteral("Used by call analysis")));
        column->addSpacing(6);
        column->addWidget(SettingsStyle::text(QStringLiteral("cleanup stays on this computer: it measured better"), 11.5,
                                              WindowPalette::ink2(), QFont::Normal, true));
        column->addWidget(cleanupRow());
        break;
    }
    case EngineMode::Custom:
        column->addWidget(customSection());
        column->addWidget(cleanupRow());
        if (wanted.localRows) column->addWidget(localRows());
        if (wanted.claudeRow && m_services.localModels)
            column->addWidget(new LocalModelRows(LocalModelRows::Kind::Claude, *m_services.localModels, m_services.defaults));
        if (wanted.elevenLabsKey)
            column->addWidget(new KeyField(CloudProvider::ElevenLabs, QStringLiteral("ElevenLabs key"),
                                           QStringLiteral("Used by Scribe transcription")));
        if (wanted.openRouterKey)
            column->addWidget(new KeyField(CloudProvider::OpenRouter, QStringLiteral("OpenRouter key"),
                                           QStringLiteral("Used by cloud analysis and cloud cleanup")));
        break;
    case EngineMode::Cloud: break;
    }
    m_sectionHolder->addWidget(m_section);
}

QWidget* AIPane::localRows() {
    if (m_services.localModels)
        return new LocalModelRows(LocalModelRows::Kind::Local, *m_services.localModels, m_services.defaults);
    return new QWidget;
}

QWidget* AIPane::customSection() {
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const EngineSwitch& s : EngineSwitch::customPickers()) {
        auto* picker = new SettingsPicker(260);
        picker->setObjectName(QStringLiteral("stagePicker"));
        picker->setProperty("defaultsKey", s.defaultsKey);
        picker->setFont(SettingsStyle::font(12));
        picker->setAccessibleName(s.title);
        for (const EngineSwitch::Option& o : s.options) picker->addItem(o.label, o.value);
        const QString current = m_picks.contains(s.defaultsKey) ? m_picks.value(s.defaultsKey) : s.selection(m_services.defaults);
        picker->setCurrentIndex(picker->findData(current));
        const std::optional<QString> notice = s.overrideNotice(m_services.env);
        picker->setEnabled(!notice);
        const QString key = s.defaultsKey;
        connect(picker, &QComboBox::activated, this, [this, picker, key](int index) {
            m_services.defaults.set(key, picker->itemData(index).toString());
            refresh();
        });
        column->addWidget(new SettingRow(s.title, notice.value_or(s.sub), picker));
    }
    return rows;
}

#include "moc_AIPane.cpp"
