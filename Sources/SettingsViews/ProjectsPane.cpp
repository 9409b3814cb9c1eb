#include "ProjectsPane.h"

#include "CountText.h"
#include "NoteEditor.h"
#include "PaneHeader.h"
#include "QuilloryPaths.h"
#include "SettingRow.h"
#include "SettingsStyle.h"
#include "StreamStore.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ProjectsPane::Hooks ProjectsPane::Hooks::system() {
    Hooks h;
    h.root = [] { return QuilloryPaths::root(); };
    h.askName = [](QWidget* parent) -> std::optional<QString> {
        QDialog dialog(parent);
        dialog.setWindowTitle(QStringLiteral("New project"));
        auto* column = new QVBoxLayout(&dialog);
        auto* message = new QLabel(QStringLiteral("Creates the project page in your vault. Nothing else invents projects."));
        message->setWordWrap(true);
        column->addWidget(message);
        auto* field = new QLineEdit;
        field->setPlaceholderText(QStringLiteral("Name"));
        field->setAccessibleName(QStringLiteral("Name"));
        column->addWidget(field);
        auto* buttons = new QDialogButtonBox;
        buttons->addButton(QDialogButtonBox::Cancel);
        buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole)->setDefault(true);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        column->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return field->text();
    };
    return h;
}

QString ProjectsPane::trimmedName(const QString& name) {
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0, end = name.size();
    while (start < end && blank(name.at(start))) ++start;
    while (end > start && blank(name.at(end - 1))) --end;
    return name.mid(start, end - start);
}

ProjectsPane::ProjectsPane(Hooks hooks, QWidget* parent)
    : QWidget(parent), m_hooks(std::move(hooks)), m_store(new StreamStore(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(
        QStringLiteral("Projects"),
        QStringLiteral("Quillory tags every call and dictation against these. Context stays on this computer and is only "
                       "shown to the AI when it names, tags, and summarizes your notes.")));
    m_list = new QVBoxLayout;
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    column->addLayout(m_list);
    column->addSpacing(14);
    auto* row = new QHBoxLayout;
    m_new = new QPushButton(QStringLiteral("New Project"));
    m_new->setFont(SettingsStyle::font(11.5));
    connect(m_new, &QPushButton::clicked, this, &ProjectsPane::newProject);
    row->addWidget(m_new);
    row->addStretch(1);
    column->addLayout(row);
    m_error = SettingsStyle::text(QString(), 11.5, WindowPalette::ink2(), QFont::Normal, true);
    m_error->setContentsMargins(0, 8, 0, 0);
    m_error->hide();
    column->addWidget(m_error);
    connect(m_store, &StreamStore::projectsChanged, this, &ProjectsPane::showProjects);
}

void ProjectsPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_store->reload(m_hooks.root(), [this] { emit listed(); });
}

void ProjectsPane::showProjects() {
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ProjectCount& project : m_store->projects())
        m_list->addWidget(new SettingRow(project.name, CountText::of(project.count, QStringLiteral("note"), QStringLiteral("notes")), nullptr));
}

void ProjectsPane::newProject() {
    m_error->clear();
    m_error->hide();
    if (const std::optional<QString> name = m_hooks.askName(this)) create(*name);
}

void ProjectsPane::create(const QString& name) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty()) return;
    const QString root = m_hooks.root();
    try {
        NoteEditor::createProject(trimmed, root);
        m_error->clear();
    } catch (const std::exception& e) {
        m_error->setText(QStringLiteral("Could not create the project: ") + QString::fromUtf8(e.what()));
    }
    m_error->setVisible(!m_error->text().isEmpty());
    m_store->reload(root, [this] { emit listed(); });
}

#include "moc_ProjectsPane.cpp"
