#pragma once

#include "platform/gl.hpp"
#include "platform/window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace testkit {

using Pixel = std::array<std::uint8_t, 4>;

// Whether every channel of `actual` lies within `tolerance` of `expected`; says both when not.
::testing::AssertionResult near(Pixel actual, Pixel expected, int tolerance = 2);

// Test support: a real OpenGL 4.1 core context on Mesa, headless (SDL's offscreen driver), made
// once per test executable and current on the test thread. Fixtures derive from GlTest.
class GlTest : public ::testing::Test {
  public:
    static constexpr std::uint32_t width = 64;
    static constexpr std::uint32_t height = 64;

    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // The RGBA bytes of the pixel at (x, y) of the default framebuffer, y counted from the bottom.
    static Pixel read_pixel(int x, int y);

  private:
    static std::optional<platform::Window> window_;
};

} // namespace testkit
