#include "ConfigStore.h"
#include "EditorHeader.h"
#include "SettingsFakes.h"
#include "TextLiterals.h"
#include "VocabularyEditor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using SettingsFakes::waitFor;

struct EditorFixture {
    QTemporaryDir dir;
    QString config = dir.filePath(s("quillory"));
    ConfigStore store{config};
    std::unique_ptr<VocabularyEditor> editor = std::make_unique<VocabularyEditor>(ConfigStore(config));
    int writes = 0;

    EditorFixture() {
        QObject::connect(editor.get(), &VocabularyEditor::written, [this] { ++writes; });
        editor->show();
    }
    QString file() const { return config + s("/mishearings.json"); }
};

TEST(VocabularyEditorTest, ABurstOfEditsIsWrittenOnceAfterTheLastAndHidingWritesAtOnce) {
    EditorFixture f;
    f.editor->addWord();
    const QUuid id = f.editor->entries().first().id;
    QElapsedTimer clock;
    clock.start();
    for (const char* typed : {"Q", "Qu", "Qui", "Quil", "Quillory"}) f.editor->setCorrect(id, s(typed));
    f.editor->setVariant(id, 0, s("quill ory"));
    const qint64 lastEdit = clock.elapsed();
    EXPECT_TRUE(waitFor([&] { return f.writes > 0; }, 3000));
    EXPECT_GE(clock.elapsed() - lastEdit, 380);
    EXPECT_EQ(f.writes, 1);
    EXPECT_EQ(f.store.loadMishearings().first().variants, QStringList{s("quill ory")});

    f.editor->setVariant(id, 0, s("quillery"));
    EXPECT_TRUE(f.editor->writePending());
    f.editor->hide();
    EXPECT_EQ(f.writes, 2);
    EXPECT_EQ(f.store.loadMishearings().first().variants, QStringList{s("quillery")});
}

TEST(VocabularyEditorTest, AFailedSaveIsShownUntilAWriteSucceeds) {
    EditorFixture f;
    {
        QFile blocker(f.config);  // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    f.editor->addWord();
    const QUuid id = f.editor->entries().first().id;
    f.editor->setCorrect(id, s("Quillory"));
    f.editor->setVariant(id, 0, s("quill ory"));
    f.editor->write();
    EXPECT_TRUE(f.editor->header()->problem().startsWith(s("Not saved: "))) << f.editor->header()->problem().toStdString();
    EXPECT_EQ(f.editor->header()->noteLabel()->text(), f.editor->header()->problem());
    EXPECT_EQ(f.editor->entries().first().correct, s("Quillory"));
    ASSERT_TRUE(QFile::remove(f.config));
    f.editor->setVariant(id, 0, s("quillery"));
    f.editor->write();
    EXPECT_TRUE(f.editor->header()->problem().isEmpty());
    EXPECT_EQ(f.editor->header()->noteLabel()->text(), s("Saves automatically"));
}

TEST(VocabularyEditorTest, DuplicateCardsKeepAllVariantsAndBlankCardsNeverReachTheFile) {
    EditorFixture f;
    f.editor->addWord();
    f.editor->addWord();
    f.editor->addWord();
    const QList<MishearingEntry> e = f.editor->entries();
    f.editor->setCorrect(e[0].id, s("Kubernetes"));
    f.editor->setVariant(e[0].id, 0, s("cooper netties"));
    f.editor->setCorrect(e[1].id, s(" Kubernetes "));
    f.editor->setVariant(e[1].id, 0, s("cube a net is"));
    f.editor->setCorrect(e[2].id, s("   "));
    f.editor->write();
    const QList<MishearingEntry> back = f.store.loadMishearings();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first().variants, (QStringList{s("cooper netties"), s("cube a net is")}));
}

TEST(VocabularyEditorTest, DeletionsAskOnlyForText) {
    EditorFixture f;
    f.editor->addWord();
    f.editor->addWord();
    const QUuid blank = f.editor->entries().at(0).id;
    const QUuid named = f.editor->entries().at(1).id;
    f.editor->setCorrect(named, s("Quillory"));
    f.editor->addVariant(named);
    f.editor->setVariant(named, 1, s("quillery"));

    f.editor->askRemoveWord(blank);
    EXPECT_EQ(f.editor->entries().size(), 1);
    EXPECT_EQ(f.editor->confirmation(), nullptr);

    f.editor->askRemoveVariant(named, 0);  // empty: at once
    EXPECT_EQ(f.editor->entries().first().variants, QStringList{s("quillery")});

    f.editor->askRemoveVariant(named, 0);
    ASSERT_NE(f.editor->confirmation(), nullptr);
    EXPECT_EQ(f.editor->confirmation()->windowTitle(), s("Delete the mishearing \"quillery\"?"));
    f.editor->confirmation()->reject();
    EXPECT_TRUE(waitFor([&] { return f.editor->confirmation() == nullptr; }));
    EXPECT_EQ(f.editor->entries().first().variants, QStringList{s("quillery")});

    f.editor->askRemoveWord(named);
    ASSERT_NE(f.editor->confirmation(), nullptr);
    EXPECT_EQ(f.editor->confirmation()->windowTitle(), s("Delete \"Quillory\"?"));
    QAbstractButton* del = nullptr;
    for (QAbstractButton* b : f.editor->confirmation()->buttons())
        if (b->text() == s("Delete")) del = b;
    ASSERT_NE(del, nullptr);
    del->click();
    EXPECT_TRUE(waitFor([&] { return f.editor->entries().isEmpty(); }));
}

}  // namespace
