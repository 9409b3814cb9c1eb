#include "ConfigStore.h"
#include "EditorHeader.h"
#include "PersonasEditor.h"
#include "TextLiterals.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct PersonasFixture {
    QTemporaryDir dir;
    QString config = dir.filePath(s("quillory"));
    ConfigStore store{config};
    PersonasEditor editor{ConfigStore(config)};
    PersonasFixture() { editor.show(); }
    QStringList names() const {
        QStringList out;
        for (const Persona& p : editor.personaSet().personas) out << p.name;
        return out;
    }
};

TEST(PersonasEditorTest, EditsStayInMemoryUntilSaveAndFollowTheActiveName) {
    PersonasFixture f;
    EXPECT_FALSE(f.editor.dirty());
    f.editor.add();
    EXPECT_EQ(f.editor.personaSet().active, s("New persona"));
    const QUuid first = f.editor.personaSet().personas.at(0).id;
    f.editor.rename(first, s("Work"));
    EXPECT_EQ(f.editor.personaSet().active, s("Work"));  // renaming the active one keeps it active
    f.editor.add();
    EXPECT_EQ(f.editor.personaSet().active, s("Work"));
    const QUuid second = f.editor.personaSet().personas.at(1).id;
    f.editor.rename(second, s("Home"));
    f.editor.describe(second, s("Family and the garden"));
    f.editor.select(second);
    EXPECT_TRUE(f.editor.dirty());
    EXPECT_TRUE(f.editor.header()->saveButton()->isEnabled());
    EXPECT_TRUE(f.store.loadPersonas().personas.isEmpty());

    f.editor.save();
    EXPECT_FALSE(f.editor.dirty());
    EXPECT_EQ(f.store.loadPersonas().active, s("Home"));
    EXPECT_EQ(f.names(), (QStringList{s("Work"), s("Home")}));

    f.editor.remove(f.editor.personaSet().personas.at(1).id);  // the active one
    EXPECT_EQ(f.editor.personaSet().active, s("Work"));
    f.editor.header()->revertButton()->click();
    EXPECT_EQ(f.names(), (QStringList{s("Work"), s("Home")}));
    EXPECT_FALSE(f.editor.dirty());
}

TEST(PersonasEditorTest, AFailedSaveStaysDirtyWithTheReason) {
    PersonasFixture f;
    {
        QFile blocker(f.config);  // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    f.editor.add();
    f.editor.rename(f.editor.personaSet().personas.at(0).id, s("Work"));
    f.editor.save();
    EXPECT_TRUE(f.editor.dirty());
    EXPECT_EQ(f.names(), QStringList{s("Work")});
    EXPECT_TRUE(f.editor.header()->problem().startsWith(s("Not saved: "))) << f.editor.header()->problem().toStdString();
    ASSERT_TRUE(QFile::remove(f.config));
    f.editor.save();
    EXPECT_FALSE(f.editor.dirty());
    EXPECT_TRUE(f.editor.header()->problem().isEmpty());
    EXPECT_EQ(f.store.loadPersonas().active, s("Work"));
}

}  // namespace
