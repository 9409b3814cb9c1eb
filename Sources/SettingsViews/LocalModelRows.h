#pragma once

#include "LocalModelsInfo.h"
#include "Settings.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class SettingRow;

// The local model rows of the AI & Privacy pane: the analysis model picker
// with its fit line, whether Ollama answers, how the local engines run, and
// the Claude tool's status.
class LocalModelRows : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QString label;
        QString value;
        bool operator==(const Option&) const = default;
    };
    struct ToolStatus {
        QString sub;
        QString control;
        bool found = false;
        bool operator==(const ToolStatus&) const = default;
    };

    // The picker's options: Automatic, each rung, then a stored name no rung has.
    static QList<Option> modelOptions(const QList<LocalModelsInfo::Rung>& ladder, const QString& automatic,
                                      int physicalGB, const QString& stored);
    static ToolStatus claudeStatus(const std::optional<QString>& binary, const std::optional<QString>& configDir);
    // "running" for any answer to GET /api/version, else "not found".
    static QString ollamaStatus(quint16 port);

    enum class Kind { Local, Claude };
    LocalModelRows(Kind kind, LocalModelsInfo& info, Settings defaults, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }
    QLabel* fitLabel() const { return m_fit; }
    QLabel* ollamaLabel() const { return m_ollama; }
    QLabel* runtimeLabel() const { return m_runtime; }
    QWidget* downloadBlock() const { return m_download; }
    QLabel* downloadLine() const { return m_downloadLine; }
    QProgressBar* downloadBar() const { return m_downloadBar; }
    QLabel* cleanupModelLabel() const { return m_cleanupModel; }
    void refreshFit();

signals:
    void fitChanged();
    void ollamaChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void checkOllama();
    // The local setup row follows the runtime and the download as they change.
    void redrawSetup();

    LocalModelsInfo& m_info;
    Settings m_defaults;
    QComboBox* m_picker = nullptr;
    QLabel* m_fit = nullptr;
    QLabel* m_ollama = nullptr;
    QLabel* m_runtime = nullptr;
    QWidget* m_download = nullptr;
    QLabel* m_downloadTitle = nullptr;
    QLabel* m_downloadLine = nullptr;
    QProgressBar* m_downloadBar = nullptr;
    QLabel* m_cleanupModel = nullptr;
    quint64 m_fitGeneration = 0;
};
