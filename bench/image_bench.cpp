// Decoding a 4K JPEG into packed words, side by side with libjpeg-turbo alone and with the
// SDL2_image path. Run with --benchmark_repetitions=7 and compare the medians.
//
// The picture is made here: smooth colour fields at several scales with fine grain on top, so
// that the JPEG encoder has about as much work as with a photograph (about 1.7 MB at quality 90).

#include "platform/image.hpp"
#include "platform/image_internal.hpp"
#include "testkit/files.hpp"
#include "testkit/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int picture_width = 3840;
constexpr int picture_height = 2160;

// Random values on a coarse grid, read back with smooth (cubic) interpolation.
class SmoothNoise {
  public:
    // Each axis gets cell count plus two grid points so that at() can read ix + 1 and iy + 1 at
    // the far edge. For example, cell 900 gives 3840 / 900 + 2 = 6 columns, and x = 3839 reads
    // columns 4 and 5. The fixed seed makes the grid the same on every run.
    SmoothNoise(int cell, std::uint32_t seed) : cell_(cell) {
        columns_ = picture_width / cell + 2;
        rows_ = picture_height / cell + 2;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        grid_.resize(static_cast<std::size_t>(columns_) * rows_);
        for (float& v : grid_) {
            v = value(random);
        }
    }

    // The position is split into a whole cell index and a smoothed fraction, then the four
    // surrounding grid values are mixed. With corners in [-1, 1] and fractions in [0, 1], the
    // result also stays in [-1, 1].
    float at(int x, int y) const {
        const float fx = static_cast<float>(x) / cell_;
        const float fy = static_cast<float>(y) / cell_;
        const int ix = static_cast<int>(fx);
        const int iy = static_cast<int>(fy);
        const float tx = smooth(fx - ix);
        const float ty = smooth(fy - iy);
        const float top = lerp(cell(ix, iy), cell(ix + 1, iy), tx);
        const float bottom = lerp(cell(ix, iy + 1), cell(ix + 1, iy + 1), tx);
        return lerp(top, bottom, ty);
    }

  private:
    // Smoothstep, 3t² - 2t³: 0 maps to 0 and 1 maps to 1, and the slope is zero at both ends, so
    // neighbouring cells meet without a visible crease. For example, 0.5 gives 0.25 * 2 = 0.5.
    static float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
    static float lerp(float a, float b, float t) { return a + (b - a) * t; }
    // The grid is stored row by row, columns_ values per row.
    float cell(int x, int y) const { return grid_[static_cast<std::size_t>(y) * columns_ + x]; }

    // Grid spacing in pixels; it is a divisor in at(), so it must not be zero.
    int cell_;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<float> grid_;
};

std::vector<unsigned char> make_photo_like_rgb() {
    // Layers run from 900 px down to 4 px, each with its own seed, so the layers are independent
    // and the picture is identical from run to run.
    const SmoothNoise sky(900, 1), hills(240, 2), trees(60, 3), leaves(12, 4), twigs(4, 5);
    const SmoothNoise tint_red(500, 6), tint_blue(350, 7);
    std::mt19937 random(8);
    // One generator draws the grain for red, green and blue in turn, so the sequence and the
    // picture are fixed.
    std::normal_distribution<float> grain(0.0f, 5.0f);
    std::vector<unsigned char> rgb(static_cast<std::size_t>(picture_width) * picture_height * 3);
    unsigned char* out = rgb.data();
    // Clamps to 0..255 before rounding: 260.4 becomes 255, -3 becomes 0, and 127.6 becomes 128.
    auto clamp = [](float v) {
        return static_cast<unsigned char>(std::lround(std::fmin(255.0f, std::fmax(0.0f, v))));
    };
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            // The layer weights add up to 153, so light can range from about -33 to 273 before
            // clamping.
            const float light = 120.0f + 60.0f * sky.at(x, y) + 40.0f * hills.at(x, y) +
                                25.0f * trees.at(x, y) + 18.0f * leaves.at(x, y) +
                                10.0f * twigs.at(x, y);
            const float red = light + 30.0f * tint_red.at(x, y);
            const float blue = light + 35.0f * tint_blue.at(x, y) - 10.0f;
            const float green = light + 8.0f * leaves.at(x, y);
            *out++ = clamp(red + grain(random));
            *out++ = clamp(green + grain(random));
            *out++ = clamp(blue + grain(random));
        }
    }
    return rgb;
}

