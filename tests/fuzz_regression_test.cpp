// Replays through the fuzz targets' checks every seed and every input that ever made a fuzzer
// fail (kept under fuzz/regressions/<target>/), so that a fault once mended stays mended.
#include "fuzz/targets.hpp"
#include "platform/image.hpp"
#include "testkit/files.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace testkit;

namespace {

namespace fs = std::filesystem;

using Check = std::optional<std::string> (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Check check;
};

constexpr Target targets[] = {
    {"texture", &fuzz::fuzz_texture},
    {"dialogue", &fuzz::fuzz_dialogue},
    {"shader_log", &fuzz::fuzz_shader_log},
};

struct Input {
    std::string test_name;
    fs::path path;
    Check check;
};

// The inputs in one folder, in name order; a folder that does not exist has none.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string test_name(const std::string& target, const char* kind, const fs::path& file) {
    std::string name = target + "_" + kind + "_" + file.filename().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

std::vector<Input> all_inputs() {
    std::vector<Input> inputs;
    for (const Target& target : targets) {
        for (const fs::path& file : files_in(fs::path(FUZZ_SEED_DIR) / target.name)) {
            inputs.push_back({test_name(target.name, "seed", file), file, target.check});
        }
        for (const fs::path& file : files_in(fs::path(FUZZ_REGRESSION_DIR) / target.name)) {
            inputs.push_back({test_name(target.name, "kept", file), file, target.check});
        }
    }
    return inputs;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class FuzzRegression : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzRegression, ChecksHold) {
    const std::vector<std::uint8_t> bytes = read_bytes(GetParam().path);
    EXPECT_EQ(GetParam().check(bytes.data(), bytes.size()), std::nullopt) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(all_inputs()),
                         [](const auto& info) { return info.param.test_name; });

TEST(FuzzSeeds, EveryTargetHasSome) {
    for (const Target& target : targets) {
        EXPECT_FALSE(files_in(fs::path(FUZZ_SEED_DIR) / target.name).empty()) << target.name;
    }
}

// A file of a few bytes can declare a picture of gigabytes, and the decoders allocate it before
// they read a pixel: such a picture fails before its memory is touched (the inputs kept under
// fuzz/regressions/texture took minutes and every gigabyte of the machine without this).

// An uncompressed TGA header, colour with alpha or grey, and no pixels.
std::string tga_header(std::uint16_t width, std::uint16_t height, bool grey = false) {
    std::string header(18, '\0');
    header[2] = grey ? 3 : 2;
    header[12] = static_cast<char>(width & 0xff);
    header[13] = static_cast<char>(width >> 8);
    header[14] = static_cast<char>(height & 0xff);
    header[15] = static_cast<char>(height >> 8);
    header[16] = grey ? 8 : 32;
    header[17] = grey ? 0 : 8;
    return header;
}

// A JPEG of the test pictures with the size in its frame header changed, so its data runs out.
std::string jpeg_declaring(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = read_whole_file(fs::path(source_dir()) / "tests/data/rgb.jpg");
    const std::size_t frame = jpeg.find("\xff\xc0");
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xff);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xff);
    return jpeg;
}

std::string decode_error_of(const std::string& bytes, platform::ImageFormat format) {
    TempDir dir;
    write_file(dir / "picture", bytes);
    platform::ImageResult<platform::ImageFile> file = platform::open_image_file(dir / "picture");
    EXPECT_TRUE(file.ok());
    platform::ImageResult<platform::PackedImage> decoded =
        platform::decode_packed(std::move(file).value_or_fatal(), format);
    return decoded.ok() ? "decoded" : decoded.error().message;
}

