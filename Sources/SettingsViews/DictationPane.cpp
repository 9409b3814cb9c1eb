#include "DictationPane.h"

#include "CountText.h"
#include "DictationControlling.h"
#include "HotkeyReference.h"
#include "KnownNames.h"
#include "OnboardingWindow.h"
#include "PaneHeader.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"
#include "SettingRow.h"
#include "SettingsStyle.h"
#include "SpeechModelName.h"
#include "SpeechSetup.h"
#include "VocabularyEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include "SettingsPicker.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace {

QComboBox* dictationPanePicker(const QList<DictationPane::Option>& options, const QString& name) {
    // As wide as its longest choice where the pane has room, in the pickers' type.
    auto* picker = new SettingsPicker(260, SettingsPicker::Growth::ToContents);
    picker->setFont(SettingsStyle::font(12));
    picker->setAccessibleName(name);
    for (const DictationPane::Option& option : options) picker->addItem(option.label, option.value);
    return picker;
}

}  // namespace

const QList<DictationPane::Option>& DictationPane::modelOptions() {
    static const QList<Option> options{
        {QStringLiteral("parakeet v3 (default, fastest)"), QStringLiteral("parakeet-tdt-0.6b-v3")},
        {QStringLiteral("Parakeet v2 for English (gated, experimental)"), QStringLiteral("parakeet-tdt-0.6b-v2-gated")},
        {QStringLiteral("base"), QStringLiteral("base")},
        {QStringLiteral("small"), QStringLiteral("small")},
        {QStringLiteral("large-v3 turbo (most accurate)"), QStringLiteral("large-v3-v20240930_626MB")},
    };
    return options;
}

const QList<DictationPane::Option>& DictationPane::micOptions() {
    static const QList<Option> options{
        {QStringLiteral("Automatic (prefer built-in)"), QStringLiteral("auto")},
        {QStringLiteral("Always the system input"), QStringLiteral("system")},
    };
    return options;
}

namespace {
bool dictationPaneParakeet(const QString& tag) { return tag.startsWith(QLatin1String("parakeet-")); }
}  // namespace

QString DictationPane::modelNote(const QString& tag, std::optional<bool> serverHere) {
    QString note;
    if (tag == QStringLiteral("parakeet-tdt-0.6b-v3")) {
        note = QStringLiteral("Runs Parakeet v3 alone, for English, Polish and other languages alike.");
    } else if (tag == QStringLiteral("parakeet-tdt-0.6b-v2-gated")) {
        note = QStringLiteral("Runs Parakeet v3, then re-decodes through the English-only v2 when the text is English. About 110 ms "
                              "extra. Polish and other languages unchanged.");
    } else {
        const auto offered =
            std::find_if(modelOptions().begin(), modelOptions().end(), [&tag](const Option& o) { return o.value == tag; });
        if (offered == modelOptions().end()) return {};
        // The other choices are Whisper models.
        note = QStringLiteral("Runs %1 in the local Whisper server; its model file is downloaded the first time it is needed.")
                   .arg(SpeechModelName::of(tag));
    }
    // Said only where it can run.
    if (serverHere == false)
        note += QLatin1Char(' ') + OnboardingWindow::serverMissingText(dictationPaneParakeet(tag) ? SpeechSetup::Engine::Parakeet
                                                                                                 : SpeechSetup::Engine::Whisper);
    return note;
}

QString DictationPane::namesText(const QString& root) {
    return CountText::of(DictationCleanup::knownNames(root).size(), QStringLiteral("name"), QStringLiteral("names"));
}

