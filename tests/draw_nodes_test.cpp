// The drawing nodes through the recording OpenGL: every call of a render, in order and with its
// arguments, against a real asset manager whose files are small stand-ins in a temporary folder.
#include "engine/src/asset_manager.hpp"
#include "engine/src/context.hpp"
#include "engine/src/nodes.hpp"
#include "platform/fatal.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_recorder.hpp"
#include "testkit/jpeg_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/working_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

using namespace testkit;

namespace {

using Calls = std::vector<std::string>;
using engine::Context;
using engine::FloatProperty;
using engine::Node;
using engine::StringProperty;

// Uniform locations the recorder hands out; -1 for any other name.
constexpr GLint resolution_location = 4;
constexpr GLint time_location = 7;
constexpr GLint bg_location = 1;
constexpr GLint env_location = 2;
constexpr GLint scroll_location = 3;

std::vector<std::byte> bytes_of(const void* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    std::memcpy(bytes.data(), data, size);
    return bytes;
}

template <typename T, std::size_t N> std::vector<std::byte> bytes_of(const std::array<T, N>& data) {
    return bytes_of(data.data(), sizeof(T) * N);
}

std::string id(GLuint value) {
    return std::to_string(value);
}

std::string ids(GLuint value) {
    return "[" + std::to_string(value) + "]";
}

void append(Calls& calls, const Calls& more) {
    calls.insert(calls.end(), more.begin(), more.end());
}

// An array buffer made and filled with `size` bytes.
Calls buffer_calls(GLuint buffer, int size) {
    return {
        gl_call("glGenBuffers", 1, ids(buffer)),
        gl_call("glBindBuffer", "GL_ARRAY_BUFFER", buffer),
        gl_call("glBufferData", "GL_ARRAY_BUFFER", size, "ptr", "GL_STATIC_DRAW"),
        "glBindBuffer(GL_ARRAY_BUFFER, 0)",
    };
}

Calls vertex_array_calls(GLuint array) {
    return {gl_call("glGenVertexArrays", 1, ids(array)), gl_call("glBindVertexArray", array)};
}

// Attribute `index` of the bound vertex array, read from `buffer`.
Calls attribute_calls(GLuint buffer, int index, int components, const char* type) {
    return {
        gl_call("glBindBuffer", "GL_ARRAY_BUFFER", buffer),
        gl_call("glVertexAttribPointer", index, components, type, "GL_FALSE", 0, "null"),
        gl_call("glEnableVertexAttribArray", index),
        "glBindBuffer(GL_ARRAY_BUFFER, 0)",
    };
}

// The vertex array's release, then its buffers' in the order given.
Calls release_calls(GLuint array, std::initializer_list<GLuint> buffers) {
    Calls calls = {"glBindVertexArray(0)", gl_call("glDeleteVertexArrays", 1, ids(array))};
    for (GLuint buffer : buffers) {
        calls.push_back(gl_call("glDeleteBuffers", 1, ids(buffer)));
    }
    return calls;
}

// The quad's buffer and vertex array up to its attribute, and their release.
Calls quad_setup_calls(GLuint buffer, GLuint array) {
    Calls calls = buffer_calls(buffer, 48);
    append(calls, vertex_array_calls(array));
    append(calls, attribute_calls(buffer, 0, 2, "GL_INT"));
    return calls;
}

Calls quad_release_calls(GLuint buffer, GLuint array) {
    return release_calls(array, {buffer});
}

std::string uniform_location_call(GLuint program, const char* name, GLint location) {
    return "glGetUniformLocation(" + id(program) + ", \"" + name + "\") -> " +
           std::to_string(location);
}

// "iResolution" and "iGlobalTime" as the effect nodes set them; `resolution` and `time` are the
// values as the recorder prints them.
Calls effect_uniform_calls(GLuint program, const std::string& resolution, const std::string& time) {
    return {
        uniform_location_call(program, "iResolution", resolution_location),
        "glUniform3f(" + std::to_string(resolution_location) + ", " + resolution + ")",
        uniform_location_call(program, "iGlobalTime", time_location),
        "glUniform1f(" + std::to_string(time_location) + ", " + time + ")",
    };
}

// `texture` bound on `unit`, and the unit handed to the sampler uniform `sampler`.
Calls texture_unit_calls(GLuint program, int unit, GLuint texture, const char* sampler,
                         GLint location) {
    return {
        "glActiveTexture(GL_TEXTURE" + std::to_string(unit) + ")",
        gl_call("glBindTexture", "GL_TEXTURE_2D", texture),
        uniform_location_call(program, sampler, location),
        gl_call("glUniform1i", location, unit),
    };
}

Calls texture_unit_release_calls(int unit) {
    return {"glActiveTexture(GL_TEXTURE" + std::to_string(unit) + ")",
            "glBindTexture(GL_TEXTURE_2D, 0)"};
}

// A whole invite render once its program and textures are loaded; `textures` are the names bound
// on units 0, 1 and 2, whose bindings end in reverse.
Calls invite_calls(GLuint buffer, GLuint array, GLuint program, std::array<GLuint, 3> textures,
                   const std::string& resolution, const std::string& time) {
    Calls calls = quad_setup_calls(buffer, array);
    calls.push_back(gl_call("glUseProgram", program));
    append(calls, effect_uniform_calls(program, resolution, time));
    append(calls, texture_unit_calls(program, 0, textures[0], "bgTex", bg_location));
    append(calls, texture_unit_calls(program, 1, textures[1], "envTex", env_location));
    append(calls, texture_unit_calls(program, 2, textures[2], "scrollTex", scroll_location));
    calls.push_back("glDrawArrays(GL_TRIANGLES, 0, 6)");
    append(calls, texture_unit_release_calls(2));
    append(calls, texture_unit_release_calls(1));
    append(calls, texture_unit_release_calls(0));
    calls.push_back("glUseProgram(0)");
    append(calls, quad_release_calls(buffer, array));
    return calls;
}

// A whole shader-toy render; `load` holds the calls of a first use of the program, if any.
Calls shader_toy_calls(GLuint buffer, GLuint array, const Calls& load, GLuint program,
                       const std::string& resolution, const std::string& time) {
    Calls calls = quad_setup_calls(buffer, array);
    append(calls, load);
    calls.push_back(gl_call("glUseProgram", program));
    append(calls, effect_uniform_calls(program, resolution, time));
    calls.push_back("glDrawArrays(GL_TRIANGLES, 0, 6)");
    calls.push_back("glUseProgram(0)");
    append(calls, quad_release_calls(buffer, array));
    return calls;
}

// The calls that build a program from the two texts, its shaders getting `first` and `first + 1`
// and the program `first + 2`.
Calls program_load_calls(GLuint first, const std::string& vertex, const std::string& fragment) {
    GLuint vertex_shader = first;
    GLuint fragment_shader = first + 1;
    GLuint program = first + 2;
    return {
        "glCreateShader(GL_VERTEX_SHADER) -> " + id(vertex_shader),
        "glShaderSource(" + id(vertex_shader) + ", 1, [\"" + vertex + "\"], null)",
        gl_call("glCompileShader", vertex_shader),
        "glGetShaderiv(" + id(vertex_shader) + ", GL_COMPILE_STATUS, [1])",
        "glCreateShader(GL_FRAGMENT_SHADER) -> " + id(fragment_shader),
        "glShaderSource(" + id(fragment_shader) + ", 1, [\"" + fragment + "\"], null)",
        gl_call("glCompileShader", fragment_shader),
        "glGetShaderiv(" + id(fragment_shader) + ", GL_COMPILE_STATUS, [1])",
        "glCreateProgram() -> " + id(program),
        gl_call("glAttachShader", program, vertex_shader),
        gl_call("glAttachShader", program, fragment_shader),
        gl_call("glLinkProgram", program),
    };
}

bool loads_anything(const Calls& calls) {
    return std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.starts_with("glCreateShader") || call.starts_with("glCreateProgram") ||
               call.starts_with("glGenTextures") || call.starts_with("glTexImage2D");
    });
}

