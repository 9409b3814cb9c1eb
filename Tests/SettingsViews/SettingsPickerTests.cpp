#include "MainWindow.h"
#include "SettingsFakes.h"
#include "SettingsSandbox.h"
#include "SettingsView.h"
#include "TextLiterals.h"
#include "WindowFakes.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

QByteArray settingsPickerFile(const Settings& settings) {
    QFile file(settings.filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One notch of the wheel, down or up, over the middle of `target`, as the
// window system hands it over: to the widget under the pointer first, then up
// through its parents while each leaves it.
void settingsPickerWheel(QWidget* target, bool down) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(target, &wheel);
}

// Turning the wheel to scroll a settings pane, with the pointer passing over
// a picker, scrolls the pane and changes neither the picker nor the settings
// file; the picker takes the wheel only once it has the keyboard focus.
TEST(SettingsPickerTest, TheWheelScrollsThePaneOverAnUnfocusedPicker) {
    struct Case {
        SettingsPane pane;
        QString picker;
        QString key;
    };
    const QList<Case> cases{
        {SettingsPane::Dictation, s("Model"), s("dictationModel")},
        {SettingsPane::Dictation, s("Microphone"), s("dictationMicPolicy")},
        {SettingsPane::AI, s("Local model"), s("ollamaModel")},
        {SettingsPane::AI, s("Cleanup engine"), s("cleanupEngine")},
    };
    for (const Case& c : cases) {
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(c.picker.toStdString() + (focused ? " focused" : " unfocused"));
            SettingsSandbox sandbox;
            QTemporaryDir root;
            SettingsFakes::Dictation dictation;
            SettingsFakes::CleanupServer server;
            SettingsFakes::LocalModels models;
            SettingsRoute route;
            FakeNoteActions actions;
            MainWindow::Services services;
            services.route = &route;
            services.actions = &actions;
            services.root = [&] { return root.path(); };
            services.owner = s("Owner");
            services.arguments = [] { return QStringList{s("quillory")}; };
            services.settingsView = [&](SettingsPane pane, QWidget* parent) -> QWidget* {
                return new SettingsView(pane, {nullptr, &dictation, &server, &models, root.path()}, parent);
            };
            MainWindow window(services);
            window.resize(880, 540);
            window.open();
            window.state().showSettings(c.pane);
            QComboBox* picker = nullptr;
            ASSERT_TRUE(SettingsFakes::waitFor([&] {
                for (QComboBox* p : window.findChildren<QComboBox*>())
                    if (p->accessibleName() == c.picker && p->isVisible()) picker = p;
                return picker != nullptr;
            }));
            auto* scroll = window.findChild<SettingsView*>()->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            // The picker in view, the pane free to scroll on at least one way.
            scroll->ensureWidgetVisible(picker, 0, scroll->viewport()->height() / 2);
            QCoreApplication::processEvents();
            const int scrolled = scroll->verticalScrollBar()->value();
            ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
            // Down, unless the pane is at its end; up moves the picker too,
            // from a later choice back to the first.
            const bool down = scrolled < scroll->verticalScrollBar()->maximum();
            const int index = picker->currentIndex();
            const QByteArray file = settingsPickerFile(sandbox.settings());
            if (focused) {
                window.activateWindow();
                picker->setFocus(Qt::MouseFocusReason);
                ASSERT_TRUE(SettingsFakes::waitFor([&] { return picker->hasFocus(); }));
            }
            if (focused && !down) picker->setCurrentIndex(1);
            const int before = picker->currentIndex();
            settingsPickerWheel(picker, down);
            QCoreApplication::processEvents();
            if (focused) {
                EXPECT_NE(picker->currentIndex(), before);
                EXPECT_TRUE(sandbox.settings().string(c.key).has_value());
                continue;
            }
            EXPECT_FALSE(picker->hasFocus());
            EXPECT_EQ(picker->currentIndex(), index);
            EXPECT_FALSE(sandbox.settings().string(c.key).has_value());
            EXPECT_EQ(settingsPickerFile(sandbox.settings()), file);
            EXPECT_NE(scroll->verticalScrollBar()->value(), scrolled);
        }
    }
}

}  // namespace
