#include "InferenceCallGroup.h"
#include "InferenceContext.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <thread>

TEST(CallGroups, CountingOncePerIdentity) {
    InferenceCallGroup first, second;
    int client = 0;
    EXPECT_TRUE(first.markCounted(&client));
    EXPECT_FALSE(first.markCounted(&client));
    EXPECT_TRUE(second.markCounted(&client));
}

TEST(CallGroups, BindingAndNesting) {
    EXPECT_EQ(InferenceContext::callGroup(), nullptr);
    std::shared_ptr<InferenceCallGroup> outer, inner, unnamed;
    InferenceContext::withCallGroup([&] {
        outer = InferenceContext::callGroup();
        InferenceContext::withCallGroup([&] { inner = InferenceContext::callGroup(); });
        InferenceContext::withCallGroup(std::nullopt, [&] { unnamed = InferenceContext::callGroup(); });
        // A hop to another thread carries the group through a binding.
        std::thread([&, group = InferenceContext::callGroup()] {
            EXPECT_EQ(InferenceContext::callGroup(), nullptr);
            const InferenceContext::Binding carried(std::nullopt, group);
            EXPECT_EQ(InferenceContext::callGroup(), outer);
        }).join();
    });
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(inner, outer);
    EXPECT_EQ(unnamed, outer);
    EXPECT_EQ(InferenceContext::callGroup(), nullptr);
}

TEST(CallGroups, NamedGroupsUntilEnded) {
    std::shared_ptr<InferenceCallGroup> a, b, c, empty;
    InferenceContext::withCallGroup(s("request-1"), [&] { a = InferenceContext::callGroup(); });
    std::thread([&] { InferenceContext::withCallGroup(s("request-1"), [&] { b = InferenceContext::callGroup(); }); })
        .join();
    EXPECT_EQ(a, b);
    int client = 0;
    EXPECT_TRUE(a->markCounted(&client));
    fhl_call_group_end("request-1");
    InferenceContext::withCallGroup(s("request-1"), [&] { c = InferenceContext::callGroup(); });
    EXPECT_NE(c, a);
    EXPECT_TRUE(c->markCounted(&client));
    InferenceContext::withCallGroup(QString(), [&] { empty = InferenceContext::callGroup(); });
    EXPECT_EQ(empty, CallGroupRegistry::shared().group(QString()));
    fhl_call_group_end(nullptr);
    fhl_call_group_end("never-used");
    InferenceContext::endCallGroup(s("request-1"));
    InferenceContext::endCallGroup(QString());
}
