#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct SDL_Window;

namespace platform {

// The display the system marks as primary, with its current resolution and desktop position.
struct Monitor {
    int display_index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int x = 0;
    int y = 0;
};

// Ends the program with "Failed to find the primary monitor" when there is none.
//
// This and Window::create end the program when SDL finds no display and falls back on a video
// driver that shows nothing (offscreen, dummy, evdev), unless SDL_VIDEODRIVER names that driver.
Monitor primary_monitor();

// What the program asks of the shell. Everything not listed stays at the shell's defaults; the
// pixel format is fixed: 24 colour bits, 8 alpha, 24 depth, 8 stencil, accelerated, no
// multisampling, sRGB or stereo, no debug or shared context.
struct WindowRequest {
    std::string title;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<Monitor> fullscreen;
    int gl_major = 4;
    int gl_minor = 1;
    bool vsync = true;
};

// Window events as the program tells them apart.
struct CloseRequested {};
struct KeyboardInput {
    bool pressed = false;
    std::uint32_t scan_code = 0;
    std::optional<std::int32_t> key; // virtual key code, when the key has one
};
struct DroppedFile {
    std::string path;
};
struct OtherEvent {};
using WindowEvent = std::variant<CloseRequested, KeyboardInput, DroppedFile, OtherEvent>;

inline constexpr std::int32_t key_escape = 27; // the Escape key's virtual key code

// The one window with its OpenGL context. Owns both; its end deletes the context, closes the
// window and shuts the video subsystem down.
class Window {
  public:
    // Fullscreen requests switch the monitor to a mode of the requested size at 32 bits per pixel;
    // without a size the monitor's current resolution is used. Any failure is fatal and reports
    // the shell's creation error.
    static Window create(const WindowRequest& request);

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    void hide_cursor();
    // Makes the context current on the calling thread and applies the vertical-sync request.
    void make_current();
    // The address of an OpenGL function, or null; needs a current context.
    static void* lookup(const char* name);
    // The next queued event, or nothing; never waits.
    std::optional<WindowEvent> poll_event();
    // Client-area size in pixels.
    std::pair<std::uint32_t, std::uint32_t> client_size() const;
    void swap_buffers();

  private:
    Window(SDL_Window* window, void* context, bool vsync, bool offscreen) noexcept
        : window_(window), context_(context), vsync_(vsync), offscreen_(offscreen) {}

    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    bool vsync_ = true;
    bool offscreen_ = false;
};

} // namespace platform
