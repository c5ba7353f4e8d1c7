// A long run of reloads on a real driver: an engine that rebuilds its shader program and its
// texture a few thousand times keeps the same OpenGL objects alive, the same threads running
// and its memory level, and its release joins every watcher thread.
#include "engine/src/asset_manager.hpp"
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_test.hpp"
#include "testkit/jpeg_writer.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace testkit;

namespace {

namespace fs = std::filesystem;

constexpr int warm_up_reloads = 200;
constexpr int soak_reloads = 2000;
// Every so many reloads the files themselves are rewritten, as a user editing them would.
constexpr int rewrite_every = 100;
// A leak of one texture per reload would be 2000 x 16 KiB = 31 MiB over the run.
constexpr long rss_margin_kib = 8 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer keeps freed memory aside for a while, so the resident size grows with the churn.
constexpr bool rss_is_ours = false;
#else
constexpr bool rss_is_ours = true;
#endif

const char* const vertex_text = "#version 410 core\n"
                                "layout(location = 0) in vec2 position;\n"
                                "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

std::string fragment_text(int version) {
    return "#version 410 core\n"
           "uniform sampler2D tex;\n"
           "out vec4 color;\n"
           "void main() { color = texture(tex, vec2(0.5)) * " +
           std::to_string(version % 7 + 1) + ".0 / 8.0; }\n";
}

// The OpenGL objects alive among the names 1 to `highest`.
struct LiveObjects {
    int programs = 0;
    int shaders = 0;
    int textures = 0;

    bool operator==(const LiveObjects&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LiveObjects& live) {
    return out << live.programs << " programs, " << live.shaders << " shaders, " << live.textures
               << " textures";
}

LiveObjects live_objects(GLuint highest) {
    LiveObjects live;
    for (GLuint id = 1; id <= highest; ++id) {
        live.programs += glIsProgram(id) == GL_TRUE;
        live.shaders += glIsShader(id) == GL_TRUE;
        live.textures += glIsTexture(id) == GL_TRUE;
    }
    return live;
}

class Soak : public GlTest {
  public:
    // Mesa writes its shader cache from a pool of threads that grows with the work, which would
    // blur the count of the engine's own threads; without the cache every compile is real.
    static void SetUpTestSuite() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        GlTest::SetUpTestSuite();
    }

  protected:
    TempDir dir;
    std::string vertex = (dir / "quad.vert").string();
    std::string fragment = (dir / "soak.frag").string();
    std::string image = (dir / "soak.jpg").string();
    GLuint highest_id = 0;
    int rewrites = 0;

    // Whole files moved in under the assets' names, so that no reload sees half of one.
    void rewrite(int version) {
        write_file(dir / "next.frag", fragment_text(version));
        fs::rename(dir / "next.frag", fragment);
        write_solid_jpeg(dir / "next.jpg", 64, 64,
                         Rgb{static_cast<std::uint8_t>(version), 0,
                             static_cast<std::uint8_t>(255 - version % 256)});
        fs::rename(dir / "next.jpg", image);
    }

    GLuint program_id(engine::AssetManager& manager) {
        return manager.programs.entries.at({vertex, fragment}).asset.id();
    }
    GLuint texture_id(engine::AssetManager& manager) {
        return manager.textures.entries.at(image).asset.id();
    }

    // One frame: update, then bind by name what a node draws with.
    void frame(engine::AssetManager& manager) {
        manager.update();
        engine::ProgramBinding program = manager.bind_program(vertex, fragment);
        engine::TextureBinding texture = manager.bind_texture(image, 0);
        program.uniform1i("tex", 0);
        highest_id = std::max({highest_id, program_id(manager), texture_id(manager)});
    }

    // Reloads both assets once through their maps' channels, as their watcher threads would;
    // now and then through a real rewrite of both files instead.
    void reload(engine::AssetManager& manager, int round) {
        const GLuint program_before = program_id(manager);
        const GLuint texture_before = texture_id(manager);
        if (round % rewrite_every == rewrite_every - 1) {
            rewrite(round);
            ++rewrites;
            // Frames until both rewrites have been loaded; a save may bring several events.
            ASSERT_TRUE(eventually([&] {
                frame(manager);
                return program_id(manager) != program_before &&
                       texture_id(manager) != texture_before;
            }));
        } else {
            ASSERT_TRUE(manager.programs.sender.send({vertex, fragment}));
            ASSERT_TRUE(manager.textures.sender.send(image));
            frame(manager);
            ASSERT_NE(program_id(manager), program_before);
            ASSERT_NE(texture_id(manager), texture_before);
        }
    }
};

TEST_F(Soak, ThousandsOfReloadsKeepObjectsThreadsAndMemoryLevel) {
    const int threads_before = baseline_thread_count();
    write_file(vertex, vertex_text);
    rewrite(0);
    {
        engine::AssetManager manager;
        frame(manager);
        for (int round = 0; round < warm_up_reloads; ++round) {
            ASSERT_NO_FATAL_FAILURE(reload(manager, round));
        }
        // Objects are counted over every name handed out so far and a few beyond.
        const LiveObjects objects_start = live_objects(highest_id + 16);
        const long rss_start = process_status("VmRSS");
        const int threads_start = thread_count();

        for (int round = 0; round < soak_reloads; ++round) {
            ASSERT_NO_FATAL_FAILURE(reload(manager, round));
        }
        const int threads_end = thread_count();
        const LiveObjects objects_end = live_objects(highest_id + 16);
        const long rss_end = process_status("VmRSS");

        std::cout << "soak: " << soak_reloads << " reloads of a program and a texture after "
                  << warm_up_reloads << " to warm up, " << rewrites
                  << " of them (warm-up included) by rewriting the files; names up to "
                  << highest_id << "\n"
                  << "  live objects: start " << objects_start << "; end " << objects_end << "\n"
                  << "  resident memory: start " << rss_start << " KiB, end " << rss_end
                  << " KiB, growth " << rss_end - rss_start << " KiB"
                  << (rss_is_ours ? "" : " (sanitizer build: not checked)") << "\n"
                  << "  threads: baseline " << threads_before << ", start " << threads_start
                  << ", end " << threads_end;

        // One program with its two shaders and one texture, all the way through.
        const LiveObjects one_each{1, 2, 1};
        EXPECT_EQ(objects_start, one_each);
        EXPECT_EQ(objects_end, one_each);
        EXPECT_EQ(threads_end, threads_start);
        if (rss_is_ours) {
            EXPECT_LT(rss_end - rss_start, rss_margin_kib);
        }
    }
    // The release joined both watcher threads; the notifiers' own threads end on their own.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
    std::cout << ", after release " << thread_count() << "\n";
}

} // namespace