// A temporary folder holding assets/ with stand-in shaders (their texts show up in the recorded
// glShaderSource calls) and 2 x 2 JPEG pictures, made the working directory while the test runs.
// The manager ends first, while the folder and the recorder are still there.
class DrawNodes : public ::testing::Test {
  protected:
    DrawNodes() {
        std::filesystem::create_directory(dir / "assets");
        write_file(dir / "assets/Quad.vert", "quad vertex");
        write_file(dir / "assets/Quorvalen16Invite.frag", "invite fragment");
        write_file(dir / "assets/ShaderToyDefault.frag", "default fragment");
        write_file(dir / "assets/Other.frag", "other fragment");
        write_file(dir / "assets/ShittyTriangle.vert", "triangle vertex");
        write_file(dir / "assets/ShittyTriangle.frag", "triangle fragment");
        write_solid_jpeg(dir / "assets/forest_4k.jpg", 2, 2, {200, 40, 40});
        write_solid_jpeg(dir / "assets/forest_env.jpg", 2, 2, {40, 200, 40});
        write_solid_jpeg(dir / "assets/scroller.jpg", 2, 2, {40, 40, 200});
        gl.uniform_locations = {{"iResolution", resolution_location},
                                {"iGlobalTime", time_location},
                                {"bgTex", bg_location},
                                {"envTex", env_location},
                                {"scrollTex", scroll_location}};
    }

