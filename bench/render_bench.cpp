// What one frame of the invite effect costs the engine, beside what drawing it costs:
//  - InviteRenderNoOpGl: Quorvalen16Invite::render with every OpenGL entry a do-nothing stub, so
//    only the engine's own work is left (buffer and vertex array wrappers, lookups by name in the
//    asset manager, guards, uniform names);
//  - InviteRenderMesa: the same render on Mesa's llvmpipe into a 1280 x 720 offscreen window,
//    finished with glFinish;
//  - HandWrittenDrawMesa: the same quad with the same program and textures, every object and
//    uniform location made once and kept, also finished with glFinish: the least a frame costs.
// The shaders and pictures are the benchmark's own, written into a temporary folder. After the
// run the medians are printed with (InviteRenderMesa - HandWrittenDrawMesa) as a share of the
// InviteRenderMesa frame. Repetitions run interleaved in random order unless the command line
// says otherwise.
#include "engine/src/asset_manager.hpp"
#include "engine/src/context.hpp"
#include "engine/src/nodes.hpp"
#include "platform/gl.hpp"
#include "platform/window.hpp"
#include "testkit/files.hpp"
#include "testkit/quad_shader.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/working_folder.hpp"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unistd.h>

namespace {

constexpr int frame_width = 1280;
constexpr int frame_height = 720;

// A wavy background, a sphere reflecting the environment picture, and a scrolling strip: three
// texture reads and some arithmetic per pixel.
const char* const effect_fragment = R"(#version 410 core
in vec2 uv;
uniform vec3 iResolution;
uniform float iGlobalTime;
uniform sampler2D bgTex;
uniform sampler2D envTex;
uniform sampler2D scrollTex;
out vec4 color;
void main() {
    vec2 p = (gl_FragCoord.xy * 2.0 - iResolution.xy) / iResolution.y;
    vec3 colour = texture(bgTex, uv + vec2(0.02 * sin(iGlobalTime + uv.y * 6.0), 0.0)).rgb;
    float r2 = dot(p, p);
    if (r2 < 0.36) {
        vec3 n = vec3(p, sqrt(0.36 - r2)) / 0.6;
        vec3 d = reflect(vec3(0.0, 0.0, -1.0), n);
        vec2 env_uv = vec2(atan(d.x, d.z) / 6.2831853 + 0.5, acos(clamp(d.y, -1.0, 1.0)) / 3.1415927);
        colour = texture(envTex, env_uv).rgb * (0.3 + 0.7 * n.z);
    }
    vec4 scroll = texture(scrollTex, vec2(uv.x + iGlobalTime * 0.1, uv.y * 4.0));
    color = vec4(mix(colour, scroll.rgb, step(uv.y, 0.25)), 1.0);
}
)";

// A 1280 x 720 JPEG with a pattern of its own (`seed`), so that sampling is not of a flat colour.
void write_pattern_jpeg(const std::filesystem::path& path, int seed) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, frame_width, frame_height, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        throw std::runtime_error(SDL_GetError());
    }
    for (int y = 0; y < frame_height; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < frame_width; ++x) {
            Uint8* pixel = row + 4 * x;
            pixel[0] = static_cast<Uint8>(x * 255 / frame_width);
            pixel[1] = static_cast<Uint8>(y * 255 / frame_height);
            pixel[2] =
                static_cast<Uint8>(((x / (16 + seed * 8)) ^ (y / (16 + seed * 8))) & 1 ? 220 : 40);
            pixel[3] = 255;
        }
    }
    int saved = IMG_SaveJPG(surface, path.c_str(), 90);
    SDL_FreeSurface(surface);
    if (saved != 0) {
        throw std::runtime_error(SDL_GetError());
    }
}

// --- The do-nothing OpenGL table ---

// Object names come from one counter; every compile succeeds; every uniform is at location 0.
GLuint next_name = 1;
void gen_names(GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) {
        names[i] = next_name++;
    }
}
GLuint create_shader(GLenum) {
    return next_name++;
}
GLuint create_program() {
    return next_name++;
}
void get_shaderiv(GLuint, GLenum, GLint* value) {
    *value = GL_TRUE;
}
GLint get_uniform_location(GLuint, const GLchar*) {
    return 0;
}
template <typename R, typename... Args> R nothing(Args...) {
    if constexpr (!std::is_void_v<R>) {
        return R{};
    }
}
template <typename Pfn> void* stub() {
    Pfn function = &nothing;
    return reinterpret_cast<void*>(function);
}
template <typename Pfn> void* address(Pfn function) {
    return reinterpret_cast<void*>(function);
}

