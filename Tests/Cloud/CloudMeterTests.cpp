#include "AtomicFile.h"
#include "CallCost.h"
#include "CaptureJournal.h"
#include "CloudMeter.h"
#include "TempHome.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

class CloudMeterTest : public ::testing::Test {
protected:
    // Rows through the real journal writer, into a file of the test's own.
    CloudMeter::Journal journal() {
        return [path = journalPath()](const QString& event, const QJsonObject& fields) {
            CaptureJournal::append(event, fields, path);
        };
    }
    QString journalPath() const { return home.path() + "/journal.jsonl"; }
    QList<QByteArray> rows() const {
        QList<QByteArray> lines = AtomicFile::readText(journalPath()).value_or(QString()).toUtf8().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // The row without its time stamp.
    static QByteArray withoutTime(const QByteArray& row) {
        return QString::fromUtf8(row).remove(QRegularExpression(",\"ts\":\"[^\"]*\"")).toUtf8();
    }

    TempHome home;
};

TEST_F(CloudMeterTest, CallRowsAndBooking) {
    struct Case {
        const char* name;
        CloudMeter::Call call;
        QByteArray row;
        int priced;
        int unpriced;
        double usd;
    };
    const Case cases[] = {
        {"tiny price is rounded in the row, not in the ledger",
         {CloudStage::analysis, "openrouter", "m", 1200, 900, 150, std::nullopt, 0.0000014, {}},
         R"({"event":"cloud-call","inputTokens":900,"model":"m","ms":1200,"outputTokens":150,"provider":"openrouter","stage":"analysis","usd":1e-06})",
         1, 0, 0.0000014},
        {"no price: no usd key, an unpriced call",
         {CloudStage::transcriptCleanup, "openrouter", "m", 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
         R"({"event":"cloud-call","model":"m","ms":5,"provider":"openrouter","stage":"transcript-cleanup"})", 0, 1, 0},
        {"audio seconds to two decimals; extras never replace the row's own",
         {CloudStage::callASR, "elevenlabs", "scribe", 40, std::nullopt, std::nullopt, 12.346,
          CloudMeter::usdForAudio(12.346, CloudMeter::speechUsdPerHour),
          QJsonObject{{"model", "other"}, {"audio", "a.m4a"}, {"channel", "mic"}}},
         R"({"audio":"a.m4a","audioSeconds":12.35,"channel":"mic","event":"cloud-call","model":"scribe","ms":40,"provider":"elevenlabs","stage":"call-asr","usd":0.000754})",
         1, 0, 12.346 * 0.22 / 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        auto ledger = std::make_shared<CostLedger>("note.md");
        {
            CallCost::Binding binding(ledger);
            CloudMeter::call(c.call, journal());
        }
        ASSERT_EQ(rows().size(), 1);
        EXPECT_EQ(withoutTime(rows()[0]), c.row);
        const auto snapshot = ledger->snapshot();
        EXPECT_EQ(snapshot.priced, c.priced);
        EXPECT_EQ(snapshot.unpriced, c.unpriced);
        EXPECT_DOUBLE_EQ(snapshot.usd, c.usd);
    }
}

TEST_F(CloudMeterTest, OutsideARunNothingIsBooked) {
    ASSERT_FALSE(CallCost::current());
    CloudMeter::call({CloudStage::dictationASR, "elevenlabs", "scribe", 10, {}, {}, 3.0, 0.5, {}}, journal());
    EXPECT_EQ(rows().size(), 1);
    EXPECT_FALSE(CallCost::current());
}

TEST_F(CloudMeterTest, ErrorRowIsCutAndBooksNothing) {
    auto ledger = std::make_shared<CostLedger>("note.md");
    CallCost::Binding binding(ledger);
    CloudMeter::error(CloudStage::cleanup, "openrouter", "m", 429, QString("x").repeated(300), journal());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(withoutTime(rows()[0]), R"({"event":"cloud-error","message":")" + QByteArray(200, 'x') +
                                          R"(","model":"m","provider":"openrouter","stage":"cleanup","status":429})");
    const auto snapshot = ledger->snapshot();
    EXPECT_EQ(snapshot.priced + snapshot.unpriced, 0);
}

TEST(CloudMeter, AudioPrice) {
    EXPECT_FALSE(CloudMeter::usdForAudio(0, 0.22));
    EXPECT_FALSE(CloudMeter::usdForAudio(-1, 0.22));
    EXPECT_DOUBLE_EQ(*CloudMeter::usdForAudio(3600, 0.22), 0.22);
}

}  // namespace
