#include "platform/window.hpp"

#include "platform/fatal.hpp"
#include "platform/gl.hpp"

#include <SDL.h>

#include <string>
#include <string_view>
#include <tuple>

namespace platform {

namespace {

// SDL's drivers that start with no screen at all: what they draw, nobody sees.
bool shows_nothing(std::string_view driver) {
    return driver == "offscreen" || driver == "dummy" || driver == "evdev";
}

// Whether SDL_VIDEODRIVER (the variable or the hint) lists the driver. SDL reads it as a
// comma-separated list of whole names, compared regardless of case; so is it read here.
bool named_in_video_driver_hint(std::string_view driver) {
    const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (hint == nullptr) {
        return false;
    }
    std::string_view list = hint;
    while (true) {
        std::size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        if (entry.size() == driver.size() &&
            SDL_strncasecmp(entry.data(), driver.data(), driver.size()) == 0) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

// Where no screen can be reached (an ssh session, a console without a display server), SDL falls
// back on a driver that shows nothing, and the show would play unseen. Such a driver is used only
// when SDL_VIDEODRIVER names it; otherwise the program ends, saying how to get a display.
void init_video() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fatal(std::string("Failed to initialise the video subsystem: ") + SDL_GetError());
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && shows_nothing(driver) && !named_in_video_driver_hint(driver)) {
        std::string name = driver; // SDL's own string goes with the subsystem
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        fatal("No display found: SDL could start only its " + name +
              " video driver, which shows nothing; set DISPLAY (X11) or WAYLAND_DISPLAY "
              "(Wayland), or name a driver in SDL_VIDEODRIVER");
    }
}

void set_attribute(SDL_GLattr attribute, int value) {
    if (SDL_GL_SetAttribute(attribute, value) != 0) {
        fatal(std::string("Failed to create the window: ") + SDL_GetError());
    }
}

} // namespace

Monitor primary_monitor() {
    init_video();
    // SDL lists the primary display first.
    SDL_DisplayMode mode{};
    SDL_Rect bounds{};
    bool found = SDL_GetNumVideoDisplays() > 0 && SDL_GetDesktopDisplayMode(0, &mode) == 0 &&
                 SDL_GetDisplayBounds(0, &bounds) == 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!found) {
        fatal("Failed to find the primary monitor");
    }
    return Monitor{0, static_cast<std::uint32_t>(mode.w), static_cast<std::uint32_t>(mode.h),
                   bounds.x, bounds.y};
}

Window Window::create(const WindowRequest& request) {
    init_video();
    // A failure past this point leaves nothing of ours alive but the subsystem.
    struct VideoGuard {
        bool armed = true;
        ~VideoGuard() {
            if (armed) {
                SDL_QuitSubSystem(SDL_INIT_VIDEO);
            }
        }
    } video_guard;

    SDL_GL_ResetAttributes();
    set_attribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.gl_major);
    set_attribute(SDL_GL_CONTEXT_MINOR_VERSION, request.gl_minor);
    set_attribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    set_attribute(SDL_GL_CONTEXT_FLAGS, 0);
    set_attribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    set_attribute(SDL_GL_RED_SIZE, 8);
    set_attribute(SDL_GL_GREEN_SIZE, 8);
    set_attribute(SDL_GL_BLUE_SIZE, 8);
    set_attribute(SDL_GL_ALPHA_SIZE, 8);
    set_attribute(SDL_GL_DEPTH_SIZE, 24);
    set_attribute(SDL_GL_STENCIL_SIZE, 8);
    set_attribute(SDL_GL_ACCELERATED_VISUAL, 1);
    set_attribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    set_attribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    set_attribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
    set_attribute(SDL_GL_STEREO, 0);

    std::uint32_t width = 0, height = 0;
    if (request.size) {
        std::tie(width, height) = *request.size;
    } else if (request.fullscreen) {
        width = request.fullscreen->width;
        height = request.fullscreen->height;
    } else {
        fatal("Failed to create the window: no size was requested");
    }

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    SDL_DisplayMode mode{};
    if (request.fullscreen) {
        // A real mode change, as a temporary one: SDL restores the desktop mode when the window
        // goes away.
        SDL_DisplayMode wanted{SDL_PIXELFORMAT_RGB888, static_cast<int>(width),
                               static_cast<int>(height), 0, nullptr};
        if (SDL_GetClosestDisplayMode(request.fullscreen->display_index, &wanted, &mode) ==
                nullptr ||
            mode.w != wanted.w || mode.h != wanted.h) {
            fatal("ChangeDisplaySettings failed: no display mode of " + std::to_string(width) +
                  "x" + std::to_string(height) + " at 32 bits per pixel");
        }
        flags |= SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS;
        x = request.fullscreen->x;
        y = request.fullscreen->y;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
    }

    SDL_Window* window = SDL_CreateWindow(request.title.c_str(), x, y, static_cast<int>(width),
                                          static_cast<int>(height), flags);
    if (window == nullptr) {
        fatal(std::string("Failed to create the window: ") + SDL_GetError());
    }
    if (request.fullscreen && SDL_SetWindowDisplayMode(window, &mode) != 0) {
        std::string error = SDL_GetError();
        SDL_DestroyWindow(window);
        fatal("ChangeDisplaySettings failed: " + error);
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        std::string error = SDL_GetError();
        SDL_DestroyWindow(window);
        fatal("Failed to create an OpenGL " + std::to_string(request.gl_major) + "." +
              std::to_string(request.gl_minor) + " core context: " + error);
    }
    video_guard.armed = false;
    const char* driver = SDL_GetCurrentVideoDriver();
    bool offscreen = driver != nullptr && std::string_view(driver) == "offscreen";
    return Window(window, context, request.vsync, offscreen);
}

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      context_(std::exchange(other.context_, nullptr)), vsync_(other.vsync_),
      offscreen_(other.offscreen_) {}

