// The OpenGL wrappers' exact call sequences, through the recording OpenGL.
#include "engine/src/shaders.hpp"
#include "engine/src/texture.hpp"
#include "engine/src/vertex_array.hpp"
#include "engine/src/vertex_buffer.hpp"
#include "platform/fatal.hpp"
#include "testkit/gl_recorder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>

using namespace testkit;

namespace {

using Calls = std::vector<std::string>;

// Each test gets a fresh recorder; calls() lists the OpenGL calls made so far in order, with
// arguments and results, and clear() empties it.
class Wrappers : public ::testing::Test {
  protected:
    GlRecorder gl;
};

TEST_F(Wrappers, ProgramBuildAndRelease) {
    {
        engine::Program program("vertex text", "fragment text");
        // The recorder hands shaders and programs ids from one count, so the program gets 3 after
        // shaders 1 and 2.
        EXPECT_EQ(program.id(), 3u);
        EXPECT_EQ(gl.calls(), (Calls{
                                  "glCreateShader(GL_VERTEX_SHADER) -> 1",
                                  "glShaderSource(1, 1, [\"vertex text\"], null)",
                                  "glCompileShader(1)",
                                  "glGetShaderiv(1, GL_COMPILE_STATUS, [1])",
                                  "glCreateShader(GL_FRAGMENT_SHADER) -> 2",
                                  "glShaderSource(2, 1, [\"fragment text\"], null)",
                                  "glCompileShader(2)",
                                  "glGetShaderiv(2, GL_COMPILE_STATUS, [1])",
                                  "glCreateProgram() -> 3",
                                  "glAttachShader(3, 1)",
                                  "glAttachShader(3, 2)",
                                  "glLinkProgram(3)",
                              }));
        // Cleared inside the scope so that only the destructor's calls remain to compare.
        gl.clear();
    }
    // Release order: make program 0 current, detach both shaders, delete the program, then delete
    // the shaders.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glUseProgram(0)",
                              "glDetachShader(3, 1)",
                              "glDetachShader(3, 2)",
                              "glDeleteProgram(3)",
                              "glDeleteShader(1)",
                              "glDeleteShader(2)",
                          }));
}

TEST_F(Wrappers, MovedFromProgramReleasesNothing) {
    std::optional<engine::Program> first;
    first.emplace("v", "f");
    // The log is cleared after the move, so only the destruction of the moved-from value is
    // checked: it must make no call at all.
    engine::Program second = std::move(*first);
    gl.clear();
    first.reset();
    EXPECT_EQ(gl.calls(), Calls{});
    static_assert(std::is_nothrow_move_constructible_v<engine::Program>);
    static_assert(std::is_nothrow_move_constructible_v<engine::Texture>);
    static_assert(std::is_nothrow_move_constructible_v<engine::VertexBuffer>);
    static_assert(std::is_nothrow_move_constructible_v<engine::VertexArray>);
    static_assert(!std::is_copy_constructible_v<engine::Program>);
}

TEST_F(Wrappers, FailedVertexShaderNeverReachesTheFragmentSource) {
    // compile_statuses gives the status of successive compiles in order; here the first compile
    // fails.
    gl.compile_statuses = {GL_FALSE};
    gl.info_log = std::string("0:1(1): error: syntax error") + '\0';
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engine::Program("bad vertex", "fragment"), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The log is 27 characters plus its zero byte, so the length is 28; the fragment shader is
    // never created and no program is made.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glCreateShader(GL_VERTEX_SHADER) -> 1",
                              "glShaderSource(1, 1, [\"bad vertex\"], null)",
                              "glCompileShader(1)",
                              "glGetShaderiv(1, GL_COMPILE_STATUS, [0])",
                              "glGetShaderiv(1, GL_INFO_LOG_LENGTH, [28])",
                              "glGetShaderInfoLog(1, 28, null, ptr)",
                          }));
    // The whole log is printed, zero byte included, and then the line break.
    std::string expected_tail =
        std::string("Shader compilation failed:\n0:1(1): error: syntax error") + '\0' + "\n";
    ASSERT_GE(err.size(), expected_tail.size());
    EXPECT_EQ(err.substr(err.size() - expected_tail.size()), expected_tail);
    // The report begins with the thread name and the source file of the fatal call.
    EXPECT_EQ(err.rfind("fatal error in thread 'main' at engine/src/shaders.cpp:", 0), 0u) << err;
}

