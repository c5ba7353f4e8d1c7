/*
 * Checks that platform::now_seconds never decreases over 100,000 calls, and that sleep_ms(1) and
 * sleep_ms(20) each last at least that long when measured by the same clock.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Clock, NeverGoesBack) {
    double previous = platform::now_seconds();
    for (int i = 0; i < 100'000; ++i) {
        const double now = platform::now_seconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Clock, SleepLastsAtLeastTheTimeAskedFor) {
    for (const std::uint32_t milliseconds : {1u, 20u}) {
        const double start = platform::now_seconds();
        platform::sleep_ms(milliseconds);
        // The milliseconds are converted to seconds before comparing: 20 gives at least 0.02.
        EXPECT_GE(platform::now_seconds() - start, milliseconds / 1000.0);
    }
}

} // namespace
