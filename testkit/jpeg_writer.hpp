#pragma once

#include <cstdint>
#include <filesystem>

namespace testkit {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Writes a JPEG (best quality) of width x height pixels, all of one colour. A flat picture comes
// back from the decoder within a step or two of that colour.
void write_solid_jpeg(const std::filesystem::path& path, int width, int height, Rgb colour);

} // namespace testkit
