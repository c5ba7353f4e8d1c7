#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// One row of the display-mode menu.
struct ResolutionChoice {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size; // none: the monitor's resolution
    bool fullscreen;
};

// The row that an answer line chooses: trimmed of its White_Space characters, the line must be
// exactly one of "0", "1", "2", "3". The line must be valid UTF-8.
std::optional<ResolutionChoice> choose_resolution(std::string_view answer_line);
