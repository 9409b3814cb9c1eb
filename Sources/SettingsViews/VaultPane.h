#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class SettingRow;

// Where the notes library and the recordings live. A folder is taken only
// after a write probe; nothing already filed is moved.
class VaultPane : public QWidget {
    Q_OBJECT
public:
    // The modal dialogs and the desktop's opener; tests hand in their own.
    struct Desktop {
        // The chosen folder, empty when cancelled.
        std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;
        std::function<void(QWidget* parent, const QString& text, const QString& informative)> alert;
        std::function<bool(const QUrl&)> open;
        static Desktop system();
    };

    explicit VaultPane(Desktop desktop = Desktop::system(), QWidget* parent = nullptr);

    SettingRow* folderRow() const { return m_folderRow; }
    SettingRow* recordingsRow() const { return m_recordingsRow; }
    SettingRow* openRow() const { return m_openRow; }

    // The "Change" buttons and "Open".
    void changeNotesFolder();
    void changeRecordingsFolder();
    void openLibrary();
    // What follows a choice; an empty folder is a cancelled picker.
    void takeNotesFolder(const QString& folder);
    void takeRecordingsFolder(const QString& folder);

    // The log line, the journal row and the alert for a folder that failed
    // the write probe; `what` names it ("notes folder", "recordings folder").
    void reportUnwritable(const QString& folder, const QString& error, const QString& what);

private:
    // The chosen folder made absolute when it passes the write probe; none
    // when cancelled or reported.
    std::optional<QString> writable(const QString& chosen, const QString& what);

    Desktop m_desktop;
    SettingRow* m_folderRow;
    SettingRow* m_recordingsRow;
    SettingRow* m_openRow;
};
