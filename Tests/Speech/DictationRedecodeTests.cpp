#include "JournalFile.h"
#include "DictationRedecode.h"
#include "LoopbackHttpServer.h"
#include "QuilloryError.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDir>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

TEST(DictationRedecode, ForcedLanguage) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    struct Case {
        const char* name;
        QString raw;
        QLocale locale;
        QString language;
    };
    const QLocale polish(QLocale::Polish, QLocale::Poland), german(QLocale::German, QLocale::Germany);
    const Case cases[] = {
        {"Cyrillic alone, Polish locale", u(u"Привет всем"), polish, s("pl")},
        {"Cyrillic alone, German locale", u(u"Привет всем"), german, s("en")},
        {"a Polish Latin word decides", u(u"Привет dzięki"), german, s("pl")},
        {"English Latin words decide", u(u"Привет hello there"), polish, s("en")},
        {"digits and marks are no letters", u(u"Привет 42!"), polish, s("pl")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictationRedecode::language(c.raw, defaults, c.locale), c.language);
    }
    defaults.set(s("dictationLanguage"), s("uk"));
    EXPECT_EQ(DictationRedecode::language(u(u"hello dzięki"), defaults, polish), s("uk"));
}

TEST(DictationRedecode, ScriptsAndRemainder) {
    EXPECT_TRUE(DictationRedecode::needed(u(u"Привет")));
    EXPECT_TRUE(DictationRedecode::needed(u(u"xin chào việt")));  // a letter above U+024F
    EXPECT_FALSE(DictationRedecode::needed(u(u"zażółć gęślą jaźń")));
    EXPECT_EQ(DictationRedecode::latinRemainder(u(u" Привет, dzięki! ")), u(u", dzięki!"));
    EXPECT_EQ(DictationRedecode::latinRemainder(u(u"việt")), s("vit"));
    EXPECT_EQ(DictationRedecode::latinRemainder(u(u"Γειά σου")), QString());
}

TEST(DictationRedecode, TimeLimit) {
    const std::pair<const char*, double> cases[] = {
        {"abc", 30}, {"0", 30}, {"-5", 30}, {"inf", 30}, {"nan", 30}, {"12.5", 12.5}, {"1e300", 3600}, {"", 30},
    };
    for (const auto& [value, seconds] : cases)
        EXPECT_EQ(DictationRedecode::timeout(Env({{s("QUILLORY_REDECODE_TIMEOUT"), s(value)}})), seconds) << value;
    EXPECT_EQ(DictationRedecode::timeout(Env()), 30);
}

TEST(DictationRedecode, LocalModelChoice) {
    TempHome home;
    const QString cache = home.path() + "/models";
    QDir().mkpath(cache + "/openai_whisper-small");
    QDir().mkpath(cache + "/openai_whisper-base");
    home.write("models/openai_whisper-large-v3_947MB", "not a folder");
    EXPECT_EQ(DictationRedecode::availableLocalModel(cache, Env()), s("small"));
    EXPECT_EQ(DictationRedecode::availableLocalModel(cache, Env({{s("QUILLORY_REDECODE_MODEL"), s("tiny")}})), s("tiny"));
    QFile::remove(cache + "/openai_whisper-large-v3_947MB");
    QDir().mkpath(cache + "/openai_whisper-large-v3_947MB");
    EXPECT_EQ(DictationRedecode::availableLocalModel(cache, Env()), s("large-v3_947MB"));
    EXPECT_EQ(DictationRedecode::availableLocalModel(home.path() + "/empty", Env()), std::nullopt);
}

class RedecodeApplyTest : public ::testing::Test {
protected:
    DictationRedecode::Context context(const QString& cacheDir) {
        DictationRedecode::Context c;
        c.defaults = sandbox.settings();
        c.locale = QLocale(QLocale::Polish, QLocale::Poland);
        c.env = Env();
        c.cacheDir = cacheDir;
        c.scribe.baseURL = server.url(s("/v1")).toString();
        c.scribe.key = [] { return std::optional<QString>(s("sk-r")); };
        c.engine = &engine;
        c.meterJournal = journal.writer();
        c.journalPath = journalPath();
        return c;
    }
    QString journalPath() const { return journal.path; }
    QList<QJsonObject> rows() const { return journal.rows(); }

    TempHome home;
    JournalFile journal{home.path() + "/journal.jsonl"};
    SettingsSandbox sandbox;
    LoopbackHttpServer server;
    QString answer;
    bool loadFails = false;
    std::atomic<int> loads{0};
    DictationRedecode::Engine engine{[this](const QString& model) -> DictationRedecode::ForcedDecode {
        ++loads;
        if (loadFails) throw QuilloryError(s("cannot load ") + model);
        return [this](std::span<const float>, const QString& language, std::stop_token) {
            return QString(answer).replace(s("%1"), language);
        };
    }};
    const std::vector<float> samples = std::vector<float>(16000, 0.0f);
};

