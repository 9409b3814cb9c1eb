#include "KeychainKeys.h"
#include "MemorySecretStore.h"
#include "StoreKeyJob.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

class KeychainKeysTest : public ::testing::Test {
protected:
    std::optional<QByteArray> raw(const QString& account) { return secrets.read(KeychainKeys::kService, account); }

    MemorySecretStore secrets;
    KeychainKeys::StoreOverride useMemory{secrets};
};

TEST_F(KeychainKeysTest, StoresTrimmedAndReplaces) {
    KeychainKeys::store(" sk-or-1 \n", CloudProvider::OpenRouter);
    EXPECT_EQ(raw("openrouter"), "sk-or-1");
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "sk-or-1");

    KeychainKeys::store("sk-or-2", "openrouter");
    EXPECT_EQ(KeychainKeys::read("openrouter"), "sk-or-2");
    EXPECT_EQ(secrets.count(KeychainKeys::kService), 1) << "storing again replaces";
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), std::nullopt);
}

TEST_F(KeychainKeysTest, BlankKeyIsRefusedAndTheStoredOneKept) {
    KeychainKeys::store("kept", CloudProvider::ElevenLabs);
    for (const QString& blank : {QString(), QStringLiteral(" \t\n "), QStringLiteral("\r\n")}) {
        try {
            KeychainKeys::store(blank, CloudProvider::ElevenLabs);
            ADD_FAILURE() << "a blank key was stored";
        } catch (const KeychainKeys::KeychainError& error) {
            EXPECT_EQ(error.kind(), KeychainKeys::KeychainError::Kind::EmptyKey);
            EXPECT_STREQ(error.what(), "the key was empty");
        }
    }
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), "kept");
}

TEST_F(KeychainKeysTest, AKeyWithWhiteSpaceOrControlsInsideIsRefused) {
    KeychainKeys::store("kept", CloudProvider::OpenRouter);
    const QString refused[] = {
        QStringLiteral("sk-x\r\nX-Injected: yes"), QStringLiteral("sk-x\nsk-y"), QStringLiteral("sk x"),
        QStringLiteral("sk-x\ty"), QString::fromUtf8("sk-x\0y", 6), QStringLiteral("sk-\x1b[31m"),
        QStringLiteral("sk-x\x7f"), QString::fromUtf16(u"sk-\u00a0x"), QString::fromUtf16(u"sk-\u2028x"),
        QString::fromUtf16(u"sk-\u200bx"),
    };
    for (const QString& key : refused) {
        try {
            KeychainKeys::store(key, CloudProvider::OpenRouter);
            ADD_FAILURE() << "stored " << key.toStdString();
        } catch (const KeychainKeys::KeychainError& error) {
            EXPECT_EQ(error.kind(), KeychainKeys::KeychainError::Kind::BadCharacters);
            EXPECT_STREQ(error.what(), "the key holds white space or control characters");
        }
    }
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "kept");
}

TEST(KeychainKeys, WithoutKeyRemovesEveryEcho) {
    EXPECT_EQ(KeychainKeys::withoutKey("a sk-1 b sk-1", "sk-1"), "a [key removed] b [key removed]");
    EXPECT_EQ(KeychainKeys::withoutKey("nothing here", "sk-1"), "nothing here");
    EXPECT_EQ(KeychainKeys::withoutKey("sk-1", QString()), "sk-1");
}

TEST_F(KeychainKeysTest, ReadGivesNothingForUnusableItems) {
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"  \n\t", std::nullopt},           // only white space
        {"", std::nullopt},
        {"\xff\xfe key", std::nullopt},      // not UTF-8
        {"\n k\xc3\xa9y \n", QString::fromUtf8("k\xc3\xa9y")},
    };
    for (const auto& [stored, expected] : cases) {
        secrets.write(KeychainKeys::kService, "openrouter", stored);
        EXPECT_EQ(KeychainKeys::read("openrouter"), expected) << stored.toHex().toStdString();
    }
}

TEST_F(KeychainKeysTest, DeleteOfMissingKeySucceeds) {
    EXPECT_NO_THROW(KeychainKeys::remove(CloudProvider::OpenRouter));
    KeychainKeys::store("sk", CloudProvider::OpenRouter);
    KeychainKeys::remove(CloudProvider::OpenRouter);
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), std::nullopt);
}

