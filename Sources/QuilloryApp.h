#pragma once

#include <QObject>
#include <memory>

class QMainWindow;

// The application value: owns the long-lived controllers and decides, from
// the launch mode, which services this process starts.
class QuilloryApp : public QObject {
    Q_OBJECT
public:
    QuilloryApp();
    ~QuilloryApp() override;

    int run();

private:
    std::unique_ptr<QMainWindow> m_mainWindow;
};