    // Loads what a node binds, as the application's preload does: each guard ends at once. Then
    // the recorder starts afresh.
    void preload_program(const std::string& vertex, const std::string& fragment) {
        assets.bind_program(vertex, fragment);
        gl.clear();
    }
    void preload_textures(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            assets.bind_texture(path, 0);
        }
        gl.clear();
        gl.buffer_uploads.clear();
    }

    // The calls of one render, from a cleared recorder.
    Calls calls_of_render(const Node& node, std::int32_t width, std::int32_t height, double time) {
        gl.clear();
        node.render(Context(assets, width, height, time));
        return gl.calls();
    }

    std::vector<float> uploaded_floats(std::size_t index) const {
        const std::vector<std::byte>& bytes = gl.buffer_uploads.at(index);
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        return values;
    }

    GlRecorder gl;
    TempDir dir;
    WorkingFolder working_folder{dir.path()};
    engine::AssetManager assets;
};

// Contexts shared by the effect nodes, with the uniform values as the recorder prints them. The
// size is converted to float as it stands: zero and negative sizes pass unchecked.
struct ContextCase {
    std::int32_t width;
    std::int32_t height;
    double time;
    const char* resolution;
    const char* time_text;
};
constexpr ContextCase context_cases[] = {
    {1280, 720, 1.5, "1280, 720, 0", "1.5"},
    {0, 0, 0.0, "0, 0, 0", "0"},
    {0, 720, 2.0, "0, 720, 0", "2"},
    {1280, 0, 2.0, "1280, 0, 0", "2"},
    {-3, 5, 106.9, "-3, 5, 0", "106.9"},
    // The time is narrowed to the nearest float.
    {640, 480, 1.0 / 3.0, "640, 480, 0", "0.33333334"},
    {16777217, 1, 1e30, "16777216, 1, 0", "1e+30"},
};

// --- Invite node ---

TEST_F(DrawNodes, InviteRenderMakesExactlyTheseCalls) {
    preload_program("assets/Quad.vert", "assets/Quorvalen16Invite.frag");
    // Loaded in another order than their units, so that the names show which picture is on
    // which unit: scroller 1, forest_4k 2, forest_env 3.
    preload_textures({"assets/scroller.jpg", "assets/forest_4k.jpg", "assets/forest_env.jpg"});
    engine::Quorvalen16Invite invite("LOL QUORVALEN SUXX");

    const std::array<GLint, 12> quad = {-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1};
    GLuint next = 1;
    for (const ContextCase& c : context_cases) {
        SCOPED_TRACE(std::string(c.resolution) + " at " + c.time_text);
        gl.buffer_uploads.clear();
        // Every call makes a new buffer and vertex array and loads nothing.
        EXPECT_EQ(calls_of_render(invite, c.width, c.height, c.time),
                  invite_calls(next, next, 3, {2, 3, 1}, c.resolution, c.time_text));
        ASSERT_EQ(gl.buffer_uploads.size(), 1u);
        EXPECT_EQ(gl.buffer_uploads[0], bytes_of(quad));
        ++next;
    }
    EXPECT_EQ(assets.programs.entries.size(), 1u);
    EXPECT_EQ(assets.textures.entries.size(), 3u);
}

TEST_F(DrawNodes, InviteFirstRenderLoadsWhatWasNotPreloaded) {
    engine::Quorvalen16Invite invite("invite");
    invite.render(Context(assets, 8, 8, 0.0));
    EXPECT_TRUE(loads_anything(gl.calls()));
    EXPECT_EQ(assets.programs.entries.count({"assets/Quad.vert", "assets/Quorvalen16Invite.frag"}),
              1u);
    for (const char* path :
         {"assets/forest_4k.jpg", "assets/forest_env.jpg", "assets/scroller.jpg"}) {
        EXPECT_EQ(assets.textures.entries.count(path), 1u) << path;
    }

    const Calls second = calls_of_render(invite, 8, 8, 0.0);
    EXPECT_FALSE(loads_anything(second));
    EXPECT_EQ(second, invite_calls(2, 2, 3, {1, 2, 3}, "8, 8, 0", "0"));
}

