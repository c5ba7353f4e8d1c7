// Hot-reload figures of the asset manager, with real files and a real OpenGL context (Mesa,
// headless): how long after a save `AssetManager::update` hands back the rebuilt asset, for a
// save by rename and a save in place, beside what the rebuild alone costs; and what the idle
// watcher threads cost in processor time.
//
// Runs headless on SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise. Prints its
// figures and exits 0.

#include "engine/src/asset_manager.hpp"
#include "platform/clock.hpp"
#include "platform/fatal.hpp"
#include "platform/gl.hpp"
#include "platform/window.hpp"
#include "testkit/files.hpp"
#include "testkit/temp_dir.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int runs = 3;
constexpr int saves_per_run = 100;
constexpr double settle_seconds = 0.020;
constexpr double give_up_seconds = 5.0;
constexpr int load_samples = 50;
constexpr std::uint32_t idle_milliseconds = 5000;

// Saves the way careful editors do: the whole content goes to a file outside the watched folder
// and a rename puts it in place. The notifier reports it at once.
void save_by_rename(const fs::path& staging, const fs::path& target, const std::string& bytes) {
    testkit::write_file(staging, bytes);
    testkit::move_item(staging, target);
}

// Saves as cp does: truncate, write, close. The notifier holds the change until the writer has
// closed the file and a short quiet time has passed.
void save_in_place(const fs::path&, const fs::path& target, const std::string& bytes) {
    testkit::write_file(target, bytes);
}

using SaveFile = void (*)(const fs::path& staging, const fs::path& target,
                          const std::string& bytes);

// A square JPEG of gradients and a checker, shifted by `seed` so that every variant differs.
std::string encode_jpeg(int size, int seed) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            unsigned char* pixel = &rgb[(static_cast<std::size_t>(y) * size + x) * 3];
            pixel[0] = static_cast<unsigned char>(x * 255 / size + seed * 37);
            pixel[1] = static_cast<unsigned char>(y * 255 / size + seed * 11);
            pixel[2] = static_cast<unsigned char>((((x / 16) ^ (y / 16)) & 1) * 200 + seed);
        }
    }
    tjhandle encoder = tjInitCompress();
    if (encoder == nullptr) {
        platform::fatal(std::string("JPEG encoder: ") + tjGetErrorStr2(nullptr));
    }
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    if (tjCompress2(encoder, rgb.data(), size, 0, size, TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_420, 90,
                    0) != 0) {
        std::string message = std::string("JPEG encoder: ") + tjGetErrorStr2(encoder);
        tjDestroy(encoder);
        platform::fatal(message);
    }
    std::string bytes(reinterpret_cast<const char*>(jpeg), jpeg_size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return bytes;
}

const std::string vertex_source = R"(#version 410 core
layout(location = 0) in vec2 position;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

