/*
 * Matches an answer line against a fixed four-row table that mirrors the menu, accepting only a
 * single digit after trimming.
 */
#include "src/dialogue.hpp"

#include "platform/text.hpp"

#include <array>
#include <cstddef>

namespace dialogue {

namespace {

// In the order of the menu's rows.
constexpr std::array<ResolutionChoice, 4> resolution_choices = {{
    {std::nullopt, true},
    {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, true},
    {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, true},
    {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, false},
}};

} // namespace

std::optional<ResolutionChoice> choose_resolution(std::string_view answer_line) {
    std::string_view trimmed = platform::trim_white_space(answer_line);
    if (trimmed.size() != 1 || trimmed[0] < '0' || trimmed[0] > '3') {
        return std::nullopt;
    }
    // The digit's offset from '0' is the row: "3" picks index 3, 1280x720 windowed.
    return resolution_choices[static_cast<std::size_t>(trimmed[0] - '0')];
}

} // namespace dialogue