TEST_F(DrawNodes, InviteFailingToLoadATextureReleasesWhatItMadeInReverse) {
    preload_program("assets/Quad.vert", "assets/Quorvalen16Invite.frag");
    preload_textures({"assets/forest_4k.jpg", "assets/scroller.jpg"});
    std::filesystem::remove(dir / "assets/forest_env.jpg");
    engine::Quorvalen16Invite invite("invite");

    ::testing::internal::CaptureStderr();
    EXPECT_THROW(invite.render(Context(assets, 8, 8, 0.0)), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(": assets/forest_env.jpg: IO error: No such file or directory (os error 2)\n"),
        std::string::npos)
        << err;

    Calls expected = quad_setup_calls(1, 1);
    expected.push_back("glUseProgram(3)");
    append(expected, effect_uniform_calls(3, "8, 8, 0", "0"));
    append(expected, {
                         "glActiveTexture(GL_TEXTURE0)",
                         "glBindTexture(GL_TEXTURE_2D, 1)",
                         "glGetUniformLocation(3, \"bgTex\") -> 1",
                         "glUniform1i(1, 0)",
                         // The second texture cannot be read: the first texture's binding, the
                         // program binding and the quad end in reverse order.
                         "glActiveTexture(GL_TEXTURE0)",
                         "glBindTexture(GL_TEXTURE_2D, 0)",
                         "glUseProgram(0)",
                     });
    append(expected, quad_release_calls(1, 1));
    EXPECT_EQ(gl.calls(), expected);
}

// --- Shader-toy node ---

TEST_F(DrawNodes, ShaderToyRenderMakesExactlyTheseCalls) {
    preload_program("assets/Quad.vert", "assets/ShaderToyDefault.frag");
    engine::ShaderToyNode toy("toy");

    GLuint next = 1;
    for (const ContextCase& c : context_cases) {
        SCOPED_TRACE(std::string(c.resolution) + " at " + c.time_text);
        EXPECT_EQ(calls_of_render(toy, c.width, c.height, c.time),
                  shader_toy_calls(next, next, {}, 3, c.resolution, c.time_text));
        ++next;
    }
}

TEST_F(DrawNodes, ShaderToyLoadsEachFragmentShaderOnceAndKeepsBoth) {
    engine::ShaderToyNode toy("toy");
    const engine::ProgramKey default_key{"assets/Quad.vert", "assets/ShaderToyDefault.frag"};
    const engine::ProgramKey other_key{"assets/Quad.vert", "assets/Other.frag"};

    // Nothing preloads this node's program: its first render loads it between the attribute and
    // the use of the program.
    toy.render(Context(assets, 64, 32, 1.0));
    EXPECT_EQ(gl.calls(),
              shader_toy_calls(1, 1, program_load_calls(1, "quad vertex", "default fragment"), 3,
                               "64, 32, 0", "1"));
    EXPECT_EQ(calls_of_render(toy, 64, 32, 1.0), shader_toy_calls(2, 2, {}, 3, "64, 32, 0", "1"));

    toy.properties().set_string("file_path", "assets/Other.frag");
    EXPECT_EQ(calls_of_render(toy, 64, 32, 2.0),
              shader_toy_calls(3, 3, program_load_calls(4, "quad vertex", "other fragment"), 6,
                               "64, 32, 0", "2"));
    EXPECT_EQ(assets.programs.entries.size(), 2u);
    EXPECT_EQ(assets.programs.entries.count(default_key), 1u);
    EXPECT_EQ(assets.programs.entries.count(other_key), 1u);

    // Back to the first name: its kept program, no file read, no new program.
    std::filesystem::remove(dir / "assets/ShaderToyDefault.frag");
    toy.properties().set_string("file_path", "assets/ShaderToyDefault.frag");
    EXPECT_EQ(calls_of_render(toy, 64, 32, 3.0), shader_toy_calls(4, 4, {}, 3, "64, 32, 0", "3"));
    EXPECT_EQ(assets.programs.entries.size(), 2u);
}

