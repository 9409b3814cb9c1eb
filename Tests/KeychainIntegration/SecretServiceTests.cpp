#include "ChildProcess.h"
#include "KeychainKeys.h"
#include "PrivateKeyring.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// One keyring for the whole binary: libsecret keeps the first bus it opens.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            s_keyring = new PrivateKeyring;
        } catch (const std::exception& error) {
            s_failure = QString::fromUtf8(error.what());
        }
    }
    static void TearDownTestSuite() {
        const QString folder = s_keyring ? s_keyring->keyringFolder() : QString();
        delete s_keyring;
        s_keyring = nullptr;
        if (!folder.isEmpty()) {
            EXPECT_FALSE(QDir(folder).exists()) << "the keyring folder stayed behind";
        }
    }
    void SetUp() override {
        // A keyring that cannot start is a failure, never a skipped test.
        ASSERT_NE(s_keyring, nullptr) << "the private Secret Service did not start: " << s_failure.toStdString();
        KeychainKeys::remove(CloudProvider::OpenRouter);
        KeychainKeys::remove(CloudProvider::ElevenLabs);
    }

    static ChildProcess::Result quillory(const QStringList& arguments, const QByteArray& input) {
        return ChildProcess::run(QStringLiteral(QUILLORY_EXECUTABLE), arguments, 60s, input);
    }

    static inline PrivateKeyring* s_keyring = nullptr;
    static inline QString s_failure;
};

TEST_F(SecretServiceTest, StoreReadReplaceDelete) {
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), std::nullopt);
    KeychainKeys::store("  sk-or-first \n", CloudProvider::OpenRouter);
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "sk-or-first");
    KeychainKeys::store("sk-or-second", CloudProvider::OpenRouter);
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "sk-or-second");
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), std::nullopt) << "accounts are apart";

    EXPECT_THROW(KeychainKeys::store(" \n", CloudProvider::OpenRouter), KeychainKeys::KeychainError);
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "sk-or-second");

    KeychainKeys::remove(CloudProvider::OpenRouter);
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), std::nullopt);
    EXPECT_NO_THROW(KeychainKeys::remove(CloudProvider::OpenRouter));
}

TEST_F(SecretServiceTest, StoreKeyLaunch) {
    const ChildProcess::Result stored = quillory({"-storeKey", "openrouter"}, " sk-1 \n");
    ASSERT_TRUE(stored.started);
    EXPECT_EQ(stored.exitCode, 0) << stored.standardError.toStdString();
    EXPECT_EQ(stored.standardOutput, "KEY-STORED: openrouter\n");
    EXPECT_TRUE(stored.standardError.contains("KEY-READBACK: 4 bytes\n")) << stored.standardError.toStdString();
    EXPECT_FALSE(stored.standardOutput.contains("sk-1") || stored.standardError.contains("sk-1"));
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "sk-1") << "the key is in the store the program used";
}

// These two never reach the store; they run the program as the owner would.
TEST_F(SecretServiceTest, StoreKeyLaunchFailures) {
    const ChildProcess::Result bad = quillory({"-storeKey", "foo"}, "sk-2\n");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.standardOutput, "");
    EXPECT_TRUE(bad.standardError.contains("KEY-BAD-PROVIDER: expected one of openrouter, elevenlabs\n"))
        << bad.standardError.toStdString();

    const ChildProcess::Result empty = quillory({"-storeKey", "elevenlabs"}, "");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.standardOutput, "KEY-MISSING\n");
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), std::nullopt);
    for (const ChildProcess::Result* run : {&bad, &empty}) {
        EXPECT_FALSE(run->standardOutput.contains("sk-2") || run->standardError.contains("sk-2"));
    }
}

// A session bus without a keyring on it: the launch fails plainly.
TEST_F(SecretServiceTest, StoreKeyLaunchWithoutSecretService) {
    PrivateDBus emptyBus;  // the program started below uses this bus
    const ChildProcess::Result run = quillory({"-storeKey", "openrouter"}, "sk-3\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_TRUE(run.standardError.startsWith("KEY-STORE-FAILED: Keychain error 7: the Secret Service could not be used: "))
        << run.standardError.toStdString();
    EXPECT_TRUE(run.standardError.contains("org.freedesktop.secrets")) << run.standardError.toStdString();
    EXPECT_FALSE(run.standardError.contains("sk-3"));
}

}  // namespace
