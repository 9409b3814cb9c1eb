#include "DictationShadowEngines.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "DictationTranscriber.h"
#include "JournalFile.h"
#include "LoopbackHttpServer.h"
#include "QuilloryPaths.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// The dictation shadow over the real transcriber: the cloud client against a
// loopback service, the local engine from a stand-in model.
TEST(DictationShadowEngines, CloudAndLocalShadowsOfADictation) {
    TempHome home;
    LoopbackHttpServer server;
    const QString stem = s("2026-02-03_1015-dict-Q1W2E3.m4a");
    const std::vector<float> samples(static_cast<size_t>(16000) * 36, 0.0f);
    const struct {
        const char* name;
        QString live;
        bool key;
        QString shadow;
        std::optional<QString> side;  // none: one "shadow-error" row and no file
        std::optional<double> usd;
        QStringList meterEvents;  // the engine's own metering rows
    } cases[] = {
        {"a cloud shadow of 36 s", s("parakeet"), true, s("scribe"), s("one two three"), 0.0022, {s("cloud-call")}},
        {"no stored key", s("whisper"), false, s("scribe"), std::nullopt, std::nullopt, {s("cloud-error")}},
        {"a local shadow of a cloud dictation", s("scribe"), true, s("parakeet"), s("hello from v three"), std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        QDir(ShadowCompare::dictationShadowDir()).removeRecursively();
        server.enqueue(s("/v1/speech-to-text"), LoopbackHttpServer::Reply::json(R"({"text":" one two three "})"));
        DictationTranscriber::Engines engines;
        engines.loadParakeet = [](AsrWarmUpLane) -> DictationTranscriber::Decode {
            return [](std::span<const float>, std::stop_token) { return s("hello from v three"); };
        };
        engines.loadWhisper = [](const QString&) -> DictationTranscriber::Decode {
            return [](std::span<const float>, std::stop_token) { return s("whisper"); };
        };
        engines.scribe.baseURL = server.url(s("/v1")).toString();
        const bool key = c.key;
        engines.scribe.key = [key] { return key ? std::optional<QString>(s("sk-test")) : std::nullopt; };
        DictationTranscriber transcriber(engines);
        ShadowCompare::setDictationEngines(DictationShadowEngines::over(transcriber));

        ShadowCompare::runDictation(samples, stem, c.live, s("one two"), 40);
        ShadowCompare::setDictationEngines({});

        const QList<QJsonObject> rows = JournalFile{CaptureJournal::defaultURL()}.rows();
        QStringList events;
        for (const QJsonObject& row : rows) events << row.value("event").toString();
        const QString side = ShadowCompare::dictationShadowDir() + "/2026-02-03_1015-dict-Q1W2E3.shadow-" + c.shadow + ".md";
        EXPECT_EQ(AtomicFile::readText(side), c.side);
        EXPECT_EQ(events, c.meterEvents + QStringList{c.side ? s("shadow") : s("shadow-error")});
        const QJsonObject last = rows.value(rows.size() - 1);
        EXPECT_EQ(last.value(c.side ? "shadow" : "engine").toString(), c.shadow);
        EXPECT_EQ(last.value("stem").toString(), "2026-02-03_1015-dict-Q1W2E3");
        if (c.side) {
            EXPECT_EQ(last.value("wordsShadow").toInt(), ShadowCompare::wordCount(*c.side));
            EXPECT_EQ(last.contains("usd"), c.usd.has_value());
            if (c.usd) {
                EXPECT_DOUBLE_EQ(last.value("usd").toDouble(), *c.usd);
            }
        } else {
            EXPECT_EQ(last.value("message").toString(), "the shadow engine returned nothing");
            EXPECT_FALSE(QFileInfo::exists(ShadowCompare::dictationShadowDir()));
        }
        if (c.meterEvents == QStringList{s("cloud-call")}) {
            EXPECT_EQ(rows[0].value("stage").toString(), "dictation-asr");
            EXPECT_DOUBLE_EQ(rows[0].value("audioSeconds").toDouble(), 36);
        }
    }
}

}  // namespace
