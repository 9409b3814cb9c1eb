// The front application of the dictation road: one focused text field that
// prints its whole text on standard output at every change.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("paste target"));
    field.resize(500, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("TEXT %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    // A line on standard input takes the focus back.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&field] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
        field.activateWindow();
        field.raise();
        field.setFocus();
        // Without a window manager only the X server's own focus counts, and
        // a focus request stamped earlier than the last change is ignored.
        if (Display* display = XOpenDisplay(nullptr)) {
            XSetInputFocus(display, Window(field.winId()), RevertToParent, CurrentTime);
            XCloseDisplay(display);
        }
        std::printf("FOCUSED\n");
        std::fflush(stdout);
    });
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
