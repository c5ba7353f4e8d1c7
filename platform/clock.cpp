#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace platform {

// steady_clock, not high_resolution_clock: the latter follows the wall clock with this
// standard library, and the wall clock can jump.
double now_seconds() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleep_ms(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
