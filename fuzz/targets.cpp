#include "fuzz/targets.hpp"

#include "engine/src/shaders.hpp"
#include "platform/fatal.hpp"
#include "platform/image.hpp"
#include "platform/text.hpp"
#include "src/dialogue.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_recorder.hpp"
#include "testkit/temp_dir.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace fuzz {

namespace {

std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// --- texture ---

// Where the scratch folder goes: in memory (/dev/shm) where there is one, since every input is
// written to a file in it; else the system's temporary folder.
std::filesystem::path scratch_base() {
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                            : std::filesystem::path();
}

// --- dialogue ---

using dialogue::ResolutionChoice;

// The Unicode White_Space characters, written out apart from the program's own list.
constexpr std::array<std::pair<char32_t, char32_t>, 11> white_space_ranges = {{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2028},
    {0x2029, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

bool is_white_space(char32_t c) {
    for (auto [first, last] : white_space_ranges) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

struct CodePoint {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

// Only for text that is valid UTF-8: the length follows from the first byte alone.
std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto first = static_cast<std::uint8_t>(text[i]);
        std::size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
        char32_t value = length == 1   ? first
                         : length == 2 ? first & 0x1Fu
                         : length == 3 ? first & 0x0Fu
                                       : first & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            value = value << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3Fu);
        }
        points.push_back({value, i, length});
        i += length;
    }
    return points;
}

// The rows of the display-mode menu, written out apart from the program's table.
std::optional<ResolutionChoice> expected_choice(std::string_view trimmed) {
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    if (trimmed == "0") {
        return ResolutionChoice{std::nullopt, true};
    }
    if (trimmed == "1") {
        return ResolutionChoice{Size{1920, 1080}, true};
    }
    if (trimmed == "2") {
        return ResolutionChoice{Size{1280, 720}, true};
    }
    if (trimmed == "3") {
        return ResolutionChoice{Size{1280, 720}, false};
    }
    return std::nullopt;
}

std::string describe(const std::optional<ResolutionChoice>& choice) {
    if (!choice) {
        return "no choice";
    }
    std::string text = choice->fullscreen ? "fullscreen " : "windowed ";
    if (choice->size) {
        text += std::to_string(choice->size->first) + "x" + std::to_string(choice->size->second);
    } else {
        text += "at the monitor's size";
    }
    return text;
}

// --- standard error ---

// Runs `body` with the C stream `stderr` pointed at `stream`. glibc's `stderr` is an ordinary
// variable, read at every write; the sanitizers and libFuzzer write their reports to descriptor 2
// or to streams of their own, so those still show.
template <typename F> void with_stderr(std::FILE* stream, F&& body) {
    struct Restore {
        std::FILE* saved;
        ~Restore() { stderr = saved; }
    } restore{stderr};
    stderr = stream;
    body();
}

// What `body` writes to standard error through the C stream.
template <typename F> std::string captured_stderr(F&& body) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* capture = ::open_memstream(&buffer, &size);
    if (capture == nullptr) {
        std::perror("fuzzing: open_memstream");
        std::abort();
    }
    with_stderr(capture, body);
    std::fclose(capture);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Where the image libraries' own warnings go: libpng and libtiff write one for nearly every
// broken input, and would bury the fuzzer's output.
std::FILE* null_stream() {
    static std::FILE* const stream = std::fopen("/dev/null", "w");
    return stream != nullptr ? stream : stderr;
}

// --- shader log ---

// Compiles the source as the path of the first input byte asks, and tells whether a fatal error
// ended it.
bool compile_ends_fatally(std::string_view source, bool through_program) {
    try {
        if (through_program) {
            engine::Program program("#version 410 core\nvoid main() {}\n", source);
        } else {
            engine::Shader shader(source, GL_FRAGMENT_SHADER);
        }
    } catch (const platform::FatalError&) {
        return true;
    }
    return false;
}

// The one report line of a fatal error raised in engine/src/shaders.cpp on this thread.
std::optional<std::string> check_report(const std::string& report, const std::string& message) {
    const std::string head = "fatal error in thread '" +
                             std::string(platform::current_thread_name()) +
                             "' at engine/src/shaders.cpp:";
    const std::string tail = ": " + message + "\n";
    bool ok = report.size() > head.size() + tail.size() && report.starts_with(head) &&
              report.ends_with(tail);
    if (ok) {
        const std::string_view line =
            std::string_view(report).substr(head.size(), report.size() - head.size() - tail.size());
        for (char c : line) {
            ok = ok && c >= '0' && c <= '9';
        }
    }
    if (!ok) {
        return "the report is\n" + report + "\nbut the message should be\n" + message;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> fuzz_texture(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    const auto format = static_cast<platform::ImageFormat>(data[0] % 8);
    const std::string decode_prefix =
        std::string(platform::image_format_name(format)) + " decode error: ";
    auto failed_properly = [&](const std::string& message) {
        return (message.starts_with(decode_prefix) && message.size() > decode_prefix.size()) ||
               (message.starts_with("IO error: ") && message.size() > 10);
    };

    // One folder per process, made at the first input and removed at the end; each input is
    // written to the same file in it.
    static const testkit::TempDir scratch("texture_fuzz.", scratch_base());
    const std::string path = (scratch / "picture").string();
    try {
        testkit::write_file(path, bytes_of(data + 1, size - 1));
    } catch (const std::system_error&) {
        return "could not write " + path;
    }
    platform::ImageResult<platform::ImageFile> opened = platform::open_image_file(path);
    if (!opened.ok()) {
        if (!failed_properly(opened.error().message)) {
            return "the open failed with \"" + opened.error().message + "\"";
        }
        return std::nullopt;
    }
    // Here and below value_or_fatal runs only once ok() holds, so it never fails.
    std::optional<platform::ImageResult<platform::PackedImage>> decoded;
    with_stderr(null_stream(), [&] {
        decoded.emplace(platform::decode_packed(std::move(opened).value_or_fatal(), format));
    });
    if (!decoded->ok()) {
        if (!failed_properly(decoded->error().message)) {
            return "the decode failed with \"" + decoded->error().message + "\"";
        }
        return std::nullopt;
    }
    const platform::PackedImage image = std::move(*decoded).value_or_fatal();
    if (image.words.size() != std::uint64_t{image.width} * image.height) {
        return "a picture of " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + " pixels came with " +
               std::to_string(image.words.size()) + " words";
    }
    if (image.words.size() > platform::max_picture_pixels) {
        return "a picture of " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + " pixels was decoded";
    }
    return std::nullopt;
}

std::optional<std::string> fuzz_dialogue(const std::uint8_t* data, std::size_t size) {
    const std::string_view line = bytes_of(data, size);
    if (platform::utf8_error(line)) {
        return std::nullopt;
    }

    const std::vector<CodePoint> points = decode(line);
    std::size_t first = 0;
    while (first < points.size() && is_white_space(points[first].value)) {
        ++first;
    }
    std::size_t end = points.size();
    while (end > first && is_white_space(points[end - 1].value)) {
        --end;
    }
    const std::size_t begin_byte = first < points.size() ? points[first].offset : line.size();
    const std::size_t end_byte =
        end > first ? points[end - 1].offset + points[end - 1].length : begin_byte;
    const std::string_view expected = line.substr(begin_byte, end_byte - begin_byte);

    const std::string_view trimmed = platform::trim_white_space(line);
    if (trimmed.data() != expected.data() || trimmed.size() != expected.size()) {
        return "the trim gave bytes " + std::to_string(trimmed.data() - line.data()) + " to " +
               std::to_string(trimmed.data() - line.data() + trimmed.size()) + ", expected " +
               std::to_string(begin_byte) + " to " + std::to_string(end_byte);
    }
    if (platform::utf8_error(trimmed)) {
        return std::string("the trim cut a character in two");
    }
    const std::vector<CodePoint> kept = decode(trimmed);
    if (!kept.empty() &&
        (is_white_space(kept.front().value) || is_white_space(kept.back().value))) {
        return std::string("the trim left White_Space at an end");
    }

    const std::optional<ResolutionChoice> chosen = dialogue::choose_resolution(line);
    const std::optional<ResolutionChoice> wanted = expected_choice(expected);
    const bool same =
        chosen.has_value() == wanted.has_value() &&
        (!chosen || (chosen->size == wanted->size && chosen->fullscreen == wanted->fullscreen));
    if (!same) {
        return "the answer chose " + describe(chosen) + ", expected " + describe(wanted);
    }
    return std::nullopt;
}

std::optional<std::string> fuzz_shader_log(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    const std::uint8_t path = data[0];
    const bool source_path = (path & 1) != 0;
    const bool through_program = (path & 2) != 0;
    const std::string rest(bytes_of(data + 1, size - 1));

    testkit::GlRecorder gl;
    std::string source;
    std::string message;
    if (source_path) {
        source = rest;
        if (source.find('\0') == std::string::npos) {
            source.insert(static_cast<std::size_t>(path >> 2) % (source.size() + 1), 1, '\0');
        }
        message = "zero byte found in the text at position " + std::to_string(source.find('\0'));
    } else {
        source = "#version 410 core\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
        gl.compile_statuses =
            through_program ? std::deque<GLint>{GL_TRUE, GL_FALSE} : std::deque<GLint>{GL_FALSE};
        gl.info_log = rest;
        if (std::optional<std::string> error = platform::utf8_error(rest)) {
            message = "shader info log is not valid UTF-8: " + *error;
        } else {
            message = "Shader compilation failed:\n" + rest;
        }
    }

    bool fatal = false;
    const std::string report =
        captured_stderr([&] { fatal = compile_ends_fatally(source, through_program); });
    if (!fatal) {
        return "the compile returned; report:\n" + report;
    }
    if (std::optional<std::string> wrong = check_report(report, message)) {
        return wrong;
    }
    // The vertex shader made before the failure is deleted while the error passes, and no
    // program object is made.
    if (through_program) {
        const std::vector<std::string>& calls = gl.calls();
        if (calls.empty() || calls.back() != "glDeleteShader(1)") {
            return std::string("the vertex shader was not deleted last");
        }
        for (const std::string& call : calls) {
            if (call.starts_with("glCreateProgram")) {
                return std::string("a program was made for a shader that failed");
            }
        }
    }
    return std::nullopt;
}

} // namespace fuzz
