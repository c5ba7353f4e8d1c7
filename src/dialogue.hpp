#pragma once

// The match of the start-up dialogue's answer. Nothing here reads or writes the console: main
// does, so that the demo, the tests and the fuzzer share one copy of what an answer chooses.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace dialogue {

// One row of the display-mode menu.
struct ResolutionChoice {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size; // none: the monitor's resolution
    bool fullscreen;
};

// The row that an answer line chooses: trimmed of its White_Space characters, the line must be
// exactly one of "0", "1", "2", "3". The line must be valid UTF-8.
std::optional<ResolutionChoice> choose_resolution(std::string_view answer_line);

} // namespace dialogue
