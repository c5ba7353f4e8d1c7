// The demo's main routine: the console dialogue, the window and its OpenGL context.

#include "src/main.hpp"

#include "platform/fatal.hpp"
#include "platform/gl.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

constexpr std::string_view credit_line = "Brassfjell Moot // Vellmark";

constexpr std::array<ResolutionChoice, 4> resolution_choices = {{
    {std::nullopt, true},
    {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, true},
    {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, true},
    {std::pair<std::uint32_t, std::uint32_t>{1280, 720}, false},
}};

// Each text is one write followed by a single line feed.
void write_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// One line of standard input, up to and including its line feed, as UTF-8 text.
std::string read_line() {
    std::string line;
    std::fflush(stdout);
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

} // namespace

std::optional<ResolutionChoice> choose_resolution(std::string_view answer_line) {
    std::string_view trimmed = platform::trim_white_space(answer_line);
    if (trimmed.size() != 1) {
        return std::nullopt;
    }
    for (char key : std::string_view("0123")) {
        if (trimmed[0] == key) {
            return resolution_choices[static_cast<std::size_t>(key - '0')];
        }
    }
    return std::nullopt;
}

namespace {

ResolutionChoice ask_resolution() {
    write_line(credit_line);
    write_line("");
    write_line("Resolution pls:");
    write_line(" - 0: Auto      Fullscreen (primary monitor res)");
    write_line(" - 1: 1920x1080 Fullscreen");
    write_line(" - 2: 1280x720  Fullscreen");
    write_line(" - 3: 1280x720  Windowed (resizeable)");

    std::optional<ResolutionChoice> choice;
    {
        std::string answer = read_line();
        choice = choose_resolution(answer);
        if (!choice) {
            platform::fatal("ur input suxx");
        }
    } // the answer line is released before the acknowledgement
    write_line("thx bruh");
    return *choice;
}

platform::Window open_window(const ResolutionChoice& choice) {
    platform::WindowRequest request;
    request.title = std::string(credit_line);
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

int run() {
    ResolutionChoice choice = ask_resolution();
    platform::Window window = open_window(choice);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main() {
    return platform::run_fatal_boundary(run);
}
