// The asset manager's binds and its reload step with real files, against the recording OpenGL.
#include "engine/src/asset_manager.hpp"
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_recorder.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>

using namespace testkit;

namespace {

using Calls = std::vector<std::string>;

// Writes a 1 x 1 PNG of one colour.
void write_png(const std::filesystem::path& path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // RGBA32 fixes the memory order to r, g, b, a whatever the endianness, so the four writes
    // below set the one pixel.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGBA32);
    auto* pixel = static_cast<std::uint8_t*>(surface->pixels);
    pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = 255;
    IMG_SavePNG(surface, path.string().c_str());
    SDL_FreeSurface(surface);
}

// Each test gets a fresh folder holding one vertex shader, one fragment shader and a red image,
// plus a GlRecorder that logs every GL call as text.
class Reload : public ::testing::Test {
  protected:
    TempDir dir;
    GlRecorder gl;
    // dir is declared before these members, so it already exists when the paths are built from it.
    std::string vertex = (dir / "a.vert").string();
    std::string fragment = (dir / "a.frag").string();
    std::string image = (dir / "a.png").string();

    Reload() {
        write_file(vertex, "vertex one");
        write_file(fragment, "fragment one");
        write_png(image, 255, 0, 0);
    }

    // rfind with position 0 is a starts-with test: it counts only calls whose text begins with
    // prefix.
    std::size_t count(const std::string& prefix) const {
        return static_cast<std::size_t>(
            std::count_if(gl.calls().begin(), gl.calls().end(),
                          [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }
    // Runs the reload step every millisecond for 10 s, for a change that should end in a fatal
    // error as soon as its key arrives.
    static void keep_updating(engine::AssetManager& manager) {
        // The lambda never reports success, so this returns only after the full 10 s unless update
        // throws, which is what the callers expect.
        eventually(
            [&] {
                manager.update();
                return false;
            },
            std::chrono::seconds(10));
    }
    // Gives the index of the first exact match, or calls().size() when the call is absent, so an
    // absent call counts as later than any present one.
    std::size_t position(const std::string& call) const {
        return static_cast<std::size_t>(std::find(gl.calls().begin(), gl.calls().end(), call) -
                                        gl.calls().begin());
    }
};

// The first two blocks load the assets. After the clear, only use and bind calls are recorded,
// with no create or generate calls.
TEST_F(Reload, BindsLoadOnFirstUseOnly) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    { engine::TextureBinding binding = manager.bind_texture(image, 0); }
    gl.clear();
    {
        engine::ProgramBinding program = manager.bind_program(vertex, fragment);
        engine::TextureBinding first = manager.bind_texture(image, 1);
        engine::TextureBinding second = manager.bind_texture(image, 40);
        // The first load gave the shaders ids 1 and 2 and the program id 3.
        EXPECT_EQ(program.program(), 3u);
    }
    // When the scope ends, the bindings undo in the reverse order of creation: texture unit 40
    // first, then unit 1, then the program.
    EXPECT_EQ(gl.calls(), (Calls{
                              "glUseProgram(3)",
                              "glActiveTexture(GL_TEXTURE1)",
                              "glBindTexture(GL_TEXTURE_2D, 1)",
                              "glActiveTexture(GL_TEXTURE0 + 40)", // unchecked
                              "glBindTexture(GL_TEXTURE_2D, 1)",
                              "glActiveTexture(GL_TEXTURE0 + 40)",
                              "glBindTexture(GL_TEXTURE_2D, 0)",
                              "glActiveTexture(GL_TEXTURE1)",
                              "glBindTexture(GL_TEXTURE_2D, 0)",
                              "glUseProgram(0)",
                          }));
    // Rebinding reuses the existing entries: one for the program key and one for the image path.
    EXPECT_EQ(manager.programs.entries.size(), 1u);
    EXPECT_EQ(manager.textures.entries.size(), 1u);
}

// Program keys depend on order, so swapped paths make a second entry and a second glCreateProgram.
TEST_F(Reload, ShaderPathsInTheOtherOrderAreAnotherProgram) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    { engine::ProgramBinding binding = manager.bind_program(fragment, vertex); }
    EXPECT_EQ(manager.programs.entries.size(), 2u);
    EXPECT_EQ(count("glCreateProgram"), 2u);
}

TEST_F(Reload, ARewrittenShaderIsRebuiltAtTheNextUpdateThatFindsItsKey) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    gl.clear();
    // The retries go on until some update has received the watcher's key and rebuilt the program.
    write_file(fragment, "fragment two");
    ASSERT_TRUE(eventually([&] {
        manager.update();
        return count("glCreateProgram") > 0;
    }));
    // The new program is made from the new text before the old one is deleted.
    EXPECT_LT(position("glShaderSource(5, 1, [\"fragment two\"], null)"),
              position("glDeleteProgram(3)"));
    // The rebuild takes the next ids: shaders 4 and 5, program 6.
    EXPECT_LT(position("glCreateProgram() -> 6"), position("glDeleteProgram(3)"));
    // The entry now holds program 6, and the next bind uses it.
    EXPECT_EQ(manager.programs.entries.begin()->second.asset.id(), 6u);
    gl.clear();
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    EXPECT_EQ(gl.calls().front(), "glUseProgram(6)");
}

TEST_F(Reload, ARewrittenImageIsRebuiltNewBeforeOld) {
    engine::AssetManager manager;
    { engine::TextureBinding binding = manager.bind_texture(image, 0); }
    gl.clear();
    write_png(image, 0, 255, 0);
    ASSERT_TRUE(eventually([&] {
        manager.update();
        return count("glDeleteTextures") > 0;
    }));
    // Texture 2 is generated before texture 1 is deleted, so the entry always has a texture.
    EXPECT_LT(position("glGenTextures(1, [2])"), position("glDeleteTextures(1, [1])"));
    // The new picture: green, bytes blue, green, red, alpha.
    EXPECT_EQ(gl.texture_uploads.back(),
              (std::vector<std::byte>{std::byte{0}, std::byte{255}, std::byte{0}, std::byte{255}}));
}

TEST_F(Reload, ManyReportsOfOneAssetGiveOneRebuild) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    gl.clear();
    for (int i = 0; i < 5; ++i) {
        // The keys go straight onto the channel, without the file watcher. Five identical keys
        // still give one rebuild in one update.
        ASSERT_TRUE(manager.programs.sender.send(engine::ProgramKey(vertex, fragment)));
    }
    manager.update();
    EXPECT_EQ(count("glCreateProgram"), 1u);
    EXPECT_EQ(count("glDeleteProgram"), 1u);
}

