#include "QuilloryApp.h"

#include "LaunchMode.h"
#include "Log.h"
#include "QuilloryPaths.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

QuilloryApp::QuilloryApp() = default;
QuilloryApp::~QuilloryApp() = default;

int QuilloryApp::run() {
    Log::line(QStringLiteral("library at %1").arg(QuilloryPaths::root()));
    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("Quillory"));
    m_mainWindow->setMinimumSize(780, 470);
    m_mainWindow->resize(880, 540);
    auto* label = new QLabel(QStringLiteral("Library: %1").arg(QuilloryPaths::root()));
    label->setAlignment(Qt::AlignCenter);
    m_mainWindow->setCentralWidget(label);
    m_mainWindow->show();
    return QApplication::exec();
}
