#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why the bytes are not valid UTF-8 ("invalid utf-8 sequence from index 3",
// "incomplete utf-8 byte sequence from index 7"), or nothing when they are.
std::optional<std::string> utf8_error(std::string_view bytes);

// Removes every leading and trailing character with the Unicode White_Space property, nothing else.
// The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

} // namespace platform
