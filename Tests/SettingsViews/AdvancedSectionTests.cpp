#include "AdvancedSection.h"
#include "TextLiterals.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

TEST(AdvancedSectionTest, SwitchesStoreBothValuesAndOpeningWritesNothing) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    AdvancedSection section(defaults);
    section.show();
    EXPECT_TRUE(section.body()->isHidden());
    section.disclosure()->click();
    EXPECT_TRUE(section.body()->isVisible());
    EXPECT_FALSE(section.shadowToggle()->isChecked());
    EXPECT_FALSE(section.codexToggle()->isChecked());
    EXPECT_FALSE(defaults.contains(s("shadowCompare")));
    EXPECT_FALSE(defaults.contains(s("codexShadow")));

    struct Case {
        QCheckBox* toggle;
        QString key;
    };
    for (const Case& c : {Case{section.shadowToggle(), s("shadowCompare")}, Case{section.codexToggle(), s("codexShadow")}}) {
        c.toggle->click();
        EXPECT_EQ(defaults.optionalBoolean(c.key), true);
        c.toggle->click();
        EXPECT_EQ(defaults.optionalBoolean(c.key), false);  // written, not removed
    }
    EXPECT_FALSE(section.shadowToggle()->isChecked());
}

TEST(AdvancedSectionTest, AValueStoredElsewhereShowsAtTheNextShowing) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    AdvancedSection section(defaults);
    section.show();
    defaults.set(s("codexShadow"), true);
    EXPECT_FALSE(section.codexToggle()->isChecked());
    section.hide();
    section.show();
    EXPECT_TRUE(section.codexToggle()->isChecked());
    EXPECT_FALSE(section.shadowToggle()->isChecked());
    EXPECT_FALSE(defaults.contains(s("shadowCompare")));
}

}  // namespace
