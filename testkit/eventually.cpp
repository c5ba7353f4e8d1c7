/*
 * Polls a predicate against a steady-clock deadline, sleeping one millisecond between tries.
 */
#include "testkit/eventually.hpp"

#include <thread>

namespace testkit {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A final call, so a change during the last sleep still counts.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testkit
