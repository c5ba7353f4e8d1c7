// The window shell on the headless driver: the request of display mode 3.
#include "platform/gl.hpp"
#include "platform/window.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Window, ModeThreeGivesA1280x720WindowWithA41CoreContext) {
    platform::WindowRequest request;
    request.title = "Brassfjell Moot // Vellmark";
    request.size = std::pair<std::uint32_t, std::uint32_t>{1280, 720};
    platform::Window window = platform::Window::create(request);
    window.hide_cursor();
    window.make_current();
    gl_load(&platform::Window::lookup);

    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 41);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(window.client_size(), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));

    GLint depth = 0, stencil = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_DEPTH,
                                          GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_STENCIL,
                                          GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencil);
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(stencil, 8);
    window.swap_buffers();
}

TEST(Window, FullscreenWithoutSizeTakesTheMonitorsResolution) {
    platform::Monitor monitor = platform::primary_monitor();
    ASSERT_GT(monitor.width, 0u);
    platform::WindowRequest request;
    request.title = "t";
    request.fullscreen = monitor;
    platform::Window window = platform::Window::create(request);
    window.make_current();
    EXPECT_EQ(window.client_size(),
              (std::pair<std::uint32_t, std::uint32_t>{monitor.width, monitor.height}));
}

} // namespace
