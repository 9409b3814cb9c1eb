#include "QLExceptionCatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(QLCatchException, ReturnsWhatTheBlockThrew) {
    int sideEffects = 0;
    EXPECT_EQ(QLCatchException([&] { ++sideEffects; }), nullptr);

    const auto caught = QLCatchException([&] {
        ++sideEffects;
        throw std::runtime_error("tap format rejected");
    });
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(sideEffects, 2) << "work done before the throw stays done";
    try {
        std::rethrow_exception(caught);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "tap format rejected");
    }
}

}  // namespace
