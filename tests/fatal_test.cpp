/*
 * Tests for platform::fatal and run_fatal_boundary. A fatal call writes one line to stderr naming
 * the thread, file:line and message, then throws FatalError, so destructors run and the boundary
 * returns 101. An error_code is reported in its readable form with "(os error N)". A fatal call
 * inside in_release during a destructor, or during unwinding, ends the process with 101.
 */
#include "platform/fatal.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

struct Released {
    bool* flag;
    ~Released() { *flag = true; }
};

TEST(Fatal, ReportsOneLineThenUnwindsTheThread) {
    bool released = false;
    ::testing::internal::CaptureStderr();
    int line = 0;
    int status = platform::run_fatal_boundary([&] {
        Released guard{&released};
        // Records the line of the fatal call just below, so the expected message matches the
        // reported location; putting any line between the two breaks the test.
        line = __LINE__ + 1;
        platform::fatal("the message");
        return 0;
    });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    // The guard's destructor ran, so fatal unwound the lambda instead of ending the process.
    EXPECT_TRUE(released);
    EXPECT_EQ(err, "fatal error in thread 'main' at tests/fatal_test.cpp:" + std::to_string(line) +
                       ": the message\n");
}

TEST(Fatal, NamesOtherThreadsUnnamed) {
    ::testing::internal::CaptureStderr();
    int status = 0;
    // A thread of its own is reported as '<unnamed>', unlike the test's main thread.
    std::thread worker([&] {
        status = platform::run_fatal_boundary([] {
            platform::fatal("x");
            return 0;
        });
    });
    worker.join();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_TRUE(std::regex_match(
        err, std::regex("fatal error in thread '<unnamed>' at tests/fatal_test\\.cpp:[0-9]+: x\n")))
        << err;
}

TEST(Fatal, OsErrorsGiveTheirReadableForm) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(platform::fatal(std::error_code(ENOENT, std::generic_category())),
                 platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": No such file or directory (os error 2)\n"), std::string::npos) << err;
}

struct FailingRelease {
    ~FailingRelease() {
        platform::in_release([] { platform::fatal("release failed"); });
    }
};

// The release failure ends the process before `later` is destroyed, so the exit code is 101 rather
// than 3 or 0.
TEST(FatalDeathTest, AFailureInsideAReleaseEndsTheProcessWith101) {
    EXPECT_EXIT(
        {
            bool later_release_ran = false;
            {
                Released later{&later_release_ran};
                FailingRelease first;
            }
            std::exit(later_release_ran ? 3 : 0); // not reached
        },
        ::testing::ExitedWithCode(101),
        "fatal error in thread 'main' at tests/fatal_test.cpp:[0-9]+: release failed");
}

TEST(FatalDeathTest, AFailureWhileUnwindingEndsTheProcessWith101) {
    EXPECT_EXIT(
        {
            try {
                FailingRelease during_unwind;
                // The throw unwinds through during_unwind, whose release fails as well; stderr
                // shows "first" and then "release failed".
                platform::fatal("first");
            } catch (const platform::FatalError&) {
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(101), "first\n.*release failed");
}

} // namespace
