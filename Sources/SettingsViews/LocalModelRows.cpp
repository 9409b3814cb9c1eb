#include "LocalModelRows.h"

#include "DownloadBar.h"
#include "LoopbackHttp.h"
#include "SettingRow.h"
#include "SettingsPicker.h"
#include "SettingsStyle.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QColor localRowsOrange() { return QColor(201, 52, 0); }

QLabel* localRowsValue(const QString& text, const QColor& colour) {
    return SettingsStyle::text(text, 12, colour, QFont::DemiBold);
}

}  // namespace

QList<LocalModelRows::Option> LocalModelRows::modelOptions(const QList<LocalModelsInfo::Rung>& ladder,
                                                           const QString& automatic, int physicalGB,
                                                           const QString& stored) {
    QList<Option> options{{QStringLiteral("Automatic (%1 on this %2 GB computer)").arg(automatic).arg(physicalGB), QString()}};
    bool known = stored.isEmpty();
    for (const LocalModelsInfo::Rung& rung : ladder) {
        QString label = rung.model;
        if (physicalGB < rung.minimumGB) label += QStringLiteral("  (needs %1 GB)").arg(rung.minimumGB);
        options.append({label, rung.model});
        known = known || rung.model == stored;
    }
    if (!known) options.append({stored, stored});
    return options;
}

LocalModelRows::ToolStatus LocalModelRows::claudeStatus(const std::optional<QString>& binary,
                                                        const std::optional<QString>& configDir) {
    if (!binary)
        return {QStringLiteral("Not found. Analysis falls back to OpenRouter, then Ollama."), QStringLiteral("not found"), false};
    return {*binary + QStringLiteral(", account dir ") + configDir.value_or(QStringLiteral("default")),
            QStringLiteral("found"), true};
}

QString LocalModelRows::ollamaStatus(quint16 port) {
    try {
        LoopbackHttp::Request request;
        request.path = "/api/version";
        request.timeout = std::chrono::milliseconds(2000);
        LoopbackHttp::send(port, request);
        return QStringLiteral("running");
    } catch (const LoopbackHttp::Error&) {
        return QStringLiteral("not found");
    }
}

LocalModelRows::LocalModelRows(Kind kind, LocalModelsInfo& info, Settings defaults, QWidget* parent)
    : QWidget(parent), m_info(info), m_defaults(std::move(defaults)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (kind == Kind::Claude) {
        const ToolStatus status = claudeStatus(m_info.claudeBinary(), m_info.claudeConfigDir());
        column->addWidget(new SettingRow(
            QStringLiteral("Claude Code CLI"), status.sub,
            localRowsValue(status.control, status.found ? WindowPalette::accent() : localRowsOrange())));
        return;
    }
    // "computer" is longer than the design's word: the options may need more
    // than 300, and a narrow pane has less.
    m_picker = new SettingsPicker(300, SettingsPicker::Growth::ToContents);
    m_picker->setFont(SettingsStyle::font(12));
    m_picker->setAccessibleName(QStringLiteral("Local model"));
    const QString stored = m_defaults.string(QStringLiteral("ollamaModel")).value_or(QString());
    for (const Option& o : modelOptions(m_info.ladder(), m_info.automaticModel(), m_info.physicalGB(), stored))
        m_picker->addItem(o.label, o.value);
    m_picker->setCurrentIndex(std::max(0, m_picker->findData(stored)));
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        m_defaults.set(QStringLiteral("ollamaModel"), m_picker->itemData(index).toString());
        m_info.ensureModels();
        // The check may have cleared a name that only repeated the automatic pick.
        const QString kept = m_defaults.string(QStringLiteral("ollamaModel")).value_or(QString());
        m_picker->setCurrentIndex(std::max(0, m_picker->findData(kept)));
        refreshFit();
    });
    column->addWidget(new SettingRow(QStringLiteral("Local model"),
                                     QStringLiteral("Automatic picks the strongest model this computer carries"), m_picker));
    m_fit = SettingsStyle::text(QString(), 11, WindowPalette::ink2(), QFont::Normal, true);
    m_fit->hide();
    column->addWidget(m_fit);

    m_ollama = localRowsValue(QStringLiteral("checking"), WindowPalette::ink2());
    column->addWidget(new SettingRow(QStringLiteral("Ollama status"),
                                     QStringLiteral("http://127.0.0.1:%1/").arg(m_info.ollamaPort()), m_ollama));

    m_runtime = localRowsValue(QString(), WindowPalette::ink2());
    // A failure's reason wraps under the control instead of squeezing the
    // row's title and subtitle into a narrow column.
    m_runtime->setWordWrap(true);
    m_runtime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_runtime->setMaximumWidth(260);
    column->addWidget(new SettingRow(QStringLiteral("Local setup"),
                                     QStringLiteral("The AI that runs on this computer, with nothing to install"), m_runtime));

    m_download = new QWidget;
    auto* block = new QVBoxLayout(m_download);
    block->setContentsMargins(0, 8, 0, 8);
    block->setSpacing(4);
    auto* downloadRow = new QHBoxLayout;
    downloadRow->setSpacing(8);
    m_downloadTitle = SettingsStyle::text(QString(), 11.5, WindowPalette::ink(), QFont::Medium);
    downloadRow->addWidget(m_downloadTitle);
    downloadRow->addStretch(1);
    m_downloadLine = SettingsStyle::text(QString(), 11, WindowPalette::ink2());
    downloadRow->addWidget(m_downloadLine);
    block->addLayout(downloadRow);
    m_downloadBar = new DownloadBar;
    m_downloadBar->setFixedHeight(6);
    block->addWidget(m_downloadBar);
    m_download->hide();
    column->addWidget(m_download);

    auto* cleanupLine = new QHBoxLayout;
    cleanupLine->setContentsMargins(0, 0, 0, 8);
    cleanupLine->setSpacing(8);
    cleanupLine->addWidget(SettingsStyle::text(QStringLiteral("Dictation cleanup model"), 11.5, WindowPalette::ink2()), 0,
                           Qt::AlignTop);
    // The state may be a whole phrase: it wraps in a narrow pane instead of
    // widening it.
    m_cleanupModel = SettingsStyle::text(QString(), 11, WindowPalette::ink2(), QFont::Normal, true);
    m_cleanupModel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    cleanupLine->addWidget(m_cleanupModel, 1);
    column->addLayout(cleanupLine);
    redrawSetup();
    connect(&m_info, &LocalModelsInfo::changed, this, &LocalModelRows::redrawSetup);
}