DictationPane::DictationPane(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_dictation(m_services.dictation) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(QStringLiteral("Dictation"),
                                     QStringLiteral("Hold the hotkey, speak, release: the text lands at your caret. "
                                                    "Everything runs on this computer.")));

    // The hot key: "Active", the button that arms it, or why this session
    // cannot have it.
    auto* hotkey = new QWidget;
    auto* hotkeyRow = new QHBoxLayout(hotkey);
    hotkeyRow->setContentsMargins(0, 0, 0, 0);
    m_hotkeyState = SettingsStyle::text(QString(), 12, WindowPalette::accent(), QFont::DemiBold);
    m_hotkeyState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_enable = new QPushButton(QStringLiteral("Enable (Accessibility)"));
    connect(m_enable, &QPushButton::clicked, this, [this] {
        if (m_dictation) m_dictation->armHotkey(true);
        redraw();
    });
    hotkeyRow->addWidget(m_hotkeyState);
    hotkeyRow->addWidget(m_enable);
    column->addWidget(new SettingRow(QStringLiteral("Hotkey"), HotkeyReference::summary(), hotkey));

    m_cleanup = new QCheckBox;
    m_cleanup->setAccessibleName(QStringLiteral("AI cleanup"));
    connect(m_cleanup, &QCheckBox::clicked, this, [this](bool on) {
        if (m_dictation) m_dictation->setCleanupEnabled(on);
    });
    column->addWidget(new SettingRow(QStringLiteral("AI cleanup"),
                                     QStringLiteral("Punctuation and filler removal via local AI; never rephrases"), m_cleanup));

    m_model = dictationPanePicker(modelOptions(), QStringLiteral("Model"));
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        m_services.defaults.set(QStringLiteral("dictationModel"), m_model->itemData(index).toString());
    });
    column->addWidget(new SettingRow(QStringLiteral("Model"), QStringLiteral("Larger models are more accurate, slower to load"), m_model));
    m_modelNote = SettingsStyle::text(QString(), 11.5, WindowPalette::ink2(), QFont::Normal, true);
    m_modelNote->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_modelNote);
    // The note speaks of the model the box shows, whatever put it there.
    connect(m_model, &QComboBox::currentIndexChanged, this, &DictationPane::showModelNote);

    m_mic = dictationPanePicker(micOptions(), QStringLiteral("Microphone"));
    connect(m_mic, &QComboBox::activated, this, [this](int index) {
        m_services.defaults.set(QStringLiteral("dictationMicPolicy"), m_mic->itemData(index).toString());
    });
    column->addWidget(new SettingRow(QStringLiteral("Microphone"),
                                     QStringLiteral("Automatic skips a Bluetooth device's mic when that device is also your speaker, so "
                                                    "dictating never stops your music. The HUD names the mic whenever it reroutes."),
                                     m_mic));

    m_names = SettingsStyle::text(QString(), 12, WindowPalette::ink2());
    column->addWidget(new SettingRow(QStringLiteral("Names from your pages"),
                                     QStringLiteral("Every person page name is fed to the AI as a spelling reference"), m_names));

    column->addSpacing(18);
    const QString dir = m_services.configDir.isEmpty() ? QuilloryConfig::dir() : m_services.configDir;
    column->addWidget(new VocabularyEditor(ConfigStore(dir)));

    if (m_dictation) connect(m_dictation, &DictationControlling::changed, this, &DictationPane::redraw);
    // A change of the pane's user defaults from elsewhere; the observer runs
    // on the writing thread.
    QPointer<DictationPane> self(this);
    m_observer = Settings::observe([self](const QString& key) {
        if (key != QStringLiteral("dictationModel") && key != QStringLiteral("dictationMicPolicy")) return;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (self) self->redraw();
        }, Qt::QueuedConnection);
    });
    redraw();
}

DictationPane::~DictationPane() { Settings::stopObserving(m_observer); }

void DictationPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first showing follows the build, which has just read everything.
    if (m_builtUnshown) m_builtUnshown = false;
    else redraw();
}

void DictationPane::redraw() {
    const bool active = m_dictation && m_dictation->hotkeyActive();
    const std::optional<QString> reason = active ? std::nullopt : m_services.permissions.keysReasonInsteadOfButton();
    if (active) {
        m_hotkeyState->setText(QStringLiteral("Active"));
        m_hotkeyState->setFont(SettingsStyle::font(12, QFont::DemiBold));
        SettingsStyle::setColour(m_hotkeyState, WindowPalette::accent());
    } else if (reason) {
        m_hotkeyState->setText(*reason);
        m_hotkeyState->setFont(SettingsStyle::font(12));
        SettingsStyle::setColour(m_hotkeyState, WindowPalette::ink2());
    }
    m_hotkeyState->setVisible(active || reason);
    m_enable->setVisible(!active && !reason);

    m_cleanup->setChecked(m_dictation && m_dictation->cleanupEnabled());
    // A server set up since is looked for again.
    m_askedTag.clear();
    auto select = [](QComboBox* picker, const QString& value) { picker->setCurrentIndex(picker->findData(value)); };
    select(m_model, m_services.defaults.string(QStringLiteral("dictationModel")).value_or(QStringLiteral("parakeet-tdt-0.6b-v3")));
    select(m_mic, m_services.defaults.string(QStringLiteral("dictationMicPolicy")).value_or(QStringLiteral("auto")));
    showModelNote();
    m_names->setText(namesText(m_services.libraryRoot.isEmpty() ? QuilloryPaths::root() : m_services.libraryRoot));
}

void DictationPane::showModelNote() {
    const QString tag = m_model->currentData().toString();
    m_modelNote->setText(modelNote(tag, tag == m_answeredTag ? std::optional<bool>(m_serverHere) : std::nullopt));
    m_modelNote->setVisible(!m_modelNote->text().isEmpty());
    if (tag != m_askedTag) checkServer(tag);
}

void DictationPane::checkServer(const QString& tag) {
    m_askedTag = tag;
    const quint64 asked = ++m_serverChecks;
    std::function<bool(const QString&)> here = m_services.serverHere;
    if (!here) {
        here = [settings = m_services.defaults](const QString& model) {
            const SpeechSetup::Use use =
                dictationPaneParakeet(model) ? SpeechSetup::parakeet(model, settings) : SpeechSetup::whisper(model, settings);
            return use.serverPossible();
        };
    }
    QPointer<DictationPane> self(this);
    QThreadPool::globalInstance()->start([self, here, tag, asked] {
        const bool found = here(tag);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, tag, asked, found] {
            if (!self || asked != self->m_serverChecks) return;
            self->m_answeredTag = tag;
            self->m_serverHere = found;
            if (self->m_model->currentData().toString() == tag) self->showModelNote();
        }, Qt::QueuedConnection);
    });
}

#include "moc_DictationPane.cpp"
