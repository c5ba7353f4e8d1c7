/*
 * Checks and trims UTF-8 text. sequence_length checks one encoded character against the UTF-8
 * rules: no overlong forms, no surrogates and nothing above U+10FFFF. utf8_error walks the bytes
 * one character at a time with it and reports the index of the first one that fails.
 * trim_white_space uses the same check, plus decode_at, to step over white-space characters from
 * the front, and walks back over continuation bytes to find where each trailing character starts.
 */
#include "platform/text.hpp"

#include <cstdint>

namespace platform {

namespace {

// Length of the valid sequence starting at bytes[i], or 0 when it is invalid; `incomplete` is set
// when the input ends inside an otherwise valid start.
std::size_t sequence_length(std::string_view bytes, std::size_t i, bool& incomplete) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    std::uint8_t first = byte(i);
    if (first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Only the second byte has a range that depends on the first byte; every later byte must be
    // 0x80 to 0xBF.
    std::uint8_t low = 0x80, high = 0xBF; // range of the second byte
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the final branch
    // with the lone continuation bytes and 0xF5 to 0xFF, and all of these return 0.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // For example, E0 80 80 would spell U+0000 in three bytes; with low at 0xA0 its second
        // byte fails.
        low = first == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = first == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // `incomplete` is set only when the input ends before a bad byte is found, so a wrong byte
        // followed by the end of the input still counts as invalid.
        if (i + k >= bytes.size()) {
            incomplete = true;
            return 0;
        }
        std::uint8_t b = byte(i + k);
        bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            return 0;
        }
    }
    return length;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
    auto byte = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<std::uint8_t>(text[k]));
    };
    switch (length) {
    case 1:
        return byte(i);
    case 2:
        // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        return (byte(i) & 0x1F) << 6 | (byte(i + 1) & 0x3F);
    case 3:
        return (byte(i) & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    default:
        return (byte(i) & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 | (byte(i + 2) & 0x3F) << 6 |
               (byte(i + 3) & 0x3F);
    }
}

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

} // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool incomplete = false;
        std::size_t length = sequence_length(bytes, i, incomplete);
        // Both messages give the index where the failing sequence starts, not where the bad byte
        // is.
        if (length == 0) {
            if (incomplete) {
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            }
            return "invalid utf-8 sequence from index " + std::to_string(i);
        }
        i += length;
    }
    return std::nullopt;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        bool incomplete = false;
        std::size_t length = sequence_length(text, begin, incomplete);
        // An invalid sequence also ends the scan, so invalid bytes and everything after them stay
        // in the result.
        if (length == 0 || !is_white_space(decode_at(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Stopping at `begin` keeps the walk back from reaching into the part already trimmed from
        // the front.
        while (start > begin && is_continuation(text[start])) {
            --start;
        }
        bool incomplete = false;
        std::size_t length = sequence_length(text, start, incomplete);
        // A length other than end - start means the bytes from `start` are not exactly one valid
        // character that ends at `end`; trimming stops there.
        if (length != end - start || !is_white_space(decode_at(text, start, length))) {
            break;
        }
        end = start;
    }
    // For text made only of white space, begin and end meet and the view is empty.
    return text.substr(begin, end - begin);
}

} // namespace platform