TEST_F(KeychainKeysTest, StoreFailureIsAStatusErrorAndReadIsNothing) {
    KeychainKeys::store("sk-secret", CloudProvider::OpenRouter);
    secrets.failWith(4, "Cannot unlock the collection");
    try {
        KeychainKeys::store("sk-new-secret", CloudProvider::OpenRouter);
        ADD_FAILURE() << "a failed store reported success";
    } catch (const KeychainKeys::KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainKeys::KeychainError::Kind::Status);
        EXPECT_STREQ(error.what(), "Keychain error 4: Cannot unlock the collection");
    }
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), std::nullopt);
    EXPECT_THROW(KeychainKeys::remove(CloudProvider::OpenRouter), KeychainKeys::KeychainError);
    EXPECT_STREQ(KeychainKeys::KeychainError::status(7, QString()).what(), "Keychain error 7: unknown");
}

TEST(KeychainKeys, ParseStoreKeyArguments) {
    const std::pair<QStringList, std::optional<CloudProvider::Value>> cases[] = {
        {{"quillory", "-storeKey", "openrouter"}, CloudProvider::OpenRouter},
        {{"quillory", "-storeKey", "elevenlabs"}, CloudProvider::ElevenLabs},
        {{"quillory", "-storeKey", "OpenRouter"}, std::nullopt},
        {{"quillory", "-storeKey"}, std::nullopt},
        {{"quillory", "-storeKey", "elevenlabs", "-storeKey", "openrouter"}, CloudProvider::ElevenLabs},
        {{"quillory", "-storeKey", "foo", "-storeKey", "openrouter"}, std::nullopt},
        {{"quillory", "openrouter"}, std::nullopt},
        {{"quillory", "-storekey", "openrouter"}, std::nullopt},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(KeychainKeys::parseStoreKeyArguments(arguments), expected) << arguments.join(' ').toStdString();
    }
}

// The job as the one-shot launch runs it, with buffers for the three streams.
struct JobRun {
    int status;
    QByteArray out;
    QByteArray err;
};

JobRun runStoreKeyJob(const QStringList& arguments, const QByteArray& input) {
    QByteArray in = input;
    QBuffer inBuffer(&in);
    QBuffer outBuffer;
    QBuffer errBuffer;
    inBuffer.open(QIODevice::ReadOnly);
    outBuffer.open(QIODevice::WriteOnly);
    errBuffer.open(QIODevice::WriteOnly);
    const int status = StoreKeyJob::run(arguments, inBuffer, outBuffer, errBuffer);
    return {status, outBuffer.data(), errBuffer.data()};
}

TEST_F(KeychainKeysTest, StoreKeyJob) {
    struct Case {
        QStringList arguments;
        QByteArray input;
        int status;
        QByteArray out;
        QByteArray err;
    };
    const Case cases[] = {
        {{"quillory", "-storeKey", "openrouter"}, " sk-1 \n", 0, "KEY-STORED: openrouter\n", "KEY-READBACK: 4 bytes\n"},
        {{"quillory", "-storeKey", "elevenlabs"}, "\t el-key-\xc3\xa9 \r\n", 0, "KEY-STORED: elevenlabs\n",
         "KEY-READBACK: 9 bytes\n"},
        {{"quillory", "-storeKey", "foo"}, "sk-1\n", 1, "", "KEY-BAD-PROVIDER: expected one of openrouter, elevenlabs\n"},
        {{"quillory", "-storeKey"}, "sk-1\n", 1, "", "KEY-BAD-PROVIDER: expected one of openrouter, elevenlabs\n"},
        {{"quillory", "-storeKey", "openrouter"}, "", 1, "KEY-MISSING\n", ""},
        {{"quillory", "-storeKey", "openrouter"}, " \n\n", 1, "KEY-MISSING\n", ""},
        {{"quillory", "-storeKey", "openrouter"}, "sk-x\r\nX-Injected: yes\n", 1, "",
         "KEY-STORE-FAILED: the key holds white space or control characters\n"},
    };
    for (const Case& c : cases) {
        const JobRun run = runStoreKeyJob(c.arguments, c.input);
        const std::string label = c.arguments.join(' ').toStdString() + " <" + c.input.toStdString() + ">";
        EXPECT_EQ(run.status, c.status) << label;
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, c.err) << label;
        const QByteArray key = c.input.trimmed().left(4);
        if (!key.isEmpty()) {
            EXPECT_FALSE(run.out.contains(key) || run.err.contains(key)) << label << ": the key was printed";
        }
    }
    EXPECT_EQ(KeychainKeys::read(CloudProvider::OpenRouter), "sk-1");
    EXPECT_EQ(KeychainKeys::read(CloudProvider::ElevenLabs), QString::fromUtf8("el-key-\xc3\xa9"));
}

TEST_F(KeychainKeysTest, StoreKeyJobReportsAFailingStoreWithoutTheKey) {
    secrets.failWith(5, "No keychain service available");
    const JobRun run = runStoreKeyJob({"quillory", "-storeKey", "openrouter"}, "sk-secret-1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "KEY-STORE-FAILED: Keychain error 5: No keychain service available\n");
}

}  // namespace
