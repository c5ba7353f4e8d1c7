/*
 * Tests the platform thread handle: join waits for the body and orders its writes, the handle owns
 * the body, a fatal error ends only its thread with a report on standard error, and dropping or
 * overwriting a handle lets its thread run on. StderrCapture redirects file descriptor 2 into a
 * temporary file so the reports can be compared. wait_for polls a channel with a five-second
 * bound, so a thread that never answers fails the test instead of hanging it.
 */
#include "platform/thread.hpp"

#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/fatal.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace {

// A handle can be moved but not copied; the reassignment test relies on a move assignment that
// cannot throw.
static_assert(!std::is_copy_constructible_v<platform::Thread>);
static_assert(std::is_nothrow_move_assignable_v<platform::Thread>);

// Sends standard error to a temporary file while it lives; `text` reads what was written.
class StderrCapture {
  public:
    // dup keeps the real standard error to put back later; the flush before dup2 sends text
    // already buffered to the old target, not into the capture.
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), 2);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }

    // Restores first, so everything is flushed into the file and later output goes back to the
    // real standard error; only text written before the first call is seen.
    std::string text() {
        restore();
        std::string text;
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) {
            text += static_cast<char>(c);
        }
        return text;
    }

  private:
    // saved_ becomes -1 after the first restore, so calls from text() and then from the destructor
    // do the work once.
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* file_;
    int saved_;
};

// Waits (bounded) for a message on `receiver`.
template <typename T> std::optional<T> wait_for(platform::Receiver<T>& receiver) {
    const double deadline = platform::now_seconds() + 5.0;
    while (platform::now_seconds() < deadline) {
        platform::Received<T> received = receiver.try_recv();
        if (received.status == platform::RecvStatus::message) {
            return std::move(received.message);
        }
        platform::sleep_ms(1);
    }
    return std::nullopt;
}

TEST(Thread, JoinWaitsForTheBody) {
    int result = 0;
    platform::Thread thread = platform::Thread::spawn([&result] { result = 42; });
    EXPECT_TRUE(thread.joinable());
    thread.join();
    EXPECT_FALSE(thread.joinable());
    // Read without a lock: the join orders the write before this read.
    EXPECT_EQ(result, 42);
}

TEST(Thread, TheBodyIsOwnedByTheThread) {
    // Once owned is moved into the body's capture, that capture holds the only reference; the weak
    // pointer expiring after join shows the body was destroyed with the thread, not kept by the
    // handle.
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    platform::Thread thread =
        platform::Thread::spawn([owned = std::move(owned)] { EXPECT_EQ(*owned, 1); });
    thread.join();
    EXPECT_TRUE(watch.expired());
}

TEST(Thread, AFatalErrorEndsOnlyThatThread) {
    StderrCapture capture;
    int line = 0;
    bool after_fatal = false;
    platform::Thread thread = platform::Thread::spawn([&] {
        // Records the line of the fatal call just below, which the report must name.
        line = __LINE__ + 1;
        platform::fatal("the watcher broke");
        after_fatal = true;
    });
    thread.join();
    EXPECT_FALSE(after_fatal);
    // A spawned thread is reported as '<unnamed>', and the statement after fatal never runs.
    EXPECT_EQ(capture.text(), "fatal error in thread '<unnamed>' at tests/thread_test.cpp:" +
                                  std::to_string(line) + ": the watcher broke\n");
}

// The thread waits for a word that is sent only after its handle has gone: had the release
// waited for the thread, this would never finish.
TEST(Thread, ReleaseOfTheHandleLetsTheThreadRunOn) {
    auto [go_sender, go_receiver] = platform::channel<int>();
    auto [reply_sender, reply_receiver] = platform::channel<int>();
    {
        platform::Thread thread = platform::Thread::spawn(
            [go = std::move(go_receiver), reply = std::move(reply_sender)]() mutable {
                if (std::optional<int> word = wait_for(go)) {
                    EXPECT_TRUE(reply.send(*word + 1));
                }
            });
    }
    ASSERT_TRUE(go_sender.send(1));
    EXPECT_EQ(wait_for(reply_receiver), 2);
}

TEST(Thread, AssigningOverAHandleLetsItsThreadRunOn) {
    auto [go_sender, go_receiver] = platform::channel<int>();
    auto [reply_sender, reply_receiver] = platform::channel<int>();
    platform::Thread waiting = platform::Thread::spawn(
        [go = std::move(go_receiver), reply = std::move(reply_sender)]() mutable {
            if (std::optional<int> word = wait_for(go)) {
                EXPECT_TRUE(reply.send(*word + 1));
            }
        });
    platform::Thread quick = platform::Thread::spawn([] {});
    // Assigning over the waiting handle releases it without joining; its thread still answers the
    // word sent afterwards.
    waiting = std::move(quick);
    EXPECT_FALSE(quick.joinable()); // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(go_sender.send(1));
    EXPECT_EQ(wait_for(reply_receiver), 2);
    waiting.join();
}

TEST(Thread, JoiningAnEmptyHandleIsAFatalErrorAtTheCallersSite) {
    StderrCapture capture;
    platform::Thread thread;
    const int line = __LINE__ + 1;
    // Joining a handle without a thread fails with the OS error 22, Invalid argument; the report
    // names the main thread and the line of this join call.
    EXPECT_THROW(thread.join(), platform::FatalError);
    EXPECT_EQ(capture.text(), "fatal error in thread 'main' at tests/thread_test.cpp:" +
                                  std::to_string(line) + ": Invalid argument (os error 22)\n");
}

} // namespace
