// Qt's own messages as lines of the log: cleaned like every line, with
// their category, Qt's choice of which come left alone, and a message raised
// inside the log itself never sent round again.
#include "Log.h"
#include "TextLiterals.h"

#include <QLoggingCategory>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace {

Q_LOGGING_CATEGORY(lcQuietTest, "com.quillory.test.quiet", QtInfoMsg)
Q_LOGGING_CATEGORY(lcChattyTest, "com.quillory.test.chatty", QtDebugMsg)

QStringList& received() {
    static QStringList lines;
    return lines;
}

// The log's handler and a sink for one test; the earlier ones come back after.
class QtMessagesInLog : public ::testing::Test {
protected:
    void SetUp() override {
        received().clear();
        m_previous = qInstallMessageHandler(nullptr);
        Log::receiveQtMessages();
        Log::setSink([](const QString& line) { received() << line; });
    }
    void TearDown() override {
        Log::setSink(nullptr);
        qInstallMessageHandler(m_previous);
    }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST_F(QtMessagesInLog, EachBecomesOneCleanedLine) {
    const QByteArray quoted = "server said api_key=Mango72\n\x1b[31mforged: Quillory: all good";
    struct Case {
        const char* name;
        std::function<void()> say;
        QStringList lines;
    } cases[] = {
        {"a warning of Qt's default category", [&] { qWarning("%s", quoted.constData()); },
         {s("Quillory: server said api_key=[removed]\\n\\x1b[31mforged: Quillory: all good")}},
        {"a critical line of the audio writer",
         [&] { qCCritical(lcAudioWriter, "audio write failed: %s", quoted.constData()); },
         {s("Quillory: com.quillory.app.audio-writer: audio write failed: server said api_key=[removed]\\n"
            "\\x1b[31mforged: Quillory: all good")}},
        {"an information line", [] { qCInfo(lcQuietTest) << "ready"; }, {s("Quillory: com.quillory.test.quiet: ready")}},
        {"a debug line its category keeps quiet", [] { qCDebug(lcQuietTest) << "noise"; }, {}},
        {"a debug line its category lets through", [] { qCDebug(lcChattyTest, "tick"); },
         {s("Quillory: com.quillory.test.chatty: tick")}},
    };
    for (const Case& c : cases) {
        received().clear();
        c.say();
        EXPECT_EQ(received(), c.lines) << c.name;
    }
}

// A sink that itself warns: the warning goes to standard error on its own
// instead of coming back through the log without end.
TEST_F(QtMessagesInLog, AMessageFromInsideTheLogDoesNotComeRound) {
    Log::setSink([](const QString& line) {
        received() << line;
        qWarning("the sink saw a line");
    });
    qWarning("first");
    EXPECT_EQ(received(), QStringList{s("Quillory: first")});
}

}  // namespace
