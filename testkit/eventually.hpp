#pragma once

#include <chrono>
#include <functional>

namespace testkit {

// Polls `done` every millisecond until it holds or the time is up; gives its last answer.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace testkit
