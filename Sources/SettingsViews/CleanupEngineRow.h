#pragma once

#include "Env.h"
#include "Settings.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

class CleanupServerControl;
class DictationControlling;
class QComboBox;
class QLabel;
class SettingRow;

// Chooses the engine that cleans dictations, or none, and while the local
// server is chosen shows its model and whether it answers.
class CleanupEngineRow : public QWidget {
    Q_OBJECT
public:
    struct Warmth {
        QString label;
        QColor dot;
        bool operator==(const Warmth&) const = default;
    };

    CleanupEngineRow(DictationControlling* dictation, CleanupServerControl* server, Env env, Settings defaults,
                     QWidget* parent = nullptr);

    // "off" when cleanup is disabled, else the stored engine.
    static QString selection(bool cleanupEnabled, const Settings& defaults);
    // The status of the cleanup model row for the last health answer.
    static Warmth warmth(std::optional<bool> warm, bool ownChildRunning);
    // True only for a 200 answer to GET /health on the loopback port.
    static bool healthy(quint16 port);

    QComboBox* picker() const { return m_picker; }
    SettingRow* modelRow() const { return m_modelRow; }
    std::optional<bool> warm() const { return m_warm; }
    // Asks the server's health, off the interface thread.
    void refresh();

signals:
    void changed();
    void warmChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose(const QString& value);
    void showState();

    QPointer<DictationControlling> m_dictation;
    CleanupServerControl* m_server;
    Env m_env;
    Settings m_defaults;
    std::optional<bool> m_warm;
    quint64 m_healthGeneration = 0;
    QComboBox* m_picker;
    SettingRow* m_modelRow;
    QLabel* m_dot;
    QLabel* m_warmText;
    bool m_syncing = false;
};
