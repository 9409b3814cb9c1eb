#include "KeyField.h"
#include "KeychainKeys.h"
#include "SettingsFakes.h"
#include "TextLiterals.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

using SettingsFakes::waitFor;

struct KeyFixture {
    SettingsFakes::GatedSecretStore store;
    KeychainKeys::StoreOverride storeOverride{store};
    KeyField field{CloudProvider::ElevenLabs, s("ElevenLabs key"), s("Used by Scribe transcription")};

    KeyFixture() {
        field.show();
        EXPECT_TRUE(settled());
    }
    ~KeyFixture() {
        store.release();
        QThreadPool::globalInstance()->waitForDone();
    }
    bool settled(int ms = 8000) {
        return waitFor([&] { return field.status().kind() != KeyStatus::Checking && field.saveButton() && field.removeButton()->isEnabled(); }, ms);
    }
    std::optional<QByteArray> stored() { return store.memory.read(KeychainKeys::kService, s("elevenlabs")); }
};

TEST(KeyFieldTest, SaveStoresTheTrimmedKeyAndClearsTheEntry) {
    KeyFixture f;
    EXPECT_EQ(f.field.status(), KeyStatus::missing());
    for (const QString& blank : {s(""), s("   "), s("\n\t ")}) {
        f.field.entry()->setText(blank);
        EXPECT_FALSE(f.field.saveButton()->isEnabled());
    }
    f.field.entry()->setText(s("  sk-test-123\n"));
    EXPECT_EQ(f.field.entry()->echoMode(), QLineEdit::Password);
    f.field.saveButton()->click();
    EXPECT_FALSE(f.field.removeButton()->isEnabled());  // waits while the store runs
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.stored(), QByteArray("sk-test-123"));
    EXPECT_EQ(f.field.status(), KeyStatus::stored(11));
    EXPECT_EQ(f.field.statusLabel()->text(), s("stored"));
    EXPECT_TRUE(f.field.entry()->text().isEmpty());
    EXPECT_TRUE(f.field.error().isEmpty());

    f.field.removeButton()->click();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.stored(), std::nullopt);
    EXPECT_EQ(f.field.status(), KeyStatus::missing());
    f.field.removeButton()->click();  // nothing stored: no failure
    ASSERT_TRUE(f.settled());
    EXPECT_TRUE(f.field.error().isEmpty());
}

TEST(KeyFieldTest, AFailedSaveKeepsTheTextAndShowsTheKeyringError) {
    KeyFixture f;
    f.store.memory.failWith(2, s("the collection is locked"));
    f.field.entry()->setText(s("sk-keep-me"));
    f.field.saveButton()->click();
    ASSERT_TRUE(f.settled());
    EXPECT_TRUE(f.field.error().startsWith(s("Keychain error 2: "))) << f.field.error().toStdString();
    EXPECT_EQ(f.field.entry()->text(), s("sk-keep-me"));
    EXPECT_FALSE(f.field.error().contains(s("sk-keep-me")));
    EXPECT_TRUE(f.field.saveButton()->isEnabled());
}

TEST(KeyFieldTest, AKeyringThatDoesNotAnswerReadsLockedAfterTheLimit) {
    KeyFixture f;
    f.store.holdReads(1);
    f.field.refresh();
    EXPECT_EQ(f.field.status(), KeyStatus::checking());
    EXPECT_TRUE(waitFor([&] { return f.field.status() == KeyStatus::stale(); }, 6000));
    EXPECT_TRUE(f.field.statusLabel()->text().contains(s("locked")));
    // The late answer changes nothing.
    f.store.release();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.field.status(), KeyStatus::stale());
}

TEST(KeyFieldTest, ASaveDuringASlowCheckEndsStored) {
    KeyFixture f;
    f.store.holdReads(1);  // the check started now answers last
    f.field.refresh();
    f.field.entry()->setText(s("sk-new"));
    f.field.saveButton()->click();
    EXPECT_TRUE(waitFor([&] { return f.field.status() == KeyStatus::stored(6); }));
    f.store.release();  // the old check answers "not stored" from before the save
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.field.status(), KeyStatus::stored(6));
}

}  // namespace