void write_test_jpeg(const std::string& path) {
    const std::vector<unsigned char> rgb = make_photo_like_rgb();
    // A pitch of 0 tells TurboJPEG the rows are packed, width * 3 bytes each. The output buffer is
    // allocated by tjCompress2 and released with tjFree after the write.
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (compressor == nullptr ||
        tjCompress2(compressor, rgb.data(), picture_width, 0, picture_height, TJPF_RGB, &jpeg,
                    &size, TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "compressing the test picture failed: %s\n",
                     tjGetErrorStr2(compressor));
        std::exit(1);
    }
    tjDestroy(compressor);
    try {
        testkit::write_file(path, {reinterpret_cast<const char*>(jpeg), size});
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "writing the test picture failed: %s\n", error.what());
        std::exit(1);
    }
    tjFree(jpeg);
    std::fprintf(stderr, "test picture: %s, %d x %d, %lu bytes\n", path.c_str(), picture_width,
                 picture_height, size);
}

// Written once, into a folder of the process's own that goes at exit.
const std::string& test_jpeg() {
    // The folder is a static built before the path initialiser that writes into it. Both are
    // initialised only on the first call.
    static const testkit::TempDir folder("image-bench-");
    static const std::string path = [] {
        std::string path = (folder / "4k.jpg").string();
        write_test_jpeg(path);
        return path;
    }();
    return path;
}

// (a) The decoder layer: open, read, decode straight into packed words.
void BM_DecodePacked(benchmark::State& state) {
    // main has already created the file, so encoding is never part of the timed loop. Opening and
    // reading the file are timed, as in (b).
    const std::string& path = test_jpeg();
    for (auto _ : state) {
        platform::PackedImage image =
            platform::decode_packed(platform::open_image_file(path).value_or_fatal(),
                                    platform::ImageFormat::Jpeg)
                .value_or_fatal();
        // Keeps the compiler from discarding the decoded words as unused.
        benchmark::DoNotOptimize(image.words.data());
        benchmark::ClobberMemory();
    }
}

// (b) libjpeg-turbo alone: read the file, decompress into a fresh BGRA buffer.
void BM_TurboJpegBgra(benchmark::State& state) {
    const std::string& path = test_jpeg();
    for (auto _ : state) {
        // The size comes from seeking to the end of the file, so the whole file is read in one
        // fread.
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fseek(file, 0, SEEK_SET);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
            state.SkipWithError("read failed");
        }
        std::fclose(file);
        tjhandle decompressor = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        // The header supplies width and height for the buffer: 3840 * 2160 * 4 = 33,177,600 bytes.
        tjDecompressHeader3(decompressor, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace);
        // The buffer is left uninitialised, so no zero-filling adds to the timing.
        auto pixels = std::make_unique_for_overwrite<unsigned char[]>(
            static_cast<std::size_t>(width) * height * 4);
        if (tjDecompress2(decompressor, bytes.data(), bytes.size(), pixels.get(), width, width * 4,
                          height, TJPF_BGRA, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(decompressor));
        }
        // The decompressor is created and destroyed in every iteration, so its setup cost counts
        // as well.
        tjDestroy(decompressor);
        benchmark::DoNotOptimize(pixels.get());
        benchmark::ClobberMemory();
    }
}

// (c) SDL2_image's JPEG loader into a surface, then converted into packed words.
void BM_SdlImagePacked(benchmark::State& state) {
    const std::string& path = test_jpeg();
    for (auto _ : state) {
        platform::PackedImage image =
            platform::decode_packed_sdl(platform::open_image_file(path).value_or_fatal(),
                                        platform::ImageFormat::Jpeg)
                .value_or_fatal();
        benchmark::DoNotOptimize(image.words.data());
        benchmark::ClobberMemory();
    }
}

// Wall-clock time, reported in milliseconds.
BENCHMARK(BM_DecodePacked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpegBgra)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SdlImagePacked)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows; anything left over ends the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Writes the picture before any benchmark starts timing.
    test_jpeg();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
