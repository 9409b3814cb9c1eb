#pragma once

#include "CloudProvider.h"
#include "KeyStatus.h"

#include <QWidget>
#include <chrono>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class SettingRow;

// One provider's API key: paste and save it, remove it, and see whether one
// is stored. A stored key is never read back into view. Keyring requests run
// off the interface thread; Save and Remove wait while one of theirs runs.
class KeyField : public QWidget {
    Q_OBJECT
public:
    KeyField(CloudProvider::Value provider, const QString& title, const QString& sub, QWidget* parent = nullptr);

    // How long a check waits for the keyring before calling it locked.
    static constexpr std::chrono::milliseconds kCheckLimit{3000};

    CloudProvider::Value provider() const { return m_provider; }
    KeyStatus status() const { return m_status; }
    QString error() const { return m_error; }
    // Checks the keyring; only the newest check sets the status.
    void refresh();
    void save();
    void remove();

    QLineEdit* entry() const { return m_entry; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* removeButton() const { return m_remove; }
    QLabel* statusLabel() const { return m_statusText; }

    static QString statusLabelText(const KeyStatus& status);

signals:
    void statusChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setStatus(const KeyStatus& status);
    // Runs a keyring write off the interface thread; Save and Remove wait meanwhile.
    void runJob(std::function<void()> work, bool clearEntryOnSuccess);
    void finishJob(const QString& failure, bool clearEntry);
    void refreshControls();

    CloudProvider::Value m_provider;
    KeyStatus m_status = KeyStatus::checking();
    QString m_error;
    quint64 m_checkGeneration = 0;
    bool m_jobRunning = false;
    QLineEdit* m_entry;
    QPushButton* m_save;
    QPushButton* m_remove;
    QLabel* m_mark;
    QLabel* m_statusText;
    QLabel* m_errorText;
};