// The texture key is sent first, yet the program is rebuilt first: the order comes from update,
// not from arrival.
TEST_F(Reload, ProgramsAreRebuiltBeforeTextures) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    { engine::TextureBinding binding = manager.bind_texture(image, 0); }
    gl.clear();
    ASSERT_TRUE(manager.textures.sender.send(image));
    ASSERT_TRUE(manager.programs.sender.send(engine::ProgramKey(vertex, fragment)));
    manager.update();
    EXPECT_LT(position("glDeleteProgram(3)"), position("glGenTextures(1, [2])"));
    // After the rebuild nothing is in use or bound: callers bind what they draw with.
    EXPECT_EQ(
        gl.calls(),
        (Calls{
            "glCreateShader(GL_VERTEX_SHADER) -> 4",
            "glShaderSource(4, 1, [\"vertex one\"], null)",
            "glCompileShader(4)",
            "glGetShaderiv(4, GL_COMPILE_STATUS, [1])",
            "glCreateShader(GL_FRAGMENT_SHADER) -> 5",
            "glShaderSource(5, 1, [\"fragment one\"], null)",
            "glCompileShader(5)",
            "glGetShaderiv(5, GL_COMPILE_STATUS, [1])",
            "glCreateProgram() -> 6",
            "glAttachShader(6, 4)",
            "glAttachShader(6, 5)",
            "glLinkProgram(6)",
            "glUseProgram(0)",
            "glDetachShader(3, 1)",
            "glDetachShader(3, 2)",
            "glDeleteProgram(3)",
            "glDeleteShader(1)",
            "glDeleteShader(2)",
            "glGenTextures(1, [2])",
            "glBindTexture(GL_TEXTURE_2D, 2)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, 9729)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, 9729)",
            "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, ptr)",
            "glBindTexture(GL_TEXTURE_2D, 0)",
            "glDeleteTextures(1, [1])",
        }));
}

// With nothing sent, update records no GL calls at all.
TEST_F(Reload, AnEmptyChannelChangesNothing) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    gl.clear();
    manager.update();
    EXPECT_TRUE(gl.calls().empty());
}

// The watcher's key for the removed file leads to a failed read, and the report names the path
// with the OS error text.
TEST_F(Reload, AFileRemovedBeforeTheUpdateIsFatal) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    std::filesystem::remove(fragment);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(keep_updating(manager), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": " + fragment + ": No such file or directory (os error 2)\n"),
              std::string::npos)
        << err;
    // The old program is still in its entry.
    EXPECT_EQ(manager.programs.entries.begin()->second.asset.id(), 3u);
}

TEST_F(Reload, AShaderSavedWithACompileErrorIsFatal) {
    engine::AssetManager manager;
    { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
    // The vertex shader compiles and the fragment shader fails. The log ends in a NUL byte, and
    // the test looks only for the text before it.
    gl.compile_statuses = {GL_TRUE, GL_FALSE};
    gl.info_log = std::string("0:1(1): error: nonsense") + '\0';
    write_file(fragment, "broken");
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(keep_updating(manager), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Shader compilation failed:\n0:1(1): error: nonsense"), std::string::npos)
        << err;
}

// Counts threads before the manager exists, then checks that destroying it brings the count back
// down.
TEST_F(Reload, ReleaseEndsEveryWatcherThread) {
    int before = baseline_thread_count();
    {
        engine::AssetManager manager;
        { engine::ProgramBinding binding = manager.bind_program(vertex, fragment); }
        { engine::TextureBinding binding = manager.bind_texture(image, 0); }
        // While a program and a texture are bound, at least two more threads are running.
        EXPECT_GE(thread_count(), before + 2);
    }
    EXPECT_TRUE(eventually([&] { return thread_count() == before; }));
}

} // namespace
