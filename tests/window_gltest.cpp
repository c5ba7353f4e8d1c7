// The window shell on the headless driver: the request of display mode 3, and the events it
// hands on.
#include "platform/gl.hpp"
#include "platform/window.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>
#include <variant>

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

TEST(Window, TheTextOfDroppedFilesAndDroppedTextIsFreedWhenPolled) {
    platform::WindowRequest request;
    request.title = "t";
    request.size = std::pair<std::uint32_t, std::uint32_t>{64, 64};
    platform::Window window = platform::Window::create(request);
    // Take what the window's creation queued. SDL keeps the entries of its event queue for
    // reuse, so once one event has passed, queueing another allocates nothing of SDL's own.
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    ASSERT_EQ(SDL_PushEvent(&user), 1);
    while (window.poll_event()) {
    }

    struct Case {
        Uint32 type;
        bool seen_as_dropped_file;
    } cases[] = {{SDL_DROPFILE, true}, {SDL_DROPTEXT, false}};
    for (const Case& c : cases) {
        const int allocations = SDL_GetNumAllocations();
        SDL_Event event{};
        event.type = c.type;
        // As SDL delivers a drop: text of its own allocation, which the receiver frees.
        event.drop.file = SDL_strdup("assets/dropped.txt");
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        bool dropped_file = false;
        while (std::optional<platform::WindowEvent> polled = window.poll_event()) {
            if (const auto* dropped = std::get_if<platform::DroppedFile>(&*polled)) {
                dropped_file = dropped->path == "assets/dropped.txt";
            }
        }
        EXPECT_EQ(dropped_file, c.seen_as_dropped_file) << c.type;
        EXPECT_EQ(SDL_GetNumAllocations(), allocations) << c.type;
    }
}

} // namespace
