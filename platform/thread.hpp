#pragma once

#include "platform/fatal.hpp"

#include <source_location>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform {

// Handle of one joinable thread without a name and with the default stack size. The body runs
// inside a fatal boundary: a fatal error in it writes its report line and ends only that thread.
// Move-only. `join` waits for the thread's end; its owner calls it explicitly. A handle released
// (or assigned over) while it still holds an unjoined thread lets that thread run on by itself:
// the release never waits and never ends the process, which matters while a fatal error
// unwinds past a handle whose thread would only stop when told to.
class Thread {
  public:
    Thread() noexcept = default;

    // Starts `body` (called once with no arguments; it is moved into the new thread, which owns
    // it). A thread that cannot be created is a fatal error at the caller's site.
    template <typename Body>
    [[nodiscard]] static Thread
    spawn(Body&& body, std::source_location where = std::source_location::current()) {
        static_assert(std::is_invocable_v<std::decay_t<Body>&>);
        try {
            return Thread(std::thread([body = std::forward<Body>(body)]() mutable {
                run_fatal_boundary([&] {
                    body();
                    return 0;
                });
            }));
        } catch (const std::system_error& error) {
            fatal(error.code(), where);
        }
    }

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept {
        if (this != &other) {
            let_go();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~Thread() { let_go(); }

    // True while the handle holds a thread that has not been joined.
    bool joinable() const noexcept { return thread_.joinable(); }

    // Waits until the thread has ended. Joining an empty handle, or a thread from itself, is a
    // fatal error at the caller's site.
    void join(std::source_location where = std::source_location::current()) {
        try {
            thread_.join();
        } catch (const std::system_error& error) {
            fatal(error.code(), where);
        }
    }

  private:
    explicit Thread(std::thread thread) noexcept : thread_(std::move(thread)) {}

    void let_go() noexcept {
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

    std::thread thread_;
};

static_assert(std::is_nothrow_move_constructible_v<Thread>);

} // namespace platform
