#pragma once

// The start-up dialogue's texts and the match of its answer. Nothing here reads or writes the
// console: main does, so that the demo, the tests and the fuzzer share one copy of what is said
// and what an answer chooses.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace dialogue {

// Also the window's title.
constexpr std::string_view credit_line = "Brassfjell Moot // Vellmark";

// The lines written before the answer is read, in order, one line feed after each.
constexpr std::array<std::string_view, 7> menu_lines = {
    credit_line,
    "",
    "Resolution pls:",
    " - 0: Auto      Fullscreen (primary monitor res)",
    " - 1: 1920x1080 Fullscreen",
    " - 2: 1280x720  Fullscreen",
    " - 3: 1280x720  Windowed (resizeable)",
};

// The line written once an answer is accepted.
constexpr std::string_view acknowledgement = "thx bruh";

// The message of the fatal error that ends the dialogue on an answer that chooses no row.
constexpr std::string_view refusal = "ur input suxx";

// One row of the display-mode menu.
struct ResolutionChoice {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size; // none: the monitor's resolution
    bool fullscreen;
};

// The row that an answer line chooses: trimmed of its White_Space characters, the line must be
// exactly one of "0", "1", "2", "3". The line must be valid UTF-8.
std::optional<ResolutionChoice> choose_resolution(std::string_view answer_line);

} // namespace dialogue
