#include "BlockingBridge.h"
#include "Environment.h"
#include "MessageError.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Hands the value through `left` threads, each started by the one before,
// before the promise gets it.
void relayStep(const std::shared_ptr<QPromise<int>>& promise, int value, int left) {
    if (left == 0) {
        promise->addResult(value);
        promise->finish();
        return;
    }
    std::thread([promise, value, left] { relayStep(promise, value + 1, left - 1); }).detach();
}

QFuture<int> relay(int value, int hops) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    relayStep(promise, value, hops);
    return promise->future();
}

TEST(BlockingBridge, ReturnsWhatTheOperationProduces) {
    EXPECT_EQ(blockingValue([] { return 42; }), 42);
    EXPECT_EQ(blockingValue([] { return QtFuture::makeReadyFuture(QStringLiteral("ready")); }), QStringLiteral("ready"));
    EXPECT_EQ(blockingValue([] { return relay(10, 6); }), 16);
}

TEST(BlockingBridge, HandsTheInputItselfToTheOperation) {
    struct Payload {
        int n = 5;
    } payload;
    const Payload* seen = nullptr;
    EXPECT_EQ(blockingValue(payload, [&](Payload& p) {
                  seen = &p;
                  return p.n;
              }),
              5);
    EXPECT_EQ(seen, &payload);

    auto owned = std::make_unique<int>(9);
    const int* address = owned.get();
    EXPECT_TRUE(blockingValue(std::move(owned), [&](std::unique_ptr<int>&& p) { return p.get() == address; }));
}

TEST(BlockingBridge, ErrorsReachTheCaller) {
    EXPECT_THROW(blockingValue([]() -> int { throw std::runtime_error("plain"); }), std::runtime_error);
    EXPECT_THROW(blockingValue([] {
                     return QtFuture::makeExceptionalFuture<int>(std::make_exception_ptr(std::logic_error("stored")));
                 }),
                 std::logic_error);
}

// Callers that fill every worker of the global pool still get their answers:
// the operations never wait for that pool.
TEST(BlockingBridge, CallersOnASmallGlobalPoolAllReturn) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int previous = pool->maxThreadCount();
    pool->setMaxThreadCount(2);
    QList<QFuture<int>> callers;
    for (int i = 0; i < 16; ++i)
        callers.append(QtConcurrent::run(pool, [i] { return blockingValue([i] { return relay(i, 3); }); }));
    int sum = 0;
    for (QFuture<int>& f : callers)
        sum += f.result();
    pool->setMaxThreadCount(previous);
    EXPECT_EQ(sum, (15 * 16) / 2 + 16 * 3);
}

TEST(Environment, ReadsOneVariable) {
    struct Case {
        const char* name;
        std::optional<QByteArray> value;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"FHC_ENV_UNSET", std::nullopt, std::nullopt},
        {"FHC_ENV_EMPTY", QByteArray(""), QString()},
        {"FHC_ENV_TEXT", QByteArray("caf\xc3\xa9"), QStringLiteral("café")},
        {"FHC_ENV_BROKEN", QByteArray("a\xff" "b"), QStringLiteral("a\uFFFD" "b")},
    };
    for (const Case& c : cases) {
        if (c.value)
            qputenv(c.name, *c.value);
        else
            qunsetenv(c.name);
        const std::optional<QString> got = environmentVariable(QString::fromLatin1(c.name));
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.name;
            EXPECT_FALSE(got->isNull()) << c.name;
        }
        qunsetenv(c.name);
    }
}

TEST(MessageError, DescribesItselfAsItsMessage) {
    struct Refused : MessageError {
        Refused() : MessageError(QStringLiteral("the model is not installed")) {}
    };
    try {
        throw Refused();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "the model is not installed");
        const auto* m = dynamic_cast<const MessageError*>(&e);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->message(), QStringLiteral("the model is not installed"));
        EXPECT_EQ(m->errorDescription(), m->message());
    }
}

}  // namespace