TEST_F(DrawNodes, ShaderToyNodesWithOnePathShareOneProgram) {
    engine::ShaderToyNode first("first");
    engine::ShaderToyNode second("second");
    first.render(Context(assets, 1, 1, 0.0));
    EXPECT_EQ(calls_of_render(second, 1, 1, 0.0), shader_toy_calls(2, 2, {}, 3, "1, 1, 0", "0"));
    EXPECT_EQ(assets.programs.entries.size(), 1u);
}

TEST_F(DrawNodes, ShaderToyWithAMissingFileReleasesTheQuadInReverse) {
    engine::ShaderToyNode toy("toy");
    toy.properties().set_string("file_path", "assets/Missing.frag");

    ::testing::internal::CaptureStderr();
    EXPECT_THROW(toy.render(Context(assets, 8, 8, 0.0)), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": assets/Missing.frag: No such file or directory (os error 2)\n"),
              std::string::npos)
        << err;

    // The vertex shader's file is read first; the failed fragment read makes no OpenGL call.
    Calls expected = quad_setup_calls(1, 1);
    append(expected, quad_release_calls(1, 1));
    EXPECT_EQ(gl.calls(), expected);
    EXPECT_TRUE(assets.programs.entries.empty());
}

// --- Triangle node ---

// A whole triangle render; `load` holds the calls of a first use of the program, if any.
Calls triangle_calls(GLuint positions, GLuint colours, GLuint array, const Calls& load,
                     GLuint program) {
    Calls calls = buffer_calls(positions, 24);
    append(calls, buffer_calls(colours, 36));
    append(calls, vertex_array_calls(array));
    append(calls, attribute_calls(positions, 0, 2, "GL_FLOAT"));
    append(calls, attribute_calls(colours, 1, 3, "GL_FLOAT"));
    append(calls, load);
    calls.push_back(gl_call("glUseProgram", program));
    calls.push_back("glDrawArrays(GL_TRIANGLES, 0, 3)");
    calls.push_back("glUseProgram(0)");
    append(calls, release_calls(array, {colours, positions}));
    return calls;
}

TEST_F(DrawNodes, TriangleRenderMakesExactlyTheseCalls) {
    preload_program("assets/ShittyTriangle.vert", "assets/ShittyTriangle.frag");
    engine::ShittyTriangle triangle("triangle");
    triangle.render(Context(assets, 640, 480, 1.0));
    EXPECT_EQ(gl.calls(), triangle_calls(1, 2, 1, {}, 3));
    // The second render makes its own two buffers and vertex array.
    EXPECT_EQ(calls_of_render(triangle, 640, 480, 1.0), triangle_calls(3, 4, 2, {}, 3));
}

TEST_F(DrawNodes, TriangleFirstRenderLoadsItsProgramOnce) {
    engine::ShittyTriangle triangle("triangle");
    triangle.render(Context(assets, 1, 1, 0.0));
    EXPECT_EQ(
        gl.calls(),
        triangle_calls(1, 2, 1, program_load_calls(1, "triangle vertex", "triangle fragment"), 3));
    EXPECT_EQ(
        assets.programs.entries.count({"assets/ShittyTriangle.vert", "assets/ShittyTriangle.frag"}),
        1u);
    EXPECT_EQ(calls_of_render(triangle, 1, 1, 0.0), triangle_calls(3, 4, 2, {}, 3));
}

