// The drawing nodes on a real driver (Mesa): the pictures they leave in the 64 x 64 framebuffer,
// drawn with small test shaders and pictures that each test writes into a temporary folder.
#include "engine/src/asset_manager.hpp"
#include "engine/src/context.hpp"
#include "engine/src/nodes.hpp"
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_test.hpp"
#include "testkit/jpeg_writer.hpp"
#include "testkit/quad_shader.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/working_folder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace testkit;

namespace {

using engine::Context;
// The left third shows bgTex, the middle envTex, the right scrollTex.
const char* const thirds_fragment = R"(#version 410 core
in vec2 uv;
uniform sampler2D bgTex;
uniform sampler2D envTex;
uniform sampler2D scrollTex;
out vec4 color;
void main() {
    if (uv.x < 1.0 / 3.0) {
        color = texture(bgTex, uv);
    } else if (uv.x < 2.0 / 3.0) {
        color = texture(envTex, uv);
    } else {
        color = texture(scrollTex, uv);
    }
}
)";

// Shows the uniforms: red and green are width and height over 255, blue the time over 10, alpha
// one minus the third component of iResolution. Uses no sampler.
const char* const uniforms_fragment = R"(#version 410 core
uniform vec3 iResolution;
uniform float iGlobalTime;
out vec4 color;
void main() {
    color = vec4(iResolution.x / 255.0, iResolution.y / 255.0, iGlobalTime / 10.0,
                 1.0 - iResolution.z);
}
)";

std::string solid_fragment(const char* rgb) {
    return std::string("#version 410 core\nout vec4 color;\nvoid main() { color = vec4(") + rgb +
           ", 1.0); }\n";
}

const char* const triangle_vertex = R"(#version 410 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 colour;
out vec3 corner_colour;
void main() {
    corner_colour = colour;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

const char* const triangle_fragment = R"(#version 410 core
in vec3 corner_colour;
out vec4 color;
void main() { color = vec4(corner_colour, 1.0); }
)";

// Solid pictures for the three texture names; JPEG brings each back within a step or two.
constexpr Rgb bg_colour{220, 40, 30};
constexpr Rgb env_colour{30, 200, 60};
constexpr Rgb scroll_colour{40, 50, 210};

Pixel opaque(Rgb colour) {
    return {colour.red, colour.green, colour.blue, 255};
}

GLint get_integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

// A temporary folder with assets/ made the working directory, the framebuffer cleared to
// transparent black, and a manager that ends (deleting its programs and textures, joining its
// watcher threads) before the folder goes.
class DrawNodesGl : public GlTest {
  protected:
    DrawNodesGl() {
        std::filesystem::create_directory(dir / "assets");
        write_file(dir / "assets/Quad.vert", quad_vertex);
        write_solid_jpeg(dir / "assets/forest_4k.jpg", 4, 4, bg_colour);
        write_solid_jpeg(dir / "assets/forest_env.jpg", 4, 4, env_colour);
        write_solid_jpeg(dir / "assets/scroller.jpg", 4, 4, scroll_colour);
    }

    void SetUp() override {
        glViewport(0, 0, width, height);
        clear();
    }

