#include "AtomicFile.h"
#include "CallCost.h"
#include "Frontmatter.h"
#include "Log.h"
#include "TempHome.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

QStringList g_logged;

class CallCostTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_logged.clear();
        Log::setSink([](const QString& line) { g_logged << line; });
    }
    void TearDown() override { Log::setSink(nullptr); }

    QString note(const QByteArray& frontmatter) {
        return home.write("Calls/2025-03-04 0910 Call Zoom.md", "---\n" + frontmatter + "---\n\n## Conversation\n");
    }
    std::optional<QString> stampedValue(const QString& path) {
        return Frontmatter::value(*AtomicFile::readText(path), "cloud_cost_usd");
    }

    TempHome home;
};

TEST_F(CallCostTest, RunAddsItsSpendToTheNote) {
    const QString path = note("status: analyzed\ncloud_cost_usd: 0.0100\n");
    CallCost::track(path, [] {
        CallCost::record(0.012);
        CallCost::record(0.0031);
        CallCost::record(std::nullopt);
        CallCost::record(std::nan(""));
        const auto snapshot = CallCost::current()->snapshot();
        EXPECT_NEAR(snapshot.usd, 0.0151, 1e-12);
        EXPECT_EQ(snapshot.priced, 2);
        EXPECT_EQ(snapshot.unpriced, 2);
    });
    EXPECT_EQ(stampedValue(path), "0.0251");
    ASSERT_EQ(g_logged.size(), 1);
    EXPECT_EQ(g_logged[0], "Quillory: cloud cost $0.0151 stamped on 2025-03-04 0910 Call Zoom.md"
                           " (2 cloud calls reported no price, so this is a lower bound)");
    EXPECT_FALSE(CallCost::current()) << "the ledger is gone after the run";
}

TEST_F(CallCostTest, StampCases) {
    struct Case {
        const char* before;
        double spent;
        std::optional<QString> after;
    };
    const Case cases[] = {
        {"cloud_cost_usd: 0.01\n", 0.02, QString("0.0300")},
        {"cloud_cost_usd: lots\n", 0.01, QString("0.0100")},
        {"cloud_cost_usd: -3\n", 0.01, QString("0.0100")},
        {"status: analyzed\n", 0.00003, QString("0.0001")},
        {"status: analyzed\n", 0.00005, QString("0.0001")},
        {"status: analyzed\n", 0.00016, QString("0.0002")},
        {"status: analyzed\n", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString path = note(c.before);
        CallCost::track(path, [&] { CallCost::record(c.spent); });
        if (c.after) {
            EXPECT_EQ(stampedValue(path), c.after) << c.before << c.spent;
        } else {
            EXPECT_EQ(*AtomicFile::readText(path), "---\nstatus: analyzed\n---\n\n## Conversation\n");
        }
    }
}

TEST_F(CallCostTest, NestingMovingAndThreads) {
    const QString path = note("status: analyzed\n");
    const QString moved = home.path() + "/Calls/2025-03-04 0910 Budget review.md";
    CallCost::track(path, [&] {
        CallCost::record(0.01);
        CallCost::track(path, [] { CallCost::record(0.01); });
        EXPECT_FALSE(stampedValue(path)) << "an inner run stamps nothing";
        // Work of the run on another thread carries the ledger along.
        std::thread worker([ledger = CallCost::current()] {
            CallCost::Binding binding(ledger);
            CallCost::record(0.01);
        });
        worker.join();
        // Background work that binds nothing is not counted.
        std::thread detached([] { CallCost::record(5.0); });
        detached.join();
        ASSERT_TRUE(QFile::rename(path, moved));
        CallCost::noteMoved(moved);
    });
    EXPECT_EQ(stampedValue(moved), "0.0300");
    CallCost::record(1.0);  // outside any run: nothing happens
    EXPECT_EQ(stampedValue(moved), "0.0300");
}

TEST_F(CallCostTest, NoteGoneOrUnreadableIsLeftAlone) {
    const QString path = note("status: analyzed\n");
    CallCost::track(path, [&] {
        CallCost::record(0.5);
        QFile::remove(path);
    });
    EXPECT_FALSE(QFile::exists(path));
    const QString binary = home.write("Calls/bad.md", "---\nstatus: x\n---\n\xff\xfe");
    CallCost::stampNote(binary, 0.5, 0);
    EXPECT_EQ(*AtomicFile::read(binary), QByteArray("---\nstatus: x\n---\n\xff\xfe"));
    EXPECT_TRUE(g_logged.isEmpty());
}

TEST_F(CallCostTest, ThrowingRunStillStamps) {
    const QString path = note("status: analyzed\n");
    EXPECT_THROW(CallCost::track(path,
                                 [] {
                                     CallCost::record(0.02);
                                     throw std::runtime_error("analysis failed");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(stampedValue(path), "0.0200");
    EXPECT_FALSE(CallCost::current());
}

TEST(CallCostDisplay, Texts) {
    struct Case {
        std::optional<QString> stamped;
        std::optional<QString> shown;
    };
    const Case cases[] = {{QString("0.0040"), QString("<$0.01")}, {QString("0.0050"), QString("$0.01")},
                          {QString("1.2345"), QString("$1.23")},  {QString("0"), std::nullopt},
                          {QString("-1"), std::nullopt},          {QString(""), std::nullopt},
                          {std::nullopt, std::nullopt},           {QString("nan"), std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(CallCost::display(c.stamped), c.shown) << c.stamped.value_or("-").toStdString();
}

}  // namespace