TEST(HugePictures, FailBeforeTheirMemoryIsTouched) {
    using platform::ImageFormat;
    const std::string refused_by_sdl =
        " decode error: the picture is larger than 8192 x 8192 pixels, the largest supported";
    struct Case {
        const char* name;
        std::string bytes;
        ImageFormat format;
        std::string message;
    } cases[] = {
        {"TGA of 65535 x 65535", tga_header(65535, 65535), ImageFormat::Tga,
         "TGA" + refused_by_sdl},
        {"GIF frame of 63745 x 8451",
         read_whole_file(fs::path(FUZZ_REGRESSION_DIR) / "texture/gif_frame_of_63745x8451_pixels")
             .substr(1),
         ImageFormat::Gif,
         "GIF decode error: a picture of 63745 x 8451 pixels is larger than 8192 x 8192, the "
         "largest supported"},
        // One byte a pixel: SDL makes the surface, the packing refuses it.
        {"grey TGA of 8193 x 8192", tga_header(8193, 8192, true), ImageFormat::Tga,
         "TGA decode error: a picture of 8193 x 8192 pixels is larger than 8192 x 8192, the "
         "largest supported"},
        {"JPEG of 8193 x 8192", jpeg_declaring(8193, 8192), ImageFormat::Jpeg,
         "JPEG decode error: a picture of 8193 x 8192 pixels is larger than 8192 x 8192, the "
         "largest supported"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_error_of(c.bytes, c.format), c.message) << c.name;
    }
}

TEST(HugePictures, TheLargestSupportedIsStillDecoded) {
    // 8192 x 8192 passes the size check; the missing data is what fails this one.
    std::string error = decode_error_of(jpeg_declaring(8192, 8192), platform::ImageFormat::Jpeg);
    EXPECT_TRUE(error.starts_with("JPEG decode error: ")) << error;
    EXPECT_EQ(error.find("largest supported"), std::string::npos) << error;
    // A TGA header without pixels is taken as a picture of zeros; wider than 8192 is fine as
    // long as the whole is no larger.
    EXPECT_EQ(decode_error_of(tga_header(16384, 16), platform::ImageFormat::Tga), "decoded");
}

// SDL2_image's PNG loader lets libpng read past the end of the file, where it found the last
// chunk header again and again (fuzz/regressions/texture/png_chunk_header_read_again_forever
// never ended). A PNG whose chunks do not all lie within the file, up to IEND, now fails first.
TEST(TruncatedPngs, FailBeforeLibpngReadsPastTheEnd) {
    const std::string whole = read_whole_file(fs::path(source_dir()) / "tests/data/rgb_3x2.png");
    const std::string head = whole.substr(0, 33); // signature and IHDR
    auto kept = [](const char* name) {
        return read_whole_file(fs::path(FUZZ_REGRESSION_DIR) / "texture" / name).substr(1);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"tRNS of 10 MB in a file of 99 bytes", kept("png_chunk_header_read_again_forever"),
         "PNG decode error: a chunk is longer than the rest of the file"},
        {"tEXt of 2 GiB", head + std::string("\x7f\xff\xff\xfftEXt", 8) + std::string(16, 'a'),
         "PNG decode error: a chunk is longer than the rest of the file"},
        {"cut inside a chunk header", head + "\0\0",
         "PNG decode error: the file ends before its IEND chunk"},
        {"without IEND", whole.substr(0, whole.size() - 12),
         "PNG decode error: the file ends before its IEND chunk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_error_of(c.bytes, platform::ImageFormat::Png), c.message) << c.name;
    }
    EXPECT_EQ(decode_error_of(whole, platform::ImageFormat::Png), "decoded");
}

// SDL2_image's GIF decoder follows its LZW table's chains without a bound: a code beyond the next
// free entry let them go round in a circle and overrun its stack, which corrupted memory. Such
// data is now refused before the decoder sees it; the kept inputs crashed the decoder alone.
TEST(GifLzwData, ACodeBeyondTheTableIsRefused) {
    for (const char* name : {"gif_lzw_chain_in_a_circle", "gif_lzw_chain_in_a_circle_minimised"}) {
        const std::string bytes =
            read_whole_file(fs::path(FUZZ_REGRESSION_DIR) / "texture" / name).substr(1);
        EXPECT_EQ(decode_error_of(bytes, platform::ImageFormat::Gif),
                  "GIF decode error: an LZW code refers to a table entry that does not exist yet")
            << name;
    }
    const std::string sample =
        read_whole_file(fs::path(source_dir()) / "tests/data/palette_3x2.gif");
    EXPECT_EQ(decode_error_of(sample, platform::ImageFormat::Gif), "decoded");
}

} // namespace