// Every function that loading, rendering and releasing the invite's assets calls. Any other is
// left to the table's placeholder, which fails loudly when called.
void* noop_lookup(const char* name) {
    static const std::unordered_map<std::string_view, void*> functions = {
        {"glGenBuffers", address(&gen_names)},
        {"glGenVertexArrays", address(&gen_names)},
        {"glGenTextures", address(&gen_names)},
        {"glCreateShader", address(&create_shader)},
        {"glCreateProgram", address(&create_program)},
        {"glGetShaderiv", address(&get_shaderiv)},
        {"glGetUniformLocation", address(&get_uniform_location)},
        {"glShaderSource", stub<PFN_glShaderSource>()},
        {"glCompileShader", stub<PFN_glCompileShader>()},
        {"glAttachShader", stub<PFN_glAttachShader>()},
        {"glLinkProgram", stub<PFN_glLinkProgram>()},
        {"glDetachShader", stub<PFN_glDetachShader>()},
        {"glDeleteProgram", stub<PFN_glDeleteProgram>()},
        {"glDeleteShader", stub<PFN_glDeleteShader>()},
        {"glTexParameteri", stub<PFN_glTexParameteri>()},
        {"glTexImage2D", stub<PFN_glTexImage2D>()},
        {"glDeleteTextures", stub<PFN_glDeleteTextures>()},
        {"glBindBuffer", stub<PFN_glBindBuffer>()},
        {"glBufferData", stub<PFN_glBufferData>()},
        {"glDeleteBuffers", stub<PFN_glDeleteBuffers>()},
        {"glBindVertexArray", stub<PFN_glBindVertexArray>()},
        {"glDeleteVertexArrays", stub<PFN_glDeleteVertexArrays>()},
        {"glVertexAttribPointer", stub<PFN_glVertexAttribPointer>()},
        {"glEnableVertexAttribArray", stub<PFN_glEnableVertexAttribArray>()},
        {"glUseProgram", stub<PFN_glUseProgram>()},
        {"glUniform1i", stub<PFN_glUniform1i>()},
        {"glUniform1f", stub<PFN_glUniform1f>()},
        {"glUniform3f", stub<PFN_glUniform3f>()},
        {"glActiveTexture", stub<PFN_glActiveTexture>()},
        {"glBindTexture", stub<PFN_glBindTexture>()},
        {"glDrawArrays", stub<PFN_glDrawArrays>()},
    };
    auto found = functions.find(name);
    return found == functions.end() ? nullptr : found->second;
}

GlTable mesa_table;
GlTable noop_table;

void preload(engine::AssetManager& assets) {
    assets.bind_program("assets/Quad.vert", "assets/Quorvalen16Invite.frag");
    for (const char* path :
         {"assets/forest_4k.jpg", "assets/forest_env.jpg", "assets/scroller.jpg"}) {
        assets.bind_texture(path, 0);
    }
}

// The show's time, moving on by a 60 Hz frame each call.
double next_time(double& time) {
    time += 1.0 / 60.0;
    if (time >= 107.0) {
        time = 0.0;
    }
    return time;
}

void InviteRenderNoOpGl(benchmark::State& state) {
    gl_table = noop_table;
    {
        // A manager of its own, filled through the stubs; its release runs through them too.
        engine::AssetManager assets;
        preload(assets);
        engine::Quorvalen16Invite invite("LOL QUORVALEN SUXX");
        double time = 0.0;
        for (auto _ : state) {
            invite.render(engine::Context(assets, frame_width, frame_height, next_time(time)));
        }
    }
    gl_table = mesa_table;
}

// The Mesa benchmarks share one manager, loaded once, as the demo's is.
engine::AssetManager* mesa_assets = nullptr;

void InviteRenderMesa(benchmark::State& state) {
    engine::Quorvalen16Invite invite("LOL QUORVALEN SUXX");
    double time = 0.0;
    for (auto _ : state) {
        invite.render(engine::Context(*mesa_assets, frame_width, frame_height, next_time(time)));
        glFinish();
    }
}

// The same frame by hand: program, textures, buffer, vertex array and uniform locations found or
// made once, samplers set once.
void HandWrittenDrawMesa(benchmark::State& state) {
    const GLuint program =
        mesa_assets->programs.get({"assets/Quad.vert", "assets/Quorvalen16Invite.frag"}).id();
    const std::array<GLuint, 3> textures = {
        mesa_assets->textures.get("assets/forest_4k.jpg").id(),
        mesa_assets->textures.get("assets/forest_env.jpg").id(),
        mesa_assets->textures.get("assets/scroller.jpg").id(),
    };
    static constexpr std::array<GLint, 12> quad = {-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1};
    GLuint buffer = 0;
    GLuint array = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad.data(), GL_STATIC_DRAW);
    glGenVertexArrays(1, &array);
    glBindVertexArray(array);
    glVertexAttribPointer(0, 2, GL_INT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    const GLint resolution = glGetUniformLocation(program, "iResolution");
    const GLint global_time = glGetUniformLocation(program, "iGlobalTime");
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "bgTex"), 0);
    glUniform1i(glGetUniformLocation(program, "envTex"), 1);
    glUniform1i(glGetUniformLocation(program, "scrollTex"), 2);
    glUseProgram(0);

    double time = 0.0;
    for (auto _ : state) {
        glUseProgram(program);
        glUniform3f(resolution, frame_width, frame_height, 0.0f);
        glUniform1f(global_time, static_cast<float>(next_time(time)));
        glBindVertexArray(array);
        for (GLuint unit = 0; unit < 3; ++unit) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glBindTexture(GL_TEXTURE_2D, textures[unit]);
        }
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glFinish();
    }

    // Leaves the state as the engine's render does, so that the runs can interleave.
    for (GLuint unit = 3; unit-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &array);
    glDeleteBuffers(1, &buffer);
}