TEST_F(Wrappers, FailedFragmentShaderReleasesTheVertexShader) {
    // The vertex shader compiles and the fragment shader fails.
    gl.compile_statuses = {GL_TRUE, GL_FALSE};
    gl.info_log = "log";
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engine::Program("vertex", "bad fragment"), platform::FatalError);
    ::testing::internal::GetCapturedStderr();
    // The compiled vertex shader is deleted after the failure; no program is created and the
    // failed fragment shader gets no delete call.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glCreateShader(GL_VERTEX_SHADER) -> 1",
                              "glShaderSource(1, 1, [\"vertex\"], null)",
                              "glCompileShader(1)",
                              "glGetShaderiv(1, GL_COMPILE_STATUS, [1])",
                              "glCreateShader(GL_FRAGMENT_SHADER) -> 2",
                              "glShaderSource(2, 1, [\"bad fragment\"], null)",
                              "glCompileShader(2)",
                              "glGetShaderiv(2, GL_COMPILE_STATUS, [0])",
                              "glGetShaderiv(2, GL_INFO_LOG_LENGTH, [3])",
                              "glGetShaderInfoLog(2, 3, null, ptr)",
                              "glDeleteShader(1)",
                          }));
}

TEST_F(Wrappers, CompileStatusCountsOnlyItsLowByte) {
    struct Case {
        GLint status;
        bool compiles;
    } cases[] = {{1, true}, {0x101, true}, {0xFF, true}, {0, false}, {256, false}, {0x7F00, false}};
    for (const auto& c : cases) {
        gl.compile_statuses = {c.status};
        gl.info_log = "";
        ::testing::internal::CaptureStderr();
        bool compiled = true;
        try {
            engine::Shader shader("s", GL_VERTEX_SHADER);
        } catch (const platform::FatalError&) {
            compiled = false;
        }
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(compiled, c.compiles) << c.status;
        if (!c.compiles) {
            // An empty log leaves the message and its line break alone.
            EXPECT_TRUE(err.ends_with(": Shader compilation failed:\n\n")) << err;
        }
    }
}

TEST_F(Wrappers, LogThatIsNotUtf8ReportsTheDecodingError) {
    gl.compile_statuses = {GL_FALSE};
    // 'bad ' takes four bytes, so the first bad byte sits at index 4.
    gl.info_log = "bad \xff log";
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engine::Shader("s", GL_FRAGMENT_SHADER), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not valid UTF-8: invalid utf-8 sequence from index 4"), std::string::npos)
        << err;
    // The decoding error replaces the compile report rather than adding to it.
    EXPECT_EQ(err.find("Shader compilation failed"), std::string::npos);
}

TEST_F(Wrappers, ZeroBytesInTextsAreFatalWithTheirPosition) {
    ::testing::internal::CaptureStderr();
    // In 'ab', then a zero byte, then 'c', the zero byte is at position 2; the source is checked
    // before it reaches OpenGL.
    EXPECT_THROW(engine::Shader(std::string_view("ab\0c", 4), GL_VERTEX_SHADER),
                 platform::FatalError);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("zero byte found in the text at position 2"),
        std::string::npos);

    ::testing::internal::CaptureStderr();
    // A uniform name is checked the same way; its zero byte comes first, at position 0.
    EXPECT_THROW(engine::ProgramBinding::get_uniform_location(1, std::string_view("\0x", 2)),
                 platform::FatalError);
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("zero byte found in the text at position 0"),
        std::string::npos);
}

