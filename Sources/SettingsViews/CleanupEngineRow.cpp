#include "CleanupEngineRow.h"

#include "CleanupEngine.h"
#include "CleanupServerControl.h"
#include "DictationControlling.h"
#include "EngineSwitch.h"
#include "LoopbackHttp.h"
#include "SettingRow.h"
#include "SettingsPicker.h"
#include "SettingsStyle.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

CleanupEngineRow::CleanupEngineRow(DictationControlling* dictation, CleanupServerControl* server, Env env,
                                   Settings defaults, QWidget* parent)
    : QWidget(parent), m_dictation(dictation), m_server(server), m_env(std::move(env)), m_defaults(std::move(defaults)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_picker = new SettingsPicker(260);
    m_picker->setFont(SettingsStyle::font(12));
    m_picker->setAccessibleName(QStringLiteral("Cleanup engine"));
    for (const EngineSwitch::Option& o : EngineSwitch::cleanup().options) m_picker->addItem(o.label, o.value);
    const std::optional<QString> notice = EngineSwitch::cleanup().overrideNotice(m_env);
    m_picker->setEnabled(!notice);
    column->addWidget(new SettingRow(
        QStringLiteral("Cleanup engine"),
        notice.value_or(QStringLiteral(
            "llama-server runs the fine-tuned 0.6B model on this computer: same quality as the old 3B at a fifth of "
            "the wait. Ollama is the previous stack, kept for comparison; OpenRouter is the cloud rung and needs the "
            "key below.")),
        m_picker, this));

    auto* status = new QWidget;
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    m_dot = new QLabel;
    m_dot->setFixedSize(7, 7);
    m_warmText = SettingsStyle::text(QString(), 12, WindowPalette::ink2());
    statusRow->addWidget(m_dot);
    statusRow->addWidget(m_warmText);
    m_modelRow = new SettingRow(QStringLiteral("Cleanup model"), QString(), status, this);
    column->addWidget(m_modelRow);

    connect(m_picker, &QComboBox::activated, this, [this](int index) { choose(m_picker->itemData(index).toString()); });
    if (m_dictation) connect(m_dictation, &DictationControlling::changed, this, &CleanupEngineRow::showState);
    showState();
}

QString CleanupEngineRow::selection(bool cleanupEnabled, const Settings& defaults) {
    if (!cleanupEnabled) return QStringLiteral("off");
    return EngineSwitch::cleanup().selection(defaults);
}

CleanupEngineRow::Warmth CleanupEngineRow::warmth(std::optional<bool> warm, bool ownChildRunning) {
    QColor faint = WindowPalette::ink2();
    faint.setAlphaF(0.4);
    if (!warm) return {QStringLiteral("Checking..."), faint};
    if (*warm) return {QStringLiteral("Warm"), QColor(52, 199, 89)};
    if (ownChildRunning) return {QStringLiteral("Starting..."), QColor(255, 149, 0)};
    return {QStringLiteral("Not running"), faint};
}

bool CleanupEngineRow::healthy(quint16 port) {
    if (port == 0) return false;
    try {
        LoopbackHttp::Request request;
        request.path = "/health";
        request.timeout = std::chrono::milliseconds(1000);
        return LoopbackHttp::send(port, request).status == 200;
    } catch (const LoopbackHttp::Error&) {
        return false;
    }
}

void CleanupEngineRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_modelRow->isVisibleTo(this)) refresh();
}

void CleanupEngineRow::choose(const QString& value) {
    if (m_syncing) return;
    if (value == QStringLiteral("off")) {
        if (m_dictation) m_dictation->setCleanupEnabled(false);
    } else {
        m_defaults.set(EngineSwitch::cleanup().defaultsKey, value);
        if (m_dictation) m_dictation->setCleanupEnabled(true);
        if (value == QStringLiteral("llama") && m_server) m_server->ensureRunning();
    }
    showState();
    emit changed();
    if (m_modelRow->isVisibleTo(this)) refresh();
}

void CleanupEngineRow::showState() {
    const QString current = selection(m_dictation ? m_dictation->cleanupEnabled() : true, m_defaults);
    m_syncing = true;
    m_picker->setCurrentIndex(m_picker->findData(current));
    m_syncing = false;
    const bool llama = current == QStringLiteral("llama");
    m_modelRow->setVisible(llama);
    m_modelRow->setSub(m_server ? m_server->modelPath() : QString());
    const Warmth w = warmth(m_warm, m_server && m_server->isRunning());
    m_warmText->setText(w.label);
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(w.dot.name(QColor::HexArgb)));
}

void CleanupEngineRow::refresh() {
    const quint64 generation = ++m_healthGeneration;
    const quint16 port = m_server ? m_server->port() : 0;
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        if (generation == m_healthGeneration) {
            m_warm = watcher->result();
            showState();
            emit warmChanged();
        }
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([port] { return healthy(port); }));
}

#include "moc_CleanupEngineRow.cpp"