// Passes every run on to the console and keeps the medians of real time and of the main thread's
// CPU time, in microseconds.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    struct Medians {
        double real = -1.0;
        double cpu = -1.0;
    };

    explicit MedianReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                const double to_us = benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
                                     benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians[run.run_name.function_name] = {run.GetAdjustedRealTime() * to_us,
                                                       run.GetAdjustedCPUTime() * to_us};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, Medians> medians;
};

// Flags the caller did not give get the defaults that make the comparison fair: repetitions,
// interleaved in random order, only their aggregates shown.
std::vector<char*> with_defaults(int argc, char** argv) {
    static std::string defaults[] = {
        "--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
        "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.5"};
    std::vector<char*> args(argv, argv + argc);
    for (std::string& flag : defaults) {
        std::string name = flag.substr(0, flag.find('='));
        bool given = false;
        for (int i = 1; i < argc; ++i) {
            given = given || std::string_view(argv[i]).starts_with(name);
        }
        if (!given) {
            args.push_back(flag.data());
        }
    }
    return args;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = with_defaults(argc, argv);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }

    // The assets, in a folder of their own that is the working directory for the run.
    const testkit::TempDir folder("render-bench-");
    std::filesystem::create_directory(folder / "assets");
    testkit::write_file(folder / "assets/Quad.vert", testkit::quad_vertex);
    testkit::write_file(folder / "assets/Quorvalen16Invite.frag", effect_fragment);
    write_pattern_jpeg(folder / "assets/forest_4k.jpg", 0);
    write_pattern_jpeg(folder / "assets/forest_env.jpg", 1);
    write_pattern_jpeg(folder / "assets/scroller.jpg", 2);
    const testkit::WorkingFolder working(folder.path());

    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform::WindowRequest request;
    request.title = "render bench";
    request.size = std::pair<std::uint32_t, std::uint32_t>{frame_width, frame_height};
    request.vsync = false;
    platform::Window window = platform::Window::create(request);
    window.make_current();
    gl_load(&noop_lookup);
    noop_table = gl_table;
    gl_load(&platform::Window::lookup);
    mesa_table = gl_table;
    glViewport(0, 0, frame_width, frame_height);

    MedianReporter reporter(isatty(STDOUT_FILENO) ? MedianReporter::OO_Defaults
                                                  : MedianReporter::OO_Tabular);
    {
        std::optional<engine::AssetManager> assets(std::in_place);
        preload(*assets);
        mesa_assets = &*assets;
        // The first frames build llvmpipe's code for the shaders and state: kept out of the
        // measured runs.
        engine::Quorvalen16Invite invite("warm-up");
        for (int frame = 0; frame < 10; ++frame) {
            invite.render(engine::Context(*assets, frame_width, frame_height, frame / 60.0));
            glFinish();
        }
        benchmark::RegisterBenchmark("InviteRenderNoOpGl", InviteRenderNoOpGl)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("InviteRenderMesa", InviteRenderMesa)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("HandWrittenDrawMesa", HandWrittenDrawMesa)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        mesa_assets = nullptr;
    }
    benchmark::Shutdown();

    auto median = [&](const char* name) {
        auto found = reporter.medians.find(name);
        return found == reporter.medians.end() ? MedianReporter::Medians{} : found->second;
    };
    const MedianReporter::Medians noop = median("InviteRenderNoOpGl");
    const MedianReporter::Medians render = median("InviteRenderMesa");
    const MedianReporter::Medians by_hand = median("HandWrittenDrawMesa");
    if (noop.real >= 0) {
        std::printf("engine's own work per render (no-op OpenGL), median: %.3f us\n", noop.real);
    }
    if (render.real > 0 && by_hand.real >= 0) {
        std::printf("Mesa %dx%d frame, medians of real time: engine render %.1f us, hand-written "
                    "%.1f us\n",
                    frame_width, frame_height, render.real, by_hand.real);
        std::printf("engine overhead in real time (render - hand-written): %.1f us, %.2f%% of "
                    "the frame\n",
                    render.real - by_hand.real, 100.0 * (render.real - by_hand.real) / render.real);
        // The extra calls run on the main thread; llvmpipe rasterises on threads of its own.
        std::printf("main thread's CPU time, medians: engine render %.1f us, hand-written %.1f us; "
                    "difference %.1f us, %.2f%% of the frame\n",
                    render.cpu, by_hand.cpu, render.cpu - by_hand.cpu,
                    100.0 * (render.cpu - by_hand.cpu) / render.real);
        if (noop.real >= 0) {
            std::printf("engine's own work as a share of the frame: %.3f%%\n",
                        100.0 * noop.real / render.real);
        }
    }
    return 0;
}