TEST_F(DrawNodes, TrianglePositionsAreTheBaseTimesScale) {
    preload_program("assets/ShittyTriangle.vert", "assets/ShittyTriangle.frag");
    engine::ShittyTriangle triangle("triangle");
    struct Case {
        float scale;
        std::array<float, 6> positions;
    } cases[] = {
        {0.5f, {-0.5f, 0.5f, 0.0f, -0.5f, 0.5f, 0.5f}},
        {2.0f, {-2.0f, 2.0f, 0.0f, -2.0f, 2.0f, 2.0f}},
        // No area; the products keep the base's signs, bytes and all.
        {0.0f, {-0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f}},
        {-1.0f, {1.0f, -1.0f, -0.0f, 1.0f, -1.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        triangle.properties().set_float("scale", c.scale);
        gl.buffer_uploads.clear();
        triangle.render(Context(assets, 1, 1, 0.0));
        ASSERT_EQ(gl.buffer_uploads.size(), 2u);
        EXPECT_EQ(gl.buffer_uploads[0], bytes_of(c.positions));
    }
}

TEST_F(DrawNodes, TriangleColoursAreComputedInDoubleAndRoundedOnce) {
    preload_program("assets/ShittyTriangle.vert", "assets/ShittyTriangle.frag");
    engine::ShittyTriangle triangle("triangle");
    auto once = [](double value) { return static_cast<float>(value); };
    auto expected_at = [&](double t) {
        return std::array<float, 9>{1.0f,
                                    0.0f,
                                    0.0f,
                                    0.0f,
                                    1.0f,
                                    0.0f,
                                    once(0.5 + 0.5 * std::sin(0.67 * t)),
                                    once(0.5 + 0.5 * std::cos(t)),
                                    once(0.5 + 0.5 * std::sin(1.3 * t))};
    };
    // At time 0 the third corner is exactly (0.5, 1, 0.5).
    EXPECT_EQ(expected_at(0.0), (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0.5f, 1, 0.5f}));

    for (double t : {0.0, 1.0, 2.345, 107.0, 1000.5}) {
        SCOPED_TRACE(t);
        gl.buffer_uploads.clear();
        triangle.render(Context(assets, 1, 1, t));
        ASSERT_EQ(gl.buffer_uploads.size(), 2u);
        EXPECT_EQ(gl.buffer_uploads[1], bytes_of(expected_at(t)));
    }

    // The last time tells the two ways apart: worked out in float, the third corner differs.
    const float t = 1000.5f;
    const std::array<float, 3> in_float = {0.5f + 0.5f * std::sin(0.67f * t),
                                           0.5f + 0.5f * std::cos(t),
                                           0.5f + 0.5f * std::sin(1.3f * t)};
    const std::array<float, 9> in_double = expected_at(1000.5);
    EXPECT_FALSE(std::equal(in_float.begin(), in_float.end(), in_double.begin() + 6));
}

// --- What the three kinds share ---

// A property as "name: kind value", to compare a registry's whole shape at once.
std::string describe(const engine::Property& property) {
    if (const auto* f = std::get_if<FloatProperty>(&property.payload())) {
        return f->name + ": float " + gl_recording::format_arg(f->value);
    }
    const auto& s = std::get<StringProperty>(property.payload());
    return s.name + ": string \"" + s.value + "\"";
}

std::vector<std::string> describe(const engine::PropertyRegistry& registry) {
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < registry.len(); ++i) {
        entries.push_back(describe(registry[i]));
    }
    return entries;
}

struct KindCase {
    const char* kind;
    std::function<std::unique_ptr<Node>(std::string)> make;
    std::vector<std::string> own_properties; // after "name"
};

const KindCase kind_cases[] = {
    {"Quorvalen16Invite",
     [](std::string name) { return std::make_unique<engine::Quorvalen16Invite>(std::move(name)); },
     {}},
    {"ShaderToyNode",
     [](std::string name) { return std::make_unique<engine::ShaderToyNode>(std::move(name)); },
     {"file_path: string \"assets/ShaderToyDefault.frag\""}},
    {"ShittyTriangle",
     [](std::string name) { return std::make_unique<engine::ShittyTriangle>(std::move(name)); },
     {"scale: float 0.5"}},
};

std::vector<std::string> with_name(const std::string& name, const std::vector<std::string>& own) {
    std::vector<std::string> all = {"name: string \"" + name + "\""};
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

TEST(DrawNodeKinds, NewNodeHoldsItsPropertiesInOrderAndNoChildren) {
    for (const KindCase& c : kind_cases) {
        SCOPED_TRACE(c.kind);
        GlRecorder gl;
        engine::AssetManager assets;
        std::unique_ptr<Node> node = c.make("a node");
        EXPECT_EQ(describe(node->properties()), with_name("a node", c.own_properties));
        EXPECT_EQ(node->name(), "a node");
        EXPECT_TRUE(node->children().empty());
        // Building a node makes no OpenGL call and loads nothing.
        EXPECT_EQ(gl.calls(), Calls{});
        EXPECT_TRUE(assets.programs.entries.empty());
        EXPECT_TRUE(assets.textures.entries.empty());
    }
}

TEST(DrawNodeKinds, SetNameChangesOnlyTheNameEntry) {
    for (const KindCase& c : kind_cases) {
        SCOPED_TRACE(c.kind);
        std::unique_ptr<Node> node = c.make("before");
        std::string old_name = node->name();
        node->set_name("after");
        EXPECT_EQ(node->name(), "after");
        EXPECT_EQ(old_name, "before");
        EXPECT_EQ(describe(node->properties()), with_name("after", c.own_properties));
    }
}

} // namespace