void LocalModelRows::redrawSetup() {
    const LocalModelsInfo::RuntimeTint tint = m_info.runtimeTint();
    m_runtime->setText(m_info.runtimeSummary());
    SettingsStyle::setColour(m_runtime, tint == LocalModelsInfo::RuntimeTint::Good      ? WindowPalette::accent()
                                        : tint == LocalModelsInfo::RuntimeTint::Warning ? localRowsOrange()
                                                                                        : WindowPalette::ink2());
    const std::optional<LocalModelsInfo::Download> download = m_info.download();
    if (download) {
        m_downloadTitle->setText(QStringLiteral("Downloading ") + download->model);
        m_downloadLine->setText(download->line);
        if (download->fraction) {
            m_downloadBar->setRange(0, 1000);
            m_downloadBar->setValue(int(std::min(1.0, *download->fraction) * 1000));
        } else {
            m_downloadBar->setRange(0, 0);  // size not known yet: a busy bar
        }
    }
    m_download->setVisible(download.has_value());
    // A file test, read anew at every redraw.
    m_cleanupModel->setText(m_info.cleanupModelLine());
    SettingsStyle::setColour(m_cleanupModel, m_info.cleanupModelInstalled() ? WindowPalette::accent() : WindowPalette::ink2());
}

void LocalModelRows::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_runtime) redrawSetup();
    if (m_ollama) checkOllama();
}

void LocalModelRows::checkOllama() {
    m_ollama->setText(QStringLiteral("checking"));
    SettingsStyle::setColour(m_ollama, WindowPalette::ink2());
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const QString status = watcher->result();
        watcher->deleteLater();
        m_ollama->setText(status);
        const bool running = status == QStringLiteral("running");
        SettingsStyle::setColour(m_ollama, running ? WindowPalette::accent() : WindowPalette::ink2());
        m_info.ollamaChecked(running);
        emit ollamaChanged();
    });
    const quint16 port = m_info.ollamaPort();
    watcher->setFuture(QtConcurrent::run([port] { return ollamaStatus(port); }));
}

void LocalModelRows::refreshFit() {
    const quint64 generation = ++m_fitGeneration;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        const QString line = watcher->result();
        watcher->deleteLater();
        if (generation != m_fitGeneration) return;
        m_fit->setText(line);
        m_fit->setVisible(!line.isEmpty());
        emit fitChanged();
    });
    LocalModelsInfo* info = &m_info;
    watcher->setFuture(QtConcurrent::run([info] { return info->fitLine(); }));
}

#include "moc_LocalModelRows.cpp"
