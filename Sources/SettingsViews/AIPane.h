#pragma once

#include "EngineMode.h"
#include "Env.h"
#include "Settings.h"

#include <QHash>
#include <QWidget>

class CleanupServerControl;
class DictationControlling;
class LocalModelsInfo;
class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QLabel;
class PromptEditor;
class QVBoxLayout;

// Where each stage's data goes: the engine mode radios, then the rows the
// mode needs (local status, key fields or per-stage pickers). The mode is
// never stored; it is derived from the stage values each time.
class AIPane : public QWidget {
    Q_OBJECT
public:
    struct Services {
        DictationControlling* dictation = nullptr;
        CleanupServerControl* cleanupServer = nullptr;
        LocalModelsInfo* localModels = nullptr;
        Env env = Env::process();
        Settings defaults = Settings::standard();
        QString configDir{};  // the dictation configuration; empty: the owner's
    };

    // What the section under the radios holds, as far as it decides which rows exist.
    struct Sections {
        EngineMode::Value mode = EngineMode::Local;
        bool localRows = false;      // local model and server status rows
        bool claudeRow = false;      // the command-line tool's status row
        bool elevenLabsKey = false;
        bool openRouterKey = false;
        bool keySubtitlesOfByok = false;
        bool operator==(const Sections&) const = default;
    };
    static Sections sections(EngineMode::Value mode, const Settings& defaults);

    explicit AIPane(Services services, QWidget* parent = nullptr);

    EngineMode::Value mode() const { return m_mode; }
    const QHash<QString, QString>& picks() const { return m_picks; }
    void pick(EngineMode::Value mode);
    void refresh();

    QAbstractButton* radio(EngineMode::Value mode) const;
    QLabel* description(EngineMode::Value mode) const;
    QLabel* pinnedNotice() const { return m_pinned; }
    QWidget* section() const { return m_section; }
    PromptEditor* promptEditor() const { return m_prompt; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildSection();
    QWidget* localRows();
    QWidget* customSection();

    Services m_services;
    EngineMode::Value m_mode;
    bool m_showingMode = false;  // the radios follow the derived mode, not the owner
    QHash<QString, QString> m_picks;
    QButtonGroup* m_radios;
    QBoxLayout* m_radioRow;
    QList<QLabel*> m_descriptions;
    QLabel* m_pinned;
    QVBoxLayout* m_sectionHolder;
    QWidget* m_section = nullptr;
    std::optional<Sections> m_shown;
    PromptEditor* m_prompt = nullptr;
};
