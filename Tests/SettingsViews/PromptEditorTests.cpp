#include "ConfigStore.h"
#include "EditorHeader.h"
#include "PromptEditor.h"
#include "TextLiterals.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct PromptFixture {
    QTemporaryDir dir;
    QString config = dir.filePath(s("quillory"));
    ConfigStore store{config};
    PromptEditor editor{ConfigStore(config)};
    PromptFixture() { editor.show(); }
    QString builtIn() const { return ConfigStore(dir.filePath(s("none"))).loadPrompt(); }
};

TEST(PromptEditorTest, SaveRevertAndResetAlwaysShowWhatIsInEffect) {
    PromptFixture f;
    EXPECT_EQ(f.editor.editor()->toPlainText(), f.builtIn());
    EXPECT_FALSE(f.editor.overridden());
    EXPECT_FALSE(f.editor.resetButton()->isEnabled());
    EXPECT_FALSE(f.editor.header()->saveButton()->isEnabled());

    const QString own = s("\n\nFix the grammar only.\n\n");
    f.editor.editor()->setPlainText(own);
    EXPECT_TRUE(f.editor.dirty());
    EXPECT_TRUE(f.editor.header()->revertButton()->isVisible());
    f.editor.header()->saveButton()->click();
    EXPECT_EQ(f.store.loadPrompt(), own);  // as typed, blank lines included
    EXPECT_EQ(f.editor.editor()->toPlainText(), own);
    EXPECT_TRUE(f.editor.overridden());
    EXPECT_TRUE(f.editor.resetButton()->isEnabled());
    EXPECT_FALSE(f.editor.dirty());

    f.editor.editor()->setPlainText(s("unsaved"));
    f.editor.header()->revertButton()->click();
    EXPECT_EQ(f.editor.editor()->toPlainText(), own);

    f.editor.editor()->setPlainText(s("unsaved again"));
    f.editor.resetButton()->click();
    EXPECT_EQ(f.editor.editor()->toPlainText(), f.builtIn());
    EXPECT_FALSE(f.editor.overridden());
    EXPECT_FALSE(f.editor.dirty());

    f.editor.editor()->setPlainText(s("mine"));
    f.editor.save();
    ASSERT_TRUE(f.store.hasPromptOverride());
    f.editor.editor()->setPlainText(s("  \n "));  // blank deletes the override
    f.editor.save();
    EXPECT_FALSE(f.store.hasPromptOverride());
    EXPECT_EQ(f.editor.editor()->toPlainText(), f.builtIn());
}

TEST(PromptEditorTest, AFailedSaveKeepsTheEditsDirtyAndSaysWhy) {
    PromptFixture f;
    {
        QFile blocker(f.config);  // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    f.editor.editor()->setPlainText(s("my careful prompt"));
    f.editor.save();
    EXPECT_EQ(f.editor.editor()->toPlainText(), s("my careful prompt"));
    EXPECT_TRUE(f.editor.dirty());
    EXPECT_TRUE(f.editor.header()->saveButton()->isEnabled());
    EXPECT_TRUE(f.editor.header()->problem().startsWith(s("Not saved: "))) << f.editor.header()->problem().toStdString();
    ASSERT_TRUE(QFile::remove(f.config));
    f.editor.save();
    EXPECT_TRUE(f.editor.header()->problem().isEmpty());
    EXPECT_EQ(f.store.loadPrompt(), s("my careful prompt"));
}

}  // namespace
