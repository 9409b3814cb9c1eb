#include "LocalModelFit.h"
#include "LoopbackHttpServer.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

constexpr quint64 kGiB = quint64(1) << 30;

TEST(LocalModelFit, AutomaticPick) {
    struct Case {
        int gb;
        bool appleSilicon;
        bool mlx;
        const char* model;
    };
    const Case cases[] = {
        {48, true, true, "qwen3.8:27b-mlx"}, {47, true, true, "qwen3.5:9b"}, {64, true, false, "qwen3.5:9b"},
        {16, true, false, "qwen3.5:9b"},     {15, true, false, "qwen3.5:4b"}, {128, false, true, "qwen3.5:4b"},
        {8, false, false, "qwen3.5:4b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalModelFit::automaticModel(c.gb, c.appleSilicon, c.mlx), c.model) << c.gb << c.appleSilicon << c.mlx;
    EXPECT_FALSE(LocalModelFit::isAppleSilicon());
}

TEST(LocalModelFit, VerdictFallbackAndSentence) {
    using K = LocalModelFit::Verdict::Kind;
    struct Case {
        const char* name;
        std::optional<quint64> disk;
        quint64 physical;
        LocalModelFit::Verdict verdict;
        QString sentence;  // for "qwen3.5:9b", MLX not allowed
    };
    const Case cases[] = {
        {"fits", 5 * kGiB, 16 * kGiB, {K::Fits, 8.5, 10.4},
         "qwen3.5:9b fits: ~8.5 GB of the 10.4 GB this 16 GB computer can give it"},
        {"too big", 10 * kGiB, 16 * kGiB, {K::TooBig, 14.0, 10.4},
         "qwen3.5:9b is too big for this computer: ~14.0 GB needed, 10.4 GB available. Falls back to qwen3.5:4b"},
        // 11 × 1.1 + 3 GiB is exactly 4,955,731,514 × 0.65 in double precision.
        {"need equal to budget fits", 11, 4955731514, {K::Fits, 3.0, 3.0}, {}},
        {"no size", std::nullopt, 16 * kGiB, {K::SizeUnknown, 0, 0},
         "qwen3.5:9b is not installed yet (pulled in the background when you submit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalModelFit::Verdict v = LocalModelFit::verdict(c.disk, c.physical);
        EXPECT_EQ(v, c.verdict);
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(LocalModelFit::describe("qwen3.5:9b", v, int(c.physical >> 30), false), c.sentence);
        }
    }
    EXPECT_TRUE(LocalModelFit::describe("qwen3.5:4b", {K::TooBig, 9, 5}, 8, false).endsWith("Falls back to nothing"));

    struct FallbackCase {
        const char* below;
        int gb;
        bool mlx;
        std::optional<QString> to;
    };
    const FallbackCase fallbacks[] = {
        {"qwen3.5:4b", 64, true, std::nullopt},
        {"qwen3.8:27b-mlx", 64, false, std::nullopt},
        {"qwen3.8:27b-mlx", 8, true, "qwen3.5:4b"},
        {"qwen3.8:27b-mlx", 32, true, "qwen3.5:9b"},
        {"llama3:8b", 64, true, std::nullopt},
        {"qwen3.5:9b", 4, false, "qwen3.5:4b"},
    };
    for (const FallbackCase& c : fallbacks)
        EXPECT_EQ(LocalModelFit::fallback(c.below, c.gb, c.mlx), c.to) << c.below << " " << c.gb;

    EXPECT_TRUE(LocalModelFit::pressureAllows(100e9, 1, true));
    EXPECT_TRUE(LocalModelFit::pressureAllows(100e9, std::nullopt, false));
    EXPECT_TRUE(LocalModelFit::pressureAllows(100, 100, false));
    EXPECT_FALSE(LocalModelFit::pressureAllows(101, 100, false));
}

TEST(LocalModelFit, MemAvailable) {
    struct Case {
        const char* name;
        QByteArray meminfo;
        std::optional<quint64> bytes;
    };
    const Case cases[] = {
        {"a normal table", "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n",
         quint64(8000000) * 1024},
        {"zero is a figure", "MemAvailable: 0 kB\n", quint64(0)},
        {"no line", "MemTotal: 1 kB\nMemFree: 1 kB\n", std::nullopt},
        {"no unit", "MemAvailable: 8000000\n", std::nullopt},
        {"another unit", "MemAvailable: 8000 MB\n", std::nullopt},
        {"not a number", "MemAvailable: lots kB\n", std::nullopt},
        {"negative", "MemAvailable: -5 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocalModelFit::availableBytes(c.meminfo), c.bytes);
    }
    const std::optional<quint64> now = LocalModelFit::availableBytesNow();
    ASSERT_TRUE(now);
    EXPECT_GT(*now, 0u);
}

TEST(LocalModelFit, StoredChoiceCleanUp) {
    SettingsSandbox sandbox;
    const Settings defaults = Settings::standard();
    struct Case {
        const char* name;
        QString stored;
        bool removed;
    };
    const Case cases[] = {
        {"the pick with spaces", u(u"\u00a0 qwen3.5:4b\t "), true},
        {"followed by a line break", "qwen3.5:4b\n", false},
        {"empty", "", false},
        {"another model", "qwen3.5:9b", false},
        {"auto stays", "auto", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.set("ollamaModel", c.stored);
        LocalModelFit::migrateStoredChoice(defaults, "qwen3.5:4b");
        EXPECT_EQ(defaults.contains("ollamaModel"), !c.removed);
    }
}

TEST(LocalModelFit, ServerQuestions) {
    LoopbackHttpServer server;
    qputenv("QUILLORY_OLLAMA_PORT", QByteArray::number(server.port()));
    const QByteArray tags = R"({"models":[{"name":"qwen3.5:4b-q8_0","size":1},{"name":"qwen3.5:9b:latest","size":7},
        {"name":"nosize"},{"name":"qwen3.5:4b","size":5}]})";
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        QString model;
        std::optional<quint64> size;
    };
    const Case cases[] = {
        {"exact name, not a longer one", LoopbackHttpServer::Reply::json(tags), "qwen3.5:4b", 5},
        {"name with :latest", LoopbackHttpServer::Reply::json(tags), "qwen3.5:9b", 7},
        {"no size", LoopbackHttpServer::Reply::json(tags), "nosize", std::nullopt},
        {"not listed", LoopbackHttpServer::Reply::json(tags), "qwen3.5", std::nullopt},
        {"status 500", LoopbackHttpServer::Reply::json(tags, 500), "qwen3.5:4b", std::nullopt},
        {"models not objects", LoopbackHttpServer::Reply::json(R"({"models":["qwen3.5:4b"]})"), "qwen3.5:4b",
         std::nullopt},
        {"HTML", LoopbackHttpServer::Reply::text("<html></html>"), "qwen3.5:4b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue("/api/tags", c.reply);
        EXPECT_EQ(LocalModelFit::installedSize(c.model), c.size);
    }
    server.enqueue("/api/ps", LoopbackHttpServer::Reply::json(R"({"models":[{"name":"b:1"},{"x":1},{"name":"a"}]})"));
    EXPECT_EQ(LocalModelFit::residentModels(), QStringList({"b:1", "a"}));
    qunsetenv("QUILLORY_OLLAMA_PORT");
}

}  // namespace
