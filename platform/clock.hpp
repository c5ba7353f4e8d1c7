#pragma once

#include <cstdint>

namespace platform {

// Seconds on the monotonic clock from a fixed but arbitrary origin, at the clock's full
// resolution; only differences of two readings mean anything.
double now_seconds();

// Puts the calling thread to sleep for at least this many milliseconds.
void sleep_ms(std::uint32_t milliseconds);

} // namespace platform