TEST_F(Wrappers, UniformSettersLookTheLocationUpOnEveryCall) {
    gl.uniform_locations = {{"iResolution", 4}, {"iGlobalTime", 7}, {"bgTex", 2}};
    {
        // A binding made straight from a program id records no glUseProgram of its own; only its
        // end is recorded.
        engine::ProgramBinding binding(9);
        binding.uniform3f("iResolution", 1280.0f, 720.0f, 0.0f);
        binding.uniform1f("iGlobalTime", 1.5f);
        binding.uniform1f("iGlobalTime", 2.5f);
        binding.uniform1i("bgTex", 0);
        binding.uniform1i("missing", 3);
    }
    // Every setter asks for the location again, even for the same name twice; a missing name gives
    // -1 and the setter still passes it to glUniform1i.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glGetUniformLocation(9, \"iResolution\") -> 4",
                              "glUniform3f(4, 1280, 720, 0)",
                              "glGetUniformLocation(9, \"iGlobalTime\") -> 7",
                              "glUniform1f(7, 1.5)",
                              "glGetUniformLocation(9, \"iGlobalTime\") -> 7",
                              "glUniform1f(7, 2.5)",
                              "glGetUniformLocation(9, \"bgTex\") -> 2",
                              "glUniform1i(2, 0)",
                              "glGetUniformLocation(9, \"missing\") -> -1",
                              "glUniform1i(-1, 3)",
                              "glUseProgram(0)",
                          }));
}

TEST_F(Wrappers, TextureUploadAndRelease) {
    {
        // Creation generates, binds, sets both filters, uploads the words as BGRA bytes and
        // unbinds, leaving nothing bound.
        engine::Texture texture(engine::TextureImage{2, 1, {0xFF0000FFu, 0x80112233u}});
        EXPECT_EQ(gl.calls(), (Calls{
                                  "glGenTextures(1, [1])",
                                  "glBindTexture(GL_TEXTURE_2D, 1)",
                                  "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 9729)",
                                  "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, 9729)",
                                  "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_BGRA, "
                                  "GL_UNSIGNED_BYTE, ptr)",
                                  "glBindTexture(GL_TEXTURE_2D, 0)",
                              }));
        // Bytes in memory: blue, green, red, alpha.
        std::vector<std::byte> expected(8);
        const std::uint32_t words[] = {0xFF0000FFu, 0x80112233u};
        // Copying the words gives the bytes in machine order; on a little-endian machine
        // 0xFF0000FF lies as FF 00 00 FF, which as blue, green, red, alpha is opaque blue.
        std::memcpy(expected.data(), words, 8);
        EXPECT_EQ(gl.texture_uploads.at(0), expected);
        gl.clear();
    }
    // Release deletes the texture without any unbinding.
    EXPECT_EQ(gl.calls(), Calls{"glDeleteTextures(1, [1])"});
}

TEST_F(Wrappers, TextureWithoutPixelsUploadsNothingAndAMismatchIsFatal) {
    engine::Texture empty(engine::TextureImage{0, 5, {}});
    // The fifth call is the upload; a 0 x 5 image has no pixels, so it passes a null pointer.
    EXPECT_EQ(gl.calls().at(4),
              "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 5, 0, GL_BGRA, GL_UNSIGNED_BYTE, null)");
    gl.clear();
    ::testing::internal::CaptureStderr();
    // Three pixels against 2 x 2 = 4 expected is fatal before any OpenGL call is made.
    EXPECT_THROW(engine::Texture(engine::TextureImage{2, 2, {1, 2, 3}}), platform::FatalError);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "texture image holds 3 pixels, expected 2 x 2"),
              std::string::npos);
    EXPECT_EQ(gl.calls(), Calls{});
}

