// The demo's main routine: the console dialogue, the window and its OpenGL
// context, the engine's set-up and preload, the music, the frame loop and the
// shutdown.

#include "engine/src/asset_manager.hpp"
#include "engine/src/context.hpp"
#include "engine/src/nodes.hpp"
#include "platform/clock.hpp"

#include "platform/fatal.hpp"
#include "platform/gl.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"
#include "src/audio.hpp"
#include "src/dialogue.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace {

constexpr double DEMO_LENGTH = 107.0; // seconds of music

constexpr const char* quad_vertex_path = "assets/Quad.vert";
constexpr const char* invite_fragment_path = "assets/Quorvalen16Invite.frag";
constexpr std::array<const char*, 3> invite_texture_paths = {
    "assets/forest_4k.jpg", "assets/forest_env.jpg", "assets/scroller.jpg"};
constexpr const char* music_path = "assets/quorvalen16inviteaudio3.ogg";

// Each text is one write followed by a single line feed, flushed at once as a console shows it,
// also when standard output is a pipe. Output that cannot be written (a full disk, a reader that
// has gone away) is a failure like any other, not something to carry on past.
void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0 || std::ferror(stdout)) {
        platform::fatal_for_file("standard output", std::error_code(errno, std::system_category()));
    }
}

// One line of standard input, up to and including its line feed, as UTF-8 text.
std::string read_line() {
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            break;
        }
    }
    if (std::ferror(stdin)) {
        platform::fatal(std::error_code(errno, std::generic_category()));
    }
    if (auto error = platform::utf8_error(line)) {
        platform::fatal("stream did not contain valid UTF-8: " + *error);
    }
    return line;
}

dialogue::ResolutionChoice ask_resolution() {
    for (std::string_view line : dialogue::menu_lines) {
        write_line(line);
    }

    std::optional<dialogue::ResolutionChoice> choice;
    {
        std::string answer = read_line();
        choice = dialogue::choose_resolution(answer);
        if (!choice) {
            platform::fatal(dialogue::refusal);
        }
    } // the answer line is released before the acknowledgement
    write_line(dialogue::acknowledgement);
    return *choice;
}

platform::Window open_window(const dialogue::ResolutionChoice& choice) {
    platform::WindowRequest request;
    request.title = std::string(dialogue::credit_line);
    request.size = choice.size;
    if (choice.fullscreen) {
        request.fullscreen = platform::primary_monitor();
    }
    request.gl_major = 4;
    request.gl_minor = 1;
    request.vsync = true;
    platform::Window window = platform::Window::create(request);
    window.hide_cursor();
    window.make_current();
    gl_load(&platform::Window::lookup);
    return window;
}

// Every compile and decode happens here, before the music starts. The textures
// are all bound on unit 0: the unit is no part of a texture's key, so the node
// finds them loaded on its own units.
void preload(engine::AssetManager& manager) {
    {
        engine::ProgramBinding binding =
            manager.bind_program(quad_vertex_path, invite_fragment_path);
    }
    for (const char* path : invite_texture_paths) {
        engine::TextureBinding binding = manager.bind_texture(path, 0);
    }
}

// Takes every pending event without waiting; true when the show must end now.
// Events queued behind the ending one are left alone.
bool drain_events(platform::Window& window) {
    while (std::optional<platform::WindowEvent> event = window.poll_event()) {
        if (std::holds_alternative<platform::CloseRequested>(*event)) {
            return true;
        }
        if (const auto* input = std::get_if<platform::KeyboardInput>(&*event)) {
            if (input->pressed && input->key == platform::key_escape) {
                return true;
            }
        }
        // Anything else, a dropped file's path included, ends with the event.
    }
    return false;
}

int run() {
    dialogue::ResolutionChoice choice = ask_resolution();

    // What main owns, in order of creation; locals end in reverse order, so the
    // shutdown (and the unwinding after a fatal error) releases the music, the
    // node, the asset manager and then the window with its context.
    platform::Window window = open_window(choice);
    engine::AssetManager manager;
    auto node = std::make_unique<engine::Quorvalen16Invite>("LOL QUORVALEN SUXX");
    preload(manager);
    audio::Audio music = audio::play(music_path);
    const double start = platform::now_seconds();

    while (true) {
        if (drain_events(window)) {
            break;
        }
        const double elapsed = platform::now_seconds() - start;
        if (elapsed >= DEMO_LENGTH) {
            break;
        }
        manager.update();
        auto [width, height] = window.client_size();
        glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
        const engine::Context context(manager, static_cast<std::int32_t>(width),
                                      static_cast<std::int32_t>(height), elapsed);
        node->render(context);
        window.swap_buffers();
        platform::sleep_ms(1);
    }
    return 0;
}

} // namespace

int main() {
    // A write to a reader that has gone away then fails with EPIPE and is reported, where the
    // signal would end the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    return platform::run_fatal_boundary(run);
}
