// The OpenGL wrappers on a real driver (Mesa): what the pictures and the bound state show.
#include "engine/src/shaders.hpp"
#include "engine/src/texture.hpp"
#include "engine/src/vertex_array.hpp"
#include "engine/src/vertex_buffer.hpp"
#include "platform/fatal.hpp"
#include "testkit/gl_test.hpp"
#include "testkit/quad_shader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

using namespace testkit;

namespace {

// Samples the texture at uv mapped through `scale` and `offset`.
const char* const sampling_fragment = R"(#version 410 core
in vec2 uv;
uniform sampler2D tex;
uniform vec2 scale;
uniform vec2 offset;
out vec4 color;
void main() { color = texture(tex, uv * scale + offset); }
)";

// Draws with the engine's wrappers into the fixture's framebuffer and reads pixels back; each test
// builds its own program and texture, released when the test's values end.
class WrappersGl : public GlTest {
  protected:
    // Draws the full-screen quad of two GL_INT triangles with `program` into a viewport of the
    // given size at the origin.
    void draw_quad(const engine::Program& program, int viewport_width, int viewport_height,
                   const std::function<void(const engine::ProgramBinding&)>& set_uniforms) {
        // Six vertices make two triangles covering clip space from -1 to 1, so every pixel of the
        // viewport is drawn.
        static constexpr std::array<GLint, 12> quad = {-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1};
        glViewport(0, 0, viewport_width, viewport_height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // The buffer and array live only for this draw and are released when the function returns,
        // after glDrawArrays.
        engine::VertexBuffer buffer{std::span<const GLint>(quad)};
        engine::VertexArray array;
        engine::VertexArrayBinding array_binding = array.bind();
        array_binding.attach(buffer, 0, 2, GL_INT);
        engine::ProgramBinding program_binding = program.bind();
        // Uniforms are set while the program binding is live, since glUniform acts on the current
        // program.
        set_uniforms(program_binding);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

    // The colour that `image` gives at texture coordinates uv * scale + offset, over the whole
    // viewport of the given size; read back at pixel (x, y).
    Pixel sample(engine::TextureImage image, float sx, float sy, float ox, float oy, int vw, int vh,
                 int x, int y) {
        engine::Program program(quad_vertex, sampling_fragment);
        engine::Texture texture(std::move(image));
        // The texture stays bound to unit 0 until sample returns, matching the 'tex' sampler set
        // to 0 below.
        engine::TextureBinding texture_binding = texture.bind(0);
        draw_quad(program, vw, vh, [&](const engine::ProgramBinding& binding) {
            binding.uniform1i("tex", 0);
            // 'unused' is not in the shader, so its location is -1, which OpenGL ignores; the draw
            // must still succeed.
            binding.uniform3f("unused", 0, 0, 0);
            // The two-component uniforms are set with raw glUniform2f through the static location
            // lookup.
            glUniform2f(engine::ProgramBinding::get_uniform_location(binding.program(), "scale"),
                        sx, sy);
            glUniform2f(engine::ProgramBinding::get_uniform_location(binding.program(), "offset"),
                        ox, oy);
        });
        return read_pixel(x, y);
    }
};

TEST_F(WrappersGl, SyntaxErrorCarriesTheDriversLogWithItsZeroByte) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engine::Program(quad_vertex, "#version 410 core\nvoid main() { nonsense }\n"),
                 platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    // The driver's log length counts its terminating zero and the whole log is printed, so the
    // report ends with a zero byte before the line break; '0:2(' points at the fragment source's
    // second line.
    EXPECT_NE(err.find("Shader compilation failed:\n0:2("), std::string::npos) << err;
    EXPECT_NE(err.find("error"), std::string::npos);
    EXPECT_TRUE(err.ends_with(std::string(1, '\0') + "\n")) << err;
}

TEST_F(WrappersGl, OpaqueRedPixelSamplesAsOpaqueRed) {
    // A 1 x 1 red texture with scale 1 and offset 0 is red everywhere; pixel (8, 8) of the 16 x 16
    // viewport must match exactly.
    Pixel pixel = sample({1, 1, {0xFFFF0000u}}, 1, 1, 0, 0, 16, 16, 8, 8);
    EXPECT_TRUE(near(pixel, {255, 0, 0, 255}, 0));
}

TEST_F(WrappersGl, WordsUploadAsBlueGreenRedAlphaBytes) {
    // On a little-endian machine 0x80402010 lies in memory as bytes 10 20 40 80; read as blue,
    // green, red, alpha this gives red 0x40, green 0x20, blue 0x10, alpha 0x80.
    Pixel pixel = sample({1, 1, {0x80402010u}}, 1, 1, 0, 0, 16, 16, 8, 8);
    EXPECT_TRUE(near(pixel, {0x40, 0x20, 0x10, 0x80}, 0));
}

TEST_F(WrappersGl, MagnifiedSamplingBlendsLinearly) {
    // Black then white: halfway between the two texel centres is mid grey.
    engine::TextureImage image{2, 1, {0xFF000000u, 0xFFFFFFFFu}};
    // Scale 0 makes every fragment sample uv (0.5, 0.5); the texel centres sit at u = 0.25 and
    // 0.75, so 0.5 weighs them equally, about 127.5, which near accepts as 128.
    Pixel pixel = sample(image, 0, 0, 0.5f, 0.5f, 16, 16, 8, 8);
    EXPECT_TRUE(near(pixel, {128, 128, 128, 255}));
}

TEST_F(WrappersGl, MinifiedSamplingBlendsLinearlyWithoutMipmaps) {
    // A 2 x 2 texture drawn whole into a single pixel, sampled at its centre: the mean of the four
    // texels.
    engine::TextureImage image{2, 2, {0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u}};
    // In a 1 x 1 viewport the only fragment has uv (0.5, 0.5), the point where all four texels
    // meet, so linear filtering on the single level averages them to mid grey.
    Pixel pixel = sample(image, 1, 1, 0, 0, 1, 1, 0, 0);
    EXPECT_TRUE(near(pixel, {128, 128, 128, 255}));
}

TEST_F(WrappersGl, CoordinatesOutsideTheImageRepeat) {
    engine::TextureImage left_red_right_green{
        4, 1, {0xFFFF0000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF00FF00u}};
    // 1.125 wraps to 0.125 (red), -0.125 to 0.875 (green).
    EXPECT_TRUE(
        near(sample(left_red_right_green, 0, 0, 1.125f, 0.5f, 4, 4, 1, 1), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(
        near(sample(left_red_right_green, 0, 0, -0.125f, 0.5f, 4, 4, 1, 1), {0, 255, 0, 255}, 0));
}

TEST_F(WrappersGl, TopRowOfTheImageLiesAtTZero) {
    engine::TextureImage top_red_bottom_blue{1, 2, {0xFFFF0000u, 0xFF0000FFu}};
    // With two rows, t = 0.25 is the centre of the first row of the image data and t = 0.75 that
    // of the second.
    EXPECT_TRUE(
        near(sample(top_red_bottom_blue, 0, 0, 0.5f, 0.25f, 4, 4, 1, 1), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(
        near(sample(top_red_bottom_blue, 0, 0, 0.5f, 0.75f, 4, 4, 1, 1), {0, 0, 255, 255}, 0));
}

TEST_F(WrappersGl, IntegerAttributeReachesTheShaderAsMinusOneAndOne) {
    // The position itself is the colour: (-1, -1) gives 0, (1, 1) gives 1 at the far corner.
    engine::Program program(R"(#version 410 core
layout(location = 0) in vec2 position;
out vec2 p;
void main() { p = position; gl_Position = vec4(position, 0.0, 1.0); }
)",
                            R"(#version 410 core
in vec2 p;
out vec4 color;
void main() { color = vec4(p * 0.5 + 0.5, 0.0, 1.0); }
)");
    // No uniforms are needed: the colour comes from the position alone.
    draw_quad(program, width, height, [](const engine::ProgramBinding&) {});
    // The whole viewport is covered, and the interpolated values span -1 to 1.
    Pixel low = read_pixel(0, 0);
    Pixel high = read_pixel(width - 1, height - 1);
    // Pixel centres lie half a pixel inside the edges, so the corners read close to but not
    // exactly 0 and 255; hence the margin of 4.
    EXPECT_LE(low[0], 4);
    EXPECT_LE(low[1], 4);
    EXPECT_GE(high[0], 251);
    EXPECT_GE(high[1], 251);
}

TEST_F(WrappersGl, TextureCreationLeavesNothingBoundOnTheActiveUnit) {
    GLuint other = 0;
    glGenTextures(1, &other);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, other);
    {
        // Creation binds the new texture on the active unit and then binds 0 there, so the texture
        // bound on unit 1 before is not restored.
        engine::Texture texture(engine::TextureImage{1, 1, {0}});
        GLint bound = -1, active = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(bound, 0);
        EXPECT_EQ(active, static_cast<GLint>(GL_TEXTURE1));
        // This binding ends with the block, leaving unit 2 active with nothing bound.
        engine::TextureBinding binding = texture.bind(2);
    }
    GLint bound = -1, active = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, static_cast<GLint>(GL_TEXTURE2)); // the binding's end leaves its unit active
    EXPECT_EQ(bound, 0);
    // Deletes the helper texture and makes unit 0 active again for the drawing that follows.
    glDeleteTextures(1, &other);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(WrappersGl, AttachLeavesNoArrayBufferBoundAndTheAttributeEnabled) {
    const std::array<float, 6> data = {0, 1, 2, 3, 4, 5};
    engine::VertexBuffer buffer{std::span<const float>(data)};
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    engine::VertexArray array;
    engine::VertexArrayBinding array_binding = array.bind();
    // Attach binds the buffer only to record it as attribute 1's source and then unbinds; the
    // attribute keeps the buffer id, three floats, not normalized.
    array_binding.attach(buffer, 1, 3, GL_FLOAT);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    GLint enabled = 0, source = 0, size = 0, type = 0, normalized = 1;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &source);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(source, static_cast<GLint>(buffer.id()));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(type, static_cast<GLint>(GL_FLOAT));
    EXPECT_EQ(normalized, 0);
}

TEST_F(WrappersGl, ReleasingAProgramLeavesProgramZeroCurrent) {
    engine::Program kept(quad_vertex, sampling_fragment);
    {
        engine::Program released(quad_vertex, sampling_fragment);
        // The binding and the released program both end with this block; the second case below
        // keeps kept's binding live while another program is deleted, and program 0 is current
        // even so.
        engine::ProgramBinding binding = kept.bind();
    }
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    engine::ProgramBinding binding = kept.bind();
    { engine::Program released(quad_vertex, sampling_fragment); }
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

} // namespace
