#pragma once

// The per-input checks of the fuzz targets, shared by the libFuzzer entry points (fuzz/*_fuzz.cpp)
// and the regression test that replays kept inputs (tests/fuzz_regression_test.cpp). Each takes
// the raw input and gives nothing when every check holds, else what went wrong. A crash, a hang
// or a memory error shows as such under the sanitizers; it is not caught here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fuzz {

// The first byte picks one of the image formats (its value modulo 8, in the order of
// platform::ImageFormat); the rest is the file's content. The file is decoded as that format:
// a decoded picture must hold width x height words, a failure must read "<format> decode error: "
// or "IO error: " followed by its reason.
std::optional<std::string> fuzz_texture(const std::uint8_t* data, std::size_t size);

// The input is one answer line. Lines that are not UTF-8 are left out, as the program stops at
// the read before it looks at them. The trim and the choice of a display mode must agree with a
// reference written apart from the program's own.
std::optional<std::string> fuzz_dialogue(const std::uint8_t* data, std::size_t size);

// The first byte picks the path: bit 0 clear, the rest is the info log of a failed compile; bit 0
// set, the rest is the source text, with a zero byte put in (at the third to eighth bits' value,
// modulo its length plus one) when it has none. Bit 1 set compiles through a program whose vertex
// shader compiles, so that the error passes while that shader is released. Every input must end
// in exactly one fatal report with the right message.
std::optional<std::string> fuzz_shader_log(const std::uint8_t* data, std::size_t size);

} // namespace fuzz