TEST_F(Wrappers, VertexBufferAttachedToAVertexArray) {
    const std::array<GLint, 4> quad = {-1, 1, 1, -1};
    {
        engine::VertexBuffer buffer{std::span<const GLint>(quad)};
        engine::VertexArray array;
        engine::VertexArrayBinding array_binding = array.bind();
        array_binding.attach(buffer, 3, 2, GL_INT);
    }
    // Four GLints make 16 bytes; attach binds the buffer only around glVertexAttribPointer, and at
    // the end of the scope values end in reverse order: the array binding unbinds, then the array
    // and then the buffer are deleted.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glGenBuffers(1, [1])",
                              "glBindBuffer(GL_ARRAY_BUFFER, 1)",
                              "glBufferData(GL_ARRAY_BUFFER, 16, ptr, GL_STATIC_DRAW)",
                              "glBindBuffer(GL_ARRAY_BUFFER, 0)",
                              "glGenVertexArrays(1, [1])",
                              "glBindVertexArray(1)",
                              "glBindBuffer(GL_ARRAY_BUFFER, 1)",
                              "glVertexAttribPointer(3, 2, GL_INT, GL_FALSE, 0, null)",
                              "glEnableVertexAttribArray(3)",
                              "glBindBuffer(GL_ARRAY_BUFFER, 0)",
                              "glBindVertexArray(0)",
                              "glDeleteVertexArrays(1, [1])",
                              "glDeleteBuffers(1, [1])",
                          }));
    std::vector<std::byte> expected(16);
    std::memcpy(expected.data(), quad.data(), 16);
    EXPECT_EQ(gl.buffer_uploads.at(0), expected);
}

TEST_F(Wrappers, EmptyVertexDataGivesAnEmptyBuffer) {
    engine::VertexBuffer buffer{std::span<const float>()};
    // The third call is the upload: size 0 with a null pointer, not a skipped call.
    EXPECT_EQ(gl.calls().at(2), "glBufferData(GL_ARRAY_BUFFER, 0, null, GL_STATIC_DRAW)");
}

TEST_F(Wrappers, EachGuardBindsObjectZeroWhenItEnds) {
    struct Case {
        const char* name;
        std::function<void()> bind_and_release;
        Calls calls;
    } cases[] = {
        {"program", [] { engine::ProgramBinding binding(5); }, {"glUseProgram(0)"}},
        {"texture unit 2",
         [] { engine::TextureBinding binding(2); },
         {"glActiveTexture(GL_TEXTURE2)", "glBindTexture(GL_TEXTURE_2D, 0)"}},
        {"vertex buffer",
         [] { engine::VertexBufferBinding binding; },
         {"glBindBuffer(GL_ARRAY_BUFFER, 0)"}},
        {"vertex array", [] { engine::VertexArrayBinding binding; }, {"glBindVertexArray(0)"}},
    };
    for (const auto& c : cases) {
        gl.clear();
        c.bind_and_release();
        EXPECT_EQ(gl.calls(), c.calls) << c.name;
    }
}

TEST_F(Wrappers, BindsMakeTheirObjectCurrent) {
    engine::Program program("v", "f");
    engine::Texture texture(engine::TextureImage{1, 1, {0}});
    gl.clear();
    {
        engine::ProgramBinding program_binding = program.bind();
        engine::TextureBinding texture_binding = texture.bind(1);
        EXPECT_EQ(program_binding.program(), 3u);
        EXPECT_EQ(texture_binding.unit(), 1u);
    }
    // bind makes the program current and binds the texture on unit 1; the guards end in reverse
    // order, so the texture unit is cleared before program 0 is made current.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glUseProgram(3)",
                              "glActiveTexture(GL_TEXTURE1)",
                              "glBindTexture(GL_TEXTURE_2D, 1)",
                              "glActiveTexture(GL_TEXTURE1)",
                              "glBindTexture(GL_TEXTURE_2D, 0)",
                              "glUseProgram(0)",
                          }));
}

} // namespace
