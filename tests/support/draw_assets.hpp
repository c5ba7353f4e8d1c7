#pragma once

#include <cstdint>
#include <filesystem>

// Test support for the drawing nodes, which bind their assets by paths relative to the working
// directory ("assets/..."): a guard that works in another folder for a while, and small JPEG
// pictures written on the spot.

// Makes `path` the working directory; the one before comes back when the guard ends.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& path);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// Writes a JPEG (best quality) of width x height pixels, all of one colour. A flat picture comes
// back from the decoder within a step or two of that colour.
void write_solid_jpeg(const std::filesystem::path& path, int width, int height, Rgb colour);