    static void clear() {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Loads the three pictures the way the application does before the show: each bound once on
    // unit 0 and released at once. (A texture loaded for the first time inside a render is
    // filled on whichever unit is active then, which unbinds the texture bound there just
    // before.)
    void preload_textures() {
        for (const char* path :
             {"assets/forest_4k.jpg", "assets/forest_env.jpg", "assets/scroller.jpg"}) {
            assets.bind_texture(path, 0);
        }
    }

    // Replaces an asset file in one step, as an editor's save does, so that a watcher never sees
    // it half written.
    void replace_file(const std::string& name, const std::string& text) {
        write_file(dir / "staging", text);
        std::filesystem::rename(dir / "staging", dir / name);
    }

    // What every render leaves behind: no program, vertex array or array buffer bound, no 2D
    // texture on units 0 to 2, and unit 0 active.
    static void expect_nothing_bound() {
        EXPECT_EQ(get_integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(get_integer(GL_VERTEX_ARRAY_BINDING), 0);
        EXPECT_EQ(get_integer(GL_ARRAY_BUFFER_BINDING), 0);
        for (GLenum unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            EXPECT_EQ(get_integer(GL_TEXTURE_BINDING_2D), 0) << "unit " << unit;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    TempDir dir;
    WorkingFolder working_folder{dir.path()};
    engine::AssetManager assets;
};

// --- Invite node ---

TEST_F(DrawNodesGl, InviteShowsEachTextureFromItsOwnUnit) {
    write_file(dir / "assets/Quorvalen16Invite.frag", thirds_fragment);
    preload_textures();
    engine::Quorvalen16Invite invite("invite");
    invite.render(Context(assets, width, height, 0.0));

    // Sampler uniforms left at 0 would show bgTex everywhere; all three on one unit would show
    // the last one bound everywhere.
    EXPECT_TRUE(near(read_pixel(10, 32), opaque(bg_colour), 4));
    EXPECT_TRUE(near(read_pixel(32, 32), opaque(env_colour), 4));
    EXPECT_TRUE(near(read_pixel(54, 32), opaque(scroll_colour), 4));
    expect_nothing_bound();
    EXPECT_EQ(get_integer(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0));
}

TEST_F(DrawNodesGl, InviteSetsTheContextsSizeAndTimeOnEveryRender) {
    write_file(dir / "assets/Quorvalen16Invite.frag", uniforms_fragment);
    engine::Quorvalen16Invite invite("invite");
    struct Case {
        std::int32_t width;
        std::int32_t height;
        double time;
        Pixel expected;
    } cases[] = {
        {51, 102, 2.0, {51, 102, 51, 255}},
        {204, 153, 6.0, {204, 153, 153, 255}},
        // Nothing is tested: a zero size is passed on and the draw still happens.
        {0, 0, 10.0, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        clear();
        invite.render(Context(assets, c.width, c.height, c.time));
        EXPECT_TRUE(near(read_pixel(20, 40), c.expected, 1));
        expect_nothing_bound();
    }
}

TEST_F(DrawNodesGl, InviteDrawsAReloadedFragmentShaderByTheSameName) {
    write_file(dir / "assets/Quorvalen16Invite.frag", uniforms_fragment);
    preload_textures();
    engine::Quorvalen16Invite invite("invite");
    invite.render(Context(assets, 51, 102, 2.0));
    ASSERT_TRUE(near(read_pixel(32, 32), {51, 102, 51, 255}, 1));

    replace_file("assets/Quorvalen16Invite.frag", thirds_fragment);
    // The watcher reports the save on its own thread; each frame applies what has arrived.
    bool reloaded = eventually([&] {
        assets.update();
        clear();
        invite.render(Context(assets, 51, 102, 2.0));
        return near(read_pixel(32, 32), opaque(env_colour), 4);
    });
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(near(read_pixel(10, 32), opaque(bg_colour), 4));
    EXPECT_TRUE(near(read_pixel(54, 32), opaque(scroll_colour), 4));
}

// --- Shader-toy node ---

TEST_F(DrawNodesGl, ShaderToyDrawsTheShaderNamedByFilePath) {
    write_file(dir / "assets/ShaderToyDefault.frag", uniforms_fragment);
    write_file(dir / "assets/Other.frag", solid_fragment("0.0, 0.25, 1.0"));
    engine::ShaderToyNode toy("toy");

    toy.render(Context(assets, 51, 102, 2.0));
    EXPECT_TRUE(near(read_pixel(32, 32), {51, 102, 51, 255}, 1));
    expect_nothing_bound();

    toy.properties().set_string("file_path", "assets/Other.frag");
    clear();
    toy.render(Context(assets, 51, 102, 2.0));
    EXPECT_TRUE(near(read_pixel(32, 32), {0, 64, 255, 255}, 1));
    EXPECT_EQ(assets.programs.entries.size(), 2u);

    // The first shader's file now says white; going back draws the program kept from the first
    // render, so nothing was read.
    replace_file("assets/ShaderToyDefault.frag", solid_fragment("1.0, 1.0, 1.0"));
    toy.properties().set_string("file_path", "assets/ShaderToyDefault.frag");
    clear();
    toy.render(Context(assets, 51, 102, 2.0));
    EXPECT_TRUE(near(read_pixel(32, 32), {51, 102, 51, 255}, 1));
    EXPECT_EQ(assets.programs.entries.size(), 2u);
    expect_nothing_bound();
}

// --- Triangle node ---

struct Point {
    double x;
    double y;
};

// The pixel whose square holds the point given in clip space.
std::array<int, 2> pixel_at(Point p) {
    return {static_cast<int>(std::floor((p.x + 1.0) * GlTest::width / 2.0)),
            static_cast<int>(std::floor((p.y + 1.0) * GlTest::height / 2.0))};
}

TEST_F(DrawNodesGl, TriangleCoversItsCornersWithTheirColours) {
    write_file(dir / "assets/ShittyTriangle.vert", triangle_vertex);
    write_file(dir / "assets/ShittyTriangle.frag", triangle_fragment);
    engine::ShittyTriangle triangle("triangle");

    for (float scale : {0.5f, 0.75f}) {
        for (double time : {0.0, 2.0}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " at " + std::to_string(time));
            triangle.properties().set_float("scale", scale);
            clear();
            triangle.render(Context(assets, width, height, time));
            expect_nothing_bound();

            const double s = scale;
            const std::array<Point, 3> corners = {{{-s, s}, {0.0, -s}, {s, s}}};
            const std::array<std::array<double, 3>, 3> colours = {{
                {1.0, 0.0, 0.0},
                {0.0, 1.0, 0.0},
                {0.5 + 0.5 * std::sin(0.67 * time), 0.5 + 0.5 * std::cos(time),
                 0.5 + 0.5 * std::sin(1.3 * time)},
            }};
            // Inside near each corner: the colour blended from the corners' colours by the
            // barycentric weights of the pixel's centre.
            for (int near_corner = 0; near_corner < 3; ++near_corner) {
                std::array<double, 3> weights = {0.1, 0.1, 0.1};
                weights[near_corner] = 0.8;
                Point inside{0, 0};
                for (int i = 0; i < 3; ++i) {
                    inside.x += weights[i] * corners[i].x;
                    inside.y += weights[i] * corners[i].y;
                }
                auto [px, py] = pixel_at(inside);
                const Point centre{(px + 0.5) * 2.0 / width - 1.0, (py + 0.5) * 2.0 / height - 1.0};
                // Barycentric weights of the centre: corners 0 and 2 share y = s.
                const double w1 = (s - centre.y) / (2.0 * s);
                const double w0 = (s - centre.x - s * w1) / (2.0 * s);
                const double w2 = 1.0 - w0 - w1;
                ASSERT_GT(std::min({w0, w1, w2}), 0.02) << "sample not inside";
                Pixel expected{0, 0, 0, 255};
                for (int c = 0; c < 3; ++c) {
                    double value = w0 * colours[0][c] + w1 * colours[1][c] + w2 * colours[2][c];
                    expected[c] = static_cast<std::uint8_t>(std::lround(value * 255.0));
                }
                EXPECT_TRUE(near(read_pixel(px, py), expected, 2)) << "near corner " << near_corner;
            }
            // Outside: past each corner, above the top edge and beside the slanted edges.
            const std::array<Point, 6> outside = {{{-1.2 * s, 1.2 * s},
                                                   {0.0, -1.2 * s},
                                                   {1.2 * s, 1.2 * s},
                                                   {0.0, 1.2 * s},
                                                   {-0.7 * s, 0.0},
                                                   {0.7 * s, 0.0}}};
            for (const Point& p : outside) {
                auto [px, py] = pixel_at(p);
                EXPECT_TRUE(near(read_pixel(px, py), {0, 0, 0, 0}, 0))
                    << "outside at " << px << ", " << py;
            }
        }
    }
}

TEST_F(DrawNodesGl, TriangleOfScaleZeroCoversNothing) {
    write_file(dir / "assets/ShittyTriangle.vert", triangle_vertex);
    write_file(dir / "assets/ShittyTriangle.frag", triangle_fragment);
    engine::ShittyTriangle triangle("triangle");
    triangle.properties().set_float("scale", 0.0f);
    triangle.render(Context(assets, width, height, 0.0));
    for (int y = 0; y < static_cast<int>(height); y += 7) {
        for (int x = 0; x < static_cast<int>(width); x += 7) {
            ASSERT_TRUE(near(read_pixel(x, y), {0, 0, 0, 0}, 0)) << x << ", " << y;
        }
    }
    // The centre, where all three corners meet.
    EXPECT_TRUE(near(read_pixel(31, 31), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(near(read_pixel(32, 32), {0, 0, 0, 0}, 0));
}

} // namespace
