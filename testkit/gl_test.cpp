/*
 * Keeps one shared OpenGL context for test fixtures. SetUpTestSuite makes a hidden window once,
 * makes its context current and loads GL functions through the window's lookup, while read_pixel
 * and near let tests read back and compare framebuffer colours.
 */
#include "testkit/gl_test.hpp"

#include <cstdlib>

namespace testkit {

std::optional<platform::Window> GlTest::window_;

void GlTest::SetUpTestSuite() {
    if (window_) {
        return;
    }
    // The last argument 0 leaves in place any video driver the environment already chose.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform::WindowRequest request;
    request.title = "test";
    request.size = std::pair<std::uint32_t, std::uint32_t>{width, height};
    request.vsync = false;
    window_.emplace(platform::Window::create(request));
    window_->make_current();
    // Functions can be loaded only once a context is current, so this must come after
    // make_current.
    gl_load(&platform::Window::lookup);
}

// The context stays for the whole executable: test suites share it.
void GlTest::TearDownTestSuite() {}

Pixel GlTest::read_pixel(int x, int y) {
    Pixel pixel{};
    // glFinish lets every pending draw complete before the read.
    glFinish();
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}

::testing::AssertionResult near(Pixel actual, Pixel expected, int tolerance) {
    for (int i = 0; i < 4; ++i) {
        // The channels are promoted to int before subtracting, so comparing 0 with 255 gives 255
        // rather than a wrapped byte; the unary plus below prints each channel as a number instead
        // of a character.
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << +actual[0] << ", " << +actual[1] << ", " << +actual[2] << ", "
                   << +actual[3] << "), expected (" << +expected[0] << ", " << +expected[1] << ", "
                   << +expected[2] << ", " << +expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace testkit
