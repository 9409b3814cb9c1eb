#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class StreamStore;

// The project pages of the library with their note counts, and "New Project"
// to make one. The pane keeps its own library store and rescans it when it
// comes on screen and after every creation.
class ProjectsPane : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<QString()> root;  // the library folder, asked at each use
        // The new project's name, none when cancelled.
        std::function<std::optional<QString>(QWidget* parent)> askName;
        static Hooks system();
    };

    explicit ProjectsPane(Hooks hooks = Hooks::system(), QWidget* parent = nullptr);

    // Spaces and tabs off both ends; line breaks stay.
    static QString trimmedName(const QString& name);

    void newProject();
    void create(const QString& name);
    StreamStore* store() const { return m_store; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* newButton() const { return m_new; }

signals:
    void listed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showProjects();

    Hooks m_hooks;
    StreamStore* m_store;
    QVBoxLayout* m_list;
    QPushButton* m_new;
    QLabel* m_error;
};