Window& Window::operator=(Window&& other) noexcept {
    std::swap(window_, other.window_);
    std::swap(context_, other.context_);
    std::swap(vsync_, other.vsync_);
    std::swap(offscreen_, other.offscreen_);
    return *this;
}

Window::~Window() {
    if (window_ == nullptr) {
        return;
    }
    // The context goes before the window it draws into.
    SDL_GL_DeleteContext(context_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::hide_cursor() {
    if (SDL_ShowCursor(SDL_DISABLE) < 0) {
        fatal(std::string("Failed to hide the cursor: ") + SDL_GetError());
    }
}

void Window::make_current() {
    if (SDL_GL_MakeCurrent(window_, context_) != 0) {
        fatal(std::string("Failed to make the OpenGL context current: ") + SDL_GetError());
    }
    // Vertical sync is a request: a driver that cannot honour it still draws.
    SDL_GL_SetSwapInterval(vsync_ ? 1 : 0);
}

void* Window::lookup(const char* name) {
    return SDL_GL_GetProcAddress(name);
}

std::optional<WindowEvent> Window::poll_event() {
    SDL_Event event;
    if (SDL_PollEvent(&event) == 0) {
        return std::nullopt;
    }
    switch (event.type) {
    case SDL_QUIT:
        return CloseRequested{};
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            return CloseRequested{};
        }
        return OtherEvent{};
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        KeyboardInput input;
        input.pressed = event.key.state == SDL_PRESSED;
        input.scan_code = static_cast<std::uint32_t>(event.key.keysym.scancode);
        if (event.key.keysym.sym != SDLK_UNKNOWN) {
            input.key = event.key.keysym.sym;
        }
        return input;
    }
    case SDL_DROPFILE: {
        DroppedFile dropped{event.drop.file != nullptr ? event.drop.file : ""};
        SDL_free(event.drop.file);
        return dropped;
    }
    case SDL_DROPTEXT:
        // SDL allocates the dropped text as it does a dropped file's path; the receiver frees it.
        SDL_free(event.drop.file);
        return OtherEvent{};
    default:
        return OtherEvent{};
    }
}

std::pair<std::uint32_t, std::uint32_t> Window::client_size() const {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

void Window::swap_buffers() {
    SDL_GL_SwapWindow(window_);
    // SDL's offscreen driver draws into a pbuffer, whose swap presents nothing and waits for
    // nothing: without waiting for the frame here, the driver queues frame after frame and then
    // stalls for seconds at a time, far behind the show's clock.
    if (offscreen_) {
        glFinish();
    }
}

} // namespace platform
