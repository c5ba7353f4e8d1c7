// The show's own figures, measured the way the demo runs: frame times of the invite effect at
// 1280 x 720 over the whole 107 s of show time, the time from the answer to the first frame split
// into its steps, and the peak memory of the preload.
//
// Runs headless on SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise. Run from the
// repository root (assets/ below the working directory), e.g.
//   SDL_AUDIODRIVER=dummy build/bench/show_bench
//   LP_NUM_THREADS=2 SDL_AUDIODRIVER=dummy build/bench/show_bench
#include "engine/src/asset_manager.hpp"
#include "engine/src/context.hpp"
#include "engine/src/nodes.hpp"
#include "platform/clock.hpp"
#include "platform/gl.hpp"
#include "platform/window.hpp"
#include "src/audio.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main() {
    return platform::run_fatal_boundary([] {
        // Named, as the window needs it where no display is to be found.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        double t0 = platform::now_seconds();
        platform::WindowRequest request;
        request.title = "Brassfjell Moot // Vellmark";
        request.size = std::pair<std::uint32_t, std::uint32_t>{1280, 720};
        request.vsync = false; // measure the renderer, not the display's pace
        platform::Window window = platform::Window::create(request);
        window.hide_cursor();
        window.make_current();
        gl_load(&platform::Window::lookup);
        double t_window = platform::now_seconds();

        engine::AssetManager manager;
        auto node = std::make_unique<engine::Quorvalen16Invite>("LOL QUORVALEN SUXX");
        {
            engine::ProgramBinding b =
                manager.bind_program("assets/Quad.vert", "assets/Quorvalen16Invite.frag");
        }
        double t_program = platform::now_seconds();
        const char* textures[] = {"assets/forest_4k.jpg", "assets/forest_env.jpg",
                                  "assets/scroller.jpg"};
        double t_texture[3];
        for (int i = 0; i < 3; ++i) {
            engine::TextureBinding b = manager.bind_texture(textures[i], 0);
            t_texture[i] = platform::now_seconds();
        }
        double preload_peak = peak_rss_mib();
        audio::Audio music = audio::play("assets/quorvalen16inviteaudio3.ogg");
        double t_audio = platform::now_seconds();

        // The first frame.
        {
            glViewport(0, 0, 1280, 720);
            engine::Context context(manager, 1280, 720, 0.0);
            node->render(context);
            window.swap_buffers();
            glFinish();
        }
        double t_first = platform::now_seconds();

        std::printf(
            "start-up (ms): window and context %.1f, program build %.1f, forest_4k %.1f, "
            "forest_env %.1f, scroller %.1f, audio start %.1f, first frame %.1f; total %.1f\n",
            (t_window - t0) * 1e3, (t_program - t_window) * 1e3, (t_texture[0] - t_program) * 1e3,
            (t_texture[1] - t_texture[0]) * 1e3, (t_texture[2] - t_texture[1]) * 1e3,
            (t_audio - t_texture[2]) * 1e3, (t_first - t_audio) * 1e3, (t_first - t0) * 1e3);
        std::printf("peak resident memory after the preload: %.1f MiB\n", preload_peak);

        // Frames spread over the whole show: 1500 frames from 0 to 107 s of show time.
        const int frames = 1500;
        std::vector<double> frame_ms;
        frame_ms.reserve(frames);
        const char* verbose = std::getenv("SHOW_BENCH_VERBOSE");
        for (int i = 0; i < frames; ++i) {
            double show_time = 107.0 * i / frames;
            if (verbose != nullptr) {
                std::fprintf(stderr, "t=%.2f\n", show_time);
            }
            double begin = platform::now_seconds();
            manager.update();
            glViewport(0, 0, 1280, 720);
            engine::Context context(manager, 1280, 720, show_time);
            node->render(context);
            window.swap_buffers();
            glFinish();
            frame_ms.push_back((platform::now_seconds() - begin) * 1e3);
        }
        double median = percentile(frame_ms, 0.5);
        double p95 = percentile(frame_ms, 0.95);
        std::printf("frames: median %.2f ms (%.1f fps), 95th percentile %.2f ms (5th percentile "
                    "%.1f fps), %d frames over 107 s of show time\n",
                    median, 1e3 / median, p95, 1e3 / p95, frames);
        return 0;
    });
}