TEST_F(RedecodeApplyTest, LocalAttempts) {
    const QString raw = u(u"Привет всем");
    const QString models = home.path() + "/models";
    QDir().mkpath(models + "/openai_whisper-small");
    struct Case {
        const char* name;
        QString answer;
        bool loadFails;
        QString cache;
        QString text;
        QString engine;
        bool replaced;
    };
    const Case cases[] = {
        {"accepted, trimmed", s("  Cześć wszystkim (%1) \n"), false, models, u(u"Cześć wszystkim (pl)"), s("whisper"), true},
        {"empty", QString(), false, models, raw, s("whisper"), false},
        {"blank", s(" \n "), false, models, raw, s("whisper"), false},
        {"still Greek", u(u"Γειά %1"), false, models, raw, s("whisper"), false},
        {"a named model that does not load", s("x"), true, models, raw, s("whisper"), false},
        {"no model on this machine", s("x"), false, home.path() + "/none", raw, s("none"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        answer = c.answer;
        loadFails = c.loadFails;
        auto ctx = context(c.cache);
        if (c.loadFails) ctx.env.set(s("QUILLORY_REDECODE_MODEL"), s("tiny"));
        const auto result = DictationRedecode::apply(raw, samples, ASREngineChoice::Local, ctx);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.engine, c.engine);
        EXPECT_EQ(result.replaced, c.replaced);
        EXPECT_EQ(result.language, s("pl"));
        EXPECT_EQ(result.charsBefore, 11);
        EXPECT_EQ(result.charsAfter, c.text.size());
        const auto written = rows();
        ASSERT_EQ(written.size(), 1);
        QJsonObject expected = DictationRedecode::row(result);
        expected.insert(s("event"), s("dictation-redecode"));
        EXPECT_TRUE(written[0].contains(s("ts")));
        QJsonObject withoutTime = written[0];
        withoutTime.remove(s("ts"));
        EXPECT_EQ(withoutTime, expected);
    }
    // "small" loaded once and kept; "tiny" tried once.
    EXPECT_EQ(loads.load(), 2);
}

TEST_F(RedecodeApplyTest, APassedLimitStopsTheDecodeAndKeepsTheRawText) {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool stopped = false;
    DictationRedecode::Engine stuck([&](const QString&) -> DictationRedecode::ForcedDecode {
        return [&](std::span<const float>, const QString&, std::stop_token stop) {
            std::unique_lock lock(mutex);
            changed.wait(lock, stop, [] { return false; });
            stopped = true;
            changed.notify_all();
            return s("too late");
        };
    });
    const QString models = home.path() + "/models";
    QDir().mkpath(models + "/openai_whisper-base");
    auto ctx = context(models);
    ctx.engine = &stuck;
    ctx.env.set(s("QUILLORY_REDECODE_TIMEOUT"), s("0.05"));
    const auto result = DictationRedecode::apply(u(u"Привет"), samples, ASREngineChoice::Local, ctx);
    EXPECT_EQ(result.text, u(u"Привет"));
    EXPECT_EQ(result.engine, s("whisper"));
    EXPECT_FALSE(result.replaced);
    EXPECT_LT(result.ms, 5000);
    EXPECT_EQ(rows().size(), 1);
    // The stuck decode was told to stop, and did.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return stopped; }));
}

TEST_F(RedecodeApplyTest, TheEngineKeepsOneModel) {
    answer = s("ok");
    engine.transcribe(samples, s("small"), s("en"));
    engine.transcribe(samples, s("small"), s("pl"));
    EXPECT_EQ(loads.load(), 1);
    engine.transcribe(samples, s("base"), s("en"));
    engine.transcribe(samples, s("small"), s("en"));
    EXPECT_EQ(loads.load(), 3);
}

TEST_F(RedecodeApplyTest, CloudAttemptsAreMetered) {
    const QString raw = u(u"Привет");
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        bool replaced;
        QString meterEvent;
        int status;
    };
    const Case cases[] = {
        {"accepted", LoopbackHttpServer::Reply::json(R"({"text":"Cześć"})"), true, s("cloud-call"), 0},
        {"still Cyrillic: paid, not used", LoopbackHttpServer::Reply::json(R"({"text":"Привет"})"), false,
         s("cloud-call"), 0},
        {"empty", LoopbackHttpServer::Reply::json(R"({"text":""})"), false, s("cloud-error"), 0},
        {"a 401", LoopbackHttpServer::Reply::json(R"({"detail":"bad key"})", 401), false, s("cloud-error"), 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        server.clearRequests();
        server.enqueue(c.reply);
        const auto result = DictationRedecode::apply(raw, samples, ASREngineChoice::Scribe, context(QString()));
        EXPECT_EQ(result.engine, s("scribe"));
        EXPECT_EQ(result.replaced, c.replaced);
        const auto written = rows();
        ASSERT_EQ(written.size(), 2);
        EXPECT_EQ(written[0].value(s("event")).toString(), c.meterEvent);
        EXPECT_EQ(written[0].value(s("stage")).toString(), s("dictation-asr"));
        if (c.meterEvent == s("cloud-error")) EXPECT_EQ(written[0].value(s("status")).toInt(), c.status);
        else EXPECT_GT(written[0].value(s("usd")).toDouble(), 0);
        EXPECT_EQ(written[1].value(s("event")).toString(), s("dictation-redecode"));
        ASSERT_EQ(server.requestCount(), 1);
        EXPECT_TRUE(server.requests().first().body.contains("name=\"language_code\"\r\n\r\npl\r\n"));
    }
}

}  // namespace
