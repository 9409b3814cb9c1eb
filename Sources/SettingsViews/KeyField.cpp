#include "KeyField.h"

#include "KeychainKeys.h"
#include "Log.h"
#include "SettingRow.h"
#include "SettingsStyle.h"

#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

KeyField::KeyField(CloudProvider::Value provider, const QString& title, const QString& sub, QWidget* parent)
    : QWidget(parent), m_provider(provider) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* controls = new QWidget;
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_entry = new QLineEdit(controls);
    m_entry->setEchoMode(QLineEdit::Password);
    m_entry->setPlaceholderText(QStringLiteral("paste key"));
    // 180 wide, narrower in a narrow pane.
    m_entry->setMinimumWidth(100);
    m_entry->setMaximumWidth(180);
    m_entry->setFont(SettingsStyle::font(12));
    m_entry->setAccessibleName(title);
    m_save = new QPushButton(QStringLiteral("Save"), controls);
    m_remove = new QPushButton(QStringLiteral("Remove"), controls);
    m_save->setAccessibleName(QStringLiteral("Save ") + title);
    m_remove->setAccessibleName(QStringLiteral("Remove ") + title);
    for (QPushButton* b : {m_save, m_remove}) {
        b->setFont(SettingsStyle::font(11.5));
        b->setAutoDefault(false);
    }
    row->addWidget(m_entry);
    row->addWidget(m_save);
    row->addWidget(m_remove);
    column->addWidget(new SettingRow(title, sub, controls, this));

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    m_mark = SettingsStyle::text(QStringLiteral("\u2713"), 11, WindowPalette::accent(), QFont::Bold);
    m_statusText = SettingsStyle::text(QString(), 11.5, WindowPalette::ink2());
    m_statusText->setAccessibleName(title + QStringLiteral(" status"));
    m_errorText = SettingsStyle::text(QString(), 11.5, WindowPalette::ink2(), QFont::Normal, true);
    statusLine->addWidget(m_mark);
    statusLine->addWidget(m_statusText);
    statusLine->addWidget(m_errorText);
    statusLine->addStretch(1);
    column->addLayout(statusLine);

    // Return does nothing: only the button saves.
    connect(m_entry, &QLineEdit::textChanged, this, &KeyField::refreshControls);
    connect(m_save, &QPushButton::clicked, this, &KeyField::save);
    connect(m_remove, &QPushButton::clicked, this, &KeyField::remove);
    setStatus(KeyStatus::checking());
    refreshControls();
}

QString KeyField::statusLabelText(const KeyStatus& status) {
    // The keyring did not answer in time: on this desktop that is a locked
    // keyring waiting for its password.
    if (status.kind() == KeyStatus::Stale) return QStringLiteral("keyring locked or not answering: unlock it, then save the key again");
    return status.label();
}

void KeyField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void KeyField::setStatus(const KeyStatus& status) {
    m_status = status;
    m_mark->setVisible(status.symbol().has_value());
    m_statusText->setText(statusLabelText(status));
    // The accessible name stays the row's; assistive tools read the status here.
    m_statusText->setAccessibleDescription(m_statusText->text());
    emit statusChanged();
}

void KeyField::refreshControls() {
    m_save->setEnabled(!m_jobRunning && !m_entry->text().trimmed().isEmpty());
    m_remove->setEnabled(!m_jobRunning);
    m_errorText->setText(m_error);
    m_errorText->setVisible(!m_error.isEmpty());
}

void KeyField::refresh() {
    const quint64 generation = ++m_checkGeneration;
    setStatus(KeyStatus::checking());
    auto decided = std::make_shared<bool>(false);
    auto decide = [this, generation, decided](std::optional<int> bytes, bool timedOut) {
        // A check that a newer one has overtaken no longer speaks.
        if (*decided || generation != m_checkGeneration) return;
        *decided = true;
        setStatus(KeyStatus::resolve(bytes, timedOut));
    };
    auto* watcher = new QFutureWatcher<std::optional<int>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, decide] {
        decide(watcher->result(), false);
        watcher->deleteLater();
    });
    const CloudProvider::Value provider = m_provider;
    watcher->setFuture(QtConcurrent::run([provider]() -> std::optional<int> {
        const std::optional<QString> key = KeychainKeys::read(provider);
        if (!key) return std::nullopt;
        return int(key->toUtf8().size());
    }));
    QTimer::singleShot(kCheckLimit, this, [decide] { decide(std::nullopt, true); });
}

void KeyField::save() {
    const QString key = m_entry->text().trimmed();
    if (key.isEmpty()) return;
    const CloudProvider::Value provider = m_provider;
    runJob([key, provider] { KeychainKeys::store(key, provider); }, true);
}

void KeyField::remove() {
    const CloudProvider::Value provider = m_provider;
    runJob([provider] { KeychainKeys::remove(provider); }, false);
}

void KeyField::runJob(std::function<void()> work, bool clearEntryOnSuccess) {
    if (m_jobRunning) return;
    m_jobRunning = true;
    refreshControls();
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, clearEntryOnSuccess] {
        const QString failure = watcher->result();
        watcher->deleteLater();
        finishJob(failure, clearEntryOnSuccess && failure.isEmpty());
    });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)]() -> QString {
        try {
            work();
            return {};
        } catch (const QuilloryError& e) {
            return e.sentence();
        }
    }));
}

void KeyField::finishJob(const QString& failure, bool clearEntry) {
    m_jobRunning = false;
    m_error = failure;
    if (!failure.isEmpty()) Log::line(CloudProvider::rawValue(m_provider) + QStringLiteral(" key: ") + failure);
    if (clearEntry) m_entry->clear();
    refreshControls();
    refresh();
}

#include "moc_KeyField.cpp"