// A fragment shader of the effect's kind: the shared uniforms, one sampler and a small loop.
std::string fragment_source(int seed) {
    return R"(#version 410 core
uniform vec3 iResolution;
uniform float iGlobalTime;
uniform sampler2D bgTex;
out vec4 colour;
void main() {
    vec2 uv = gl_FragCoord.xy / iResolution.xy;
    float shade = 0.0;
    for (int i = 0; i < 8; ++i) {
        shade += sin(uv.x * float(i) + iGlobalTime) * cos(uv.y * float(i)) * 0.1;
    }
    colour = texture(bgTex, uv) * (0.5 + shade) + vec4()" +
           std::to_string(seed % 1000) + R"(.0 / 100000.0);
}
)";
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Nearest rank: the smallest value with at least `percent` of the values at or below it.
double percentile(std::vector<double> values, double percent) {
    std::sort(values.begin(), values.end());
    std::size_t rank = static_cast<std::size_t>(percent / 100.0 * values.size() + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double milliseconds_since(double start) {
    return (platform::now_seconds() - start) * 1000.0;
}

struct ReloadFigures {
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
    double rebuild_ms = 0;     // median of the loader alone
    double rebuild_p99_ms = 0; // and its 99th percentile
    double save_ms = 0;        // median of the write and rename alone, part of the latency
    int later_rebuilds = 0;    // rebuilds after the first within a save's settling time
};

// Saves one of two contents in turn, `saves_per_run` times, and times each save from just before
// the write up to the return of the first update() whose rebuild changed the asset's id (a new
// object is made while the old one still exists, so the id always changes). Between saves it
// goes on calling update() for a while, so that a save's last events are spent before the next.
ReloadFigures measure_reload(engine::AssetManager& manager, const std::function<GLuint()>& id,
                             SaveFile save_file, const fs::path& staging, const fs::path& target,
                             const std::string (&contents)[2],
                             const std::function<void()>& load_alone) {
    ReloadFigures figures;
    std::vector<double> latencies;
    std::vector<double> saves;
    for (int save = 0; save < saves_per_run; ++save) {
        const GLuint before = id();
        const double start = platform::now_seconds();
        save_file(staging, target, contents[save % 2]);
        saves.push_back(milliseconds_since(start));
        while (true) {
            manager.update();
            if (id() != before) {
                latencies.push_back(milliseconds_since(start));
                break;
            }
            if (milliseconds_since(start) > give_up_seconds * 1000.0) {
                platform::fatal("no rebuild within " + std::to_string(give_up_seconds) +
                                " s of a save of " + target.string());
            }
        }
        GLuint rebuilt = id();
        const double settled = platform::now_seconds() + settle_seconds;
        while (platform::now_seconds() < settled) {
            platform::sleep_ms(1);
            manager.update();
            if (id() != rebuilt) {
                ++figures.later_rebuilds;
                rebuilt = id();
            }
        }
    }
    figures.p50_ms = percentile(latencies, 50);
    figures.p99_ms = percentile(latencies, 99);
    figures.max_ms = *std::max_element(latencies.begin(), latencies.end());

    std::vector<double> loads;
    for (int sample = 0; sample < load_samples; ++sample) {
        const double start = platform::now_seconds();
        load_alone();
        loads.push_back(milliseconds_since(start));
    }
    figures.rebuild_ms = median(loads);
    figures.rebuild_p99_ms = percentile(loads, 99);
    figures.save_ms = median(saves);
    return figures;
}

struct CpuFigures {
    double cpu_ms_per_second = 0;
    double switches_per_second = 0; // voluntary context switches: mostly sleeps that ended
};

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The processor time of the whole process, every thread, while the main thread sleeps.
CpuFigures measure_idle() {
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_SELF, &before);
    const double start = platform::now_seconds();
    platform::sleep_ms(idle_milliseconds);
    ::getrusage(RUSAGE_SELF, &after);
    const double wall = platform::now_seconds() - start;
    const double cpu = seconds_of(after.ru_utime) - seconds_of(before.ru_utime) +
                       seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
    return {cpu * 1000.0 / wall, static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / wall};
}

struct Assets {
    std::string vertex;
    std::string fragment;
    std::string small_texture;
    std::string large_texture;
    std::string spare_textures[2];
    fs::path staging;
};

Assets write_assets(const fs::path& root) {
    fs::create_directory(root / "assets");
    fs::create_directory(root / "staging");
    Assets assets;
    assets.vertex = (root / "assets" / "Quad.vert").string();
    assets.fragment = (root / "assets" / "Effect.frag").string();
    assets.small_texture = (root / "assets" / "small.jpg").string();
    assets.large_texture = (root / "assets" / "large.jpg").string();
    assets.spare_textures[0] = (root / "assets" / "env.jpg").string();
    assets.spare_textures[1] = (root / "assets" / "scroller.jpg").string();
    assets.staging = root / "staging" / "saving.tmp";
    testkit::write_file(assets.vertex, vertex_source);
    testkit::write_file(assets.fragment, fragment_source(0));
    testkit::write_file(assets.small_texture, encode_jpeg(256, 0));
    testkit::write_file(assets.large_texture, encode_jpeg(1024, 0));
    testkit::write_file(assets.spare_textures[0], encode_jpeg(256, 5));
    testkit::write_file(assets.spare_textures[1], encode_jpeg(256, 9));
    return assets;
}

void print_reload_row(const char* name, const ReloadFigures& f) {
    std::printf("  %-20s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %14.3f %6d\n", name, f.p50_ms,
                f.p99_ms, f.max_ms, f.save_ms, f.rebuild_ms, f.rebuild_p99_ms,
                f.p99_ms - f.rebuild_ms, f.later_rebuilds);
}

void print_reload_header() {
    std::printf("  %-20s %8s %8s %8s %8s %8s %8s %14s %6s\n", "asset", "p50", "p99", "max", "save",
                "rebuild", "reb p99", "p99 - rebuild", "later");
}

ReloadFigures median_of(const std::vector<ReloadFigures>& all) {
    auto pick = [&](double ReloadFigures::*field) {
        std::vector<double> values;
        for (const auto& f : all) {
            values.push_back(f.*field);
        }
        return median(values);
    };
    ReloadFigures m;
    m.p50_ms = pick(&ReloadFigures::p50_ms);
    m.p99_ms = pick(&ReloadFigures::p99_ms);
    m.max_ms = pick(&ReloadFigures::max_ms);
    m.rebuild_ms = pick(&ReloadFigures::rebuild_ms);
    m.rebuild_p99_ms = pick(&ReloadFigures::rebuild_p99_ms);
    m.save_ms = pick(&ReloadFigures::save_ms);
    std::vector<double> later;
    for (const auto& f : all) {
        later.push_back(f.later_rebuilds);
    }
    m.later_rebuilds = static_cast<int>(median(later));
    return m;
}

void reload_latency(const Assets& assets) {
    const engine::ProgramKey program_key(assets.vertex, assets.fragment);
    const std::string fragments[2] = {fragment_source(1), fragment_source(2)};
    const std::string small_images[2] = {encode_jpeg(256, 1), encode_jpeg(256, 2)};
    const std::string large_images[2] = {encode_jpeg(1024, 1), encode_jpeg(1024, 2)};

    struct Row {
        const char* name;
        SaveFile save;
        const std::string* target;
        const std::string (*contents)[2];
        std::vector<ReloadFigures> runs;
    };
    Row rows[] = {
        {"program, rename", &save_by_rename, &assets.fragment, &fragments, {}},
        {"program, in place", &save_in_place, &assets.fragment, &fragments, {}},
        {"256x256, rename", &save_by_rename, &assets.small_texture, &small_images, {}},
        {"256x256, in place", &save_in_place, &assets.small_texture, &small_images, {}},
        {"1024x1024, rename", &save_by_rename, &assets.large_texture, &large_images, {}},
        {"1024x1024, in place", &save_in_place, &assets.large_texture, &large_images, {}},
    };
    for (int run = 0; run < runs; ++run) {
        engine::AssetManager manager;
        { engine::ProgramBinding binding = manager.bind_program(assets.vertex, assets.fragment); }
        { engine::TextureBinding binding = manager.bind_texture(assets.small_texture, 0); }
        { engine::TextureBinding binding = manager.bind_texture(assets.large_texture, 0); }
        // Let the watches start quietly before the first save.
        platform::sleep_ms(50);
        manager.update();

        // The two ways of saving alternate row by row, so that both see the same machine.
        for (Row& row : rows) {
            if (row.target == &assets.fragment) {
                row.runs.push_back(measure_reload(
                    manager, [&] { return manager.programs.entries.at(program_key).asset.id(); },
                    row.save, assets.staging, *row.target, *row.contents,
                    [&] { engine::Program program = engine::load_program(program_key); }));
            } else {
                const std::string& key = *row.target;
                row.runs.push_back(measure_reload(
                    manager, [&] { return manager.textures.entries.at(key).asset.id(); }, row.save,
                    assets.staging, key, *row.contents,
                    [&] { engine::Texture texture = engine::load_texture(key); }));
            }
        }

        std::printf("run %d\n", run + 1);
        print_reload_header();
        for (const Row& row : rows) {
            print_reload_row(row.name, row.runs.back());
        }
        std::fflush(stdout);
    }

    std::printf("median of %d runs\n", runs);
    print_reload_header();
    for (const Row& row : rows) {
        print_reload_row(row.name, median_of(row.runs));
    }
    std::printf("  goals: p99 - rebuild at most one frame plus 3 ms (19.7 ms) for a rename,\n"
                "         at most 50 ms for a save in place\n\n");
    std::fflush(stdout);
}

void idle_cost(const Assets& assets) {
    std::vector<double> empty_cpu, loaded_cpu, empty_switches, loaded_switches;
    for (int run = 0; run < runs; ++run) {
        CpuFigures empty;
        {
            engine::AssetManager manager;
            empty = measure_idle();
        }
        CpuFigures loaded;
        {
            engine::AssetManager manager;
            { engine::ProgramBinding b = manager.bind_program(assets.vertex, assets.fragment); }
            { engine::TextureBinding b = manager.bind_texture(assets.small_texture, 0); }
            { engine::TextureBinding b = manager.bind_texture(assets.spare_textures[0], 1); }
            { engine::TextureBinding b = manager.bind_texture(assets.spare_textures[1], 2); }
            platform::sleep_ms(50);
            manager.update();
            loaded = measure_idle();
        }
        std::printf("run %d: 0 assets %.3f cpu ms/s, %.0f wakeups/s; 4 assets %.3f cpu ms/s, "
                    "%.0f wakeups/s\n",
                    run + 1, empty.cpu_ms_per_second, empty.switches_per_second,
                    loaded.cpu_ms_per_second, loaded.switches_per_second);
        std::fflush(stdout);
        empty_cpu.push_back(empty.cpu_ms_per_second);
        loaded_cpu.push_back(loaded.cpu_ms_per_second);
        empty_switches.push_back(empty.switches_per_second);
        loaded_switches.push_back(loaded.switches_per_second);
    }
    const double empty = median(empty_cpu);
    const double loaded = median(loaded_cpu);
    const double watchers = (loaded - empty);
    std::printf("median of %d runs\n", runs);
    std::printf("  0 assets:             %8.3f cpu ms per wall s, %6.0f wakeups/s\n", empty,
                median(empty_switches));
    std::printf("  4 assets:             %8.3f cpu ms per wall s, %6.0f wakeups/s\n", loaded,
                median(loaded_switches));
    std::printf("  the 4 watchers:       %8.3f cpu ms per wall s (%.2f%% of one core)\n", watchers,
                watchers / 10.0);
    std::printf("  per watcher:          %8.3f cpu ms per wall s, %6.0f wakeups/s\n",
                watchers / 4.0, (median(loaded_switches) - median(empty_switches)) / 4.0);
    std::fflush(stdout);
}

int run_benchmarks() {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Mesa keeps compiled shaders on disk; an edited shader is new source, so the cache would
    // only hide the compile that a real reload pays.
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    platform::WindowRequest request;
    request.title = "reload bench";
    request.size = std::pair<std::uint32_t, std::uint32_t>{64, 64};
    request.vsync = false;
    platform::Window window = platform::Window::create(request);
    window.make_current();
    gl_load(&platform::Window::lookup);

    const testkit::TempDir folder("reload-bench-");
    const Assets assets = write_assets(folder.path());

    std::printf("Hot-reload latency: from just before a save (rename: write outside the watched "
                "folder, then rename\ninto it; in place: truncate, write, close) to the return of "
                "the first update() that rebuilt\nthe asset; %d saves %.0f ms apart per run. All "
                "times in ms. 'save': the save alone (median);\n'rebuild', 'reb p99': the loader "
                "alone (median and p99 of %d); 'later': further rebuilds of one save.\n\n",
                saves_per_run, settle_seconds * 1000.0, load_samples);
    std::fflush(stdout);
    reload_latency(assets);

    std::printf("Idle cost of watcher threads: process CPU time (all threads, user + system) "
                "over %.0f s\nwith the main thread asleep; 4 assets = 1 program + 3 textures.\n\n",
                idle_milliseconds / 1000.0);
    std::fflush(stdout);
    idle_cost(assets);
    return 0;
}

} // namespace

int main() {
    return platform::run_fatal_boundary(run_benchmarks);
}
