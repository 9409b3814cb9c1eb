#include "VaultPane.h"

#include "CaptureJournal.h"
#include "ContextIndexer.h"
#include "Log.h"
#include "Owner.h"
#include "PaneHeader.h"
#include "QuilloryPaths.h"
#include "SettingRow.h"
#include "SettingsStyle.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton* vaultPaneButton(const QString& text, const QString& accessible) {
    auto* button = new QPushButton(text);
    button->setFont(SettingsStyle::font(12));
    button->setAccessibleName(accessible);
    return button;
}

// Plain absolute paths, without "~" or "..".
QString vaultPaneAbsolute(const QString& folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); }

}  // namespace

VaultPane::Desktop VaultPane::Desktop::system() {
    Desktop d;
    d.chooseFolder = [](QWidget* parent, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    };
    d.alert = [](QWidget* parent, const QString& text, const QString& informative) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillory"), text, QMessageBox::Ok, parent);
        box.setInformativeText(informative);
        box.exec();
    };
    d.open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return d;
}

VaultPane::VaultPane(Desktop desktop, QWidget* parent) : QWidget(parent), m_desktop(std::move(desktop)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(
        QStringLiteral("Vault"),
        QStringLiteral("One folder holds your notes: Projects, People, Calls, Dictations, and the INDEX. Open it in "
                       "Obsidian or any editor; deleting the app leaves a readable archive. Recordings live outside it "
                       "so they are never uploaded or synced.")));
    auto* changeRoot = vaultPaneButton(QStringLiteral("Change"), QStringLiteral("Change the notes folder"));
    connect(changeRoot, &QPushButton::clicked, this, &VaultPane::changeNotesFolder);
    m_folderRow = new SettingRow(QStringLiteral("Folder"), QuilloryPaths::root(), changeRoot);
    column->addWidget(m_folderRow);
    auto* changeAudio = vaultPaneButton(QStringLiteral("Change"), QStringLiteral("Change the recordings folder"));
    connect(changeAudio, &QPushButton::clicked, this, &VaultPane::changeRecordingsFolder);
    m_recordingsRow = new SettingRow(QStringLiteral("Recordings"), QuilloryPaths::audioDir(), changeAudio);
    column->addWidget(m_recordingsRow);
    auto* open = vaultPaneButton(QStringLiteral("Open"), QStringLiteral("Open the notes folder in the file manager"));
    connect(open, &QPushButton::clicked, this, &VaultPane::openLibrary);
    m_openRow = new SettingRow(QStringLiteral("Reveal in file manager"), QString(), open);
    column->addWidget(m_openRow);
}

void VaultPane::changeNotesFolder() {
    takeNotesFolder(m_desktop.chooseFolder(this, QStringLiteral("Notes folder"), m_folderRow->sub()));
}

void VaultPane::changeRecordingsFolder() {
    takeRecordingsFolder(m_desktop.chooseFolder(this, QStringLiteral("Recordings folder"), m_recordingsRow->sub()));
}

std::optional<QString> VaultPane::writable(const QString& chosen, const QString& what) {
    if (chosen.isEmpty()) return std::nullopt;
    const QString folder = vaultPaneAbsolute(chosen);
    if (const std::optional<QString> error = QuilloryPaths::probeWritable(folder)) {
        reportUnwritable(folder, *error, what);
        return std::nullopt;
    }
    return folder;
}

void VaultPane::takeNotesFolder(const QString& chosen) {
    const std::optional<QString> taken = writable(chosen, QStringLiteral("notes folder"));
    if (!taken) return;
    const QString& folder = *taken;
    Settings::standard().set(QStringLiteral("contextRoot"), folder);
    m_folderRow->setSub(folder);
    // The choice stands even when the library's folders or index cannot be made now.
    try {
        ContextIndexer::scaffold(folder);
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("library folders not made in %1: %2").arg(folder, QString::fromUtf8(e.what())));
    }
    try {
        ContextIndexer::regenerate(folder, QDateTime::currentDateTime(), Owner::name());
    } catch (const std::exception& e) {
        Log::line(QStringLiteral("index not rebuilt in %1: %2").arg(folder, QString::fromUtf8(e.what())));
    }
}

void VaultPane::takeRecordingsFolder(const QString& chosen) {
    const std::optional<QString> folder = writable(chosen, QStringLiteral("recordings folder"));
    if (!folder) return;
    Settings::standard().set(QStringLiteral("audioRoot"), *folder);
    m_recordingsRow->setSub(*folder);
}

void VaultPane::openLibrary() {
    // Only ever a folder: a file handed to the opener could be run.
    const QString root = QuilloryPaths::root();
    if (!QFileInfo(root).isDir()) {
        m_openRow->setSub(QStringLiteral("The notes folder does not exist yet: ") + root);
        return;
    }
    m_openRow->setSub(QString());
    if (!m_desktop.open(QUrl::fromLocalFile(root)))
        m_openRow->setSub(QStringLiteral("No file manager opened the folder."));
}

void VaultPane::reportUnwritable(const QString& folder, const QString& error, const QString& what) {
    Log::line(QStringLiteral("%1 not writable at %2: %3").arg(what, folder, error));
    CaptureJournal::append(QStringLiteral("root-unwritable"),
                           {{QStringLiteral("path"), folder}, {QStringLiteral("what"), what}, {QStringLiteral("error"), error}});
    m_desktop.alert(this, QStringLiteral("Quillory cannot write to that ") + what + QStringLiteral("."),
                    folder + QStringLiteral("\n\n") + error +
                        QStringLiteral("\n\nIf the folder is on a network share or a removable drive, make sure it is "
                                       "mounted and that you may write to it. Nothing was changed."));
}

#include "moc_VaultPane.cpp"
