// The image decoder layer: opening files, decoding each format into packed words, and failing
// cleanly on missing, mislabelled, truncated and damaged files. The pictures come from
// tools/make_test_images.py.

#include "platform/image.hpp"
#include "platform/image_internal.hpp"
#include "testkit/files.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace testkit;

namespace {

using platform::ImageFormat;
using platform::PackedImage;
namespace fs = std::filesystem;

// Every format a caller can name; the matrix test names each of these against every sample file.
constexpr std::array all_formats{ImageFormat::Jpeg, ImageFormat::Png,  ImageFormat::Gif,
                                 ImageFormat::WebP, ImageFormat::Tiff, ImageFormat::Tga,
                                 ImageFormat::Bmp,  ImageFormat::Ico};

// SOURCE_DIR comes from the build; data_path("") gives the data folder itself, which the open test
// uses to open a directory.
std::string data_path(const std::string& name) {
    return std::string(SOURCE_DIR) + "/tests/data/" + name;
}

// One pixel as a 0xAARRGGBB word, e.g. argb(1, 2, 3, 4) = 0x04010203.
constexpr std::uint32_t argb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return a << 24 | r << 16 | g << 8 | b;
}

// Copies the words into a vector so that gtest can compare them with the expected vector and print
// both.
std::vector<std::uint32_t> words_of(const PackedImage& image) {
    return {image.words.begin(), image.words.end()};
}

// Main goes through decode_packed and Sdl through decode_packed_sdl; the tests run both wherever
// their results must agree.
enum class Path { Main, Sdl };

// An open failure is returned as it is, so its message carries the IO error text and no format
// prefix.
platform::ImageResult<PackedImage> decode_file(const std::string& path, ImageFormat format,
                                               Path decoder = Path::Main) {
    platform::ImageResult<platform::ImageFile> file = platform::open_image_file(path);
    if (!file.ok()) {
        return file.error();
    }
    // The opened file is moved into the decoder, which takes it over; see the ownership tests
    // below.
    platform::ImageFile opened = std::move(file).value_or_fatal();
    return decoder == Path::Main ? platform::decode_packed(std::move(opened), format)
                                 : platform::decode_packed_sdl(std::move(opened), format);
}

// On failure it records a non-fatal failure and returns an empty image, so the test goes on and
// its own size and word checks fail as well.
PackedImage decode_ok(const std::string& name, ImageFormat format, Path decoder = Path::Main) {
    platform::ImageResult<PackedImage> result = decode_file(data_path(name), format, decoder);
    if (!result.ok()) {
        ADD_FAILURE() << name << ": " << result.error().message;
        return {};
    }
    return std::move(result).value_or_fatal();
}

// The inverse of decode_ok: an unexpected success is a failure and gives an empty string, which
// then matches no expected message.
std::string decode_error(const std::string& name, ImageFormat format, Path decoder = Path::Main) {
    platform::ImageResult<PackedImage> result = decode_file(data_path(name), format, decoder);
    if (result.ok()) {
        ADD_FAILURE() << name << " decoded as " << platform::image_format_name(format);
        return {};
    }
    return result.error().message;
}

// A file that cannot be opened gives no bytes; TruncatedFilesFailCleanly asserts a non-empty
// result for that reason.
std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same 3 x 2 pictures that the script writes, top row first.
constexpr std::array<std::array<std::uint32_t, 4>, 6> rgba_3x2{{
    {10, 20, 30, 40},
    {50, 60, 70, 80},
    {90, 100, 110, 120},
    {130, 140, 150, 160},
    {170, 180, 190, 200},
    {210, 220, 230, 250},
}};
// Grey levels of the six pixels; with alpha, each pixel's alpha is 255 minus its level.
constexpr std::array<std::uint32_t, 6> grey_3x2{0, 60, 120, 180, 240, 255};
// Four palette entries; alphas given to palette_words are per entry, in this order.
constexpr std::array<std::array<std::uint32_t, 3>, 4> palette{{
    {200, 10, 20},
    {30, 210, 40},
    {50, 60, 220},
    {1, 2, 3},
}};
// Palette index of each pixel in row order; index 3, the colour (1, 2, 3), is used only by the
// fourth pixel.
constexpr std::array<std::size_t, 6> indices_3x2{0, 1, 2, 3, 2, 1};

// Each pixel keeps the alpha stored in rgba_3x2, e.g. the first gives argb(10, 20, 30, 40).
std::vector<std::uint32_t> rgba_words() {
    std::vector<std::uint32_t> words;
    for (const auto& p : rgba_3x2) {
        words.push_back(argb(p[0], p[1], p[2], p[3]));
    }
    return words;
}

// `key`, when not negative, is the picture's index of the one colour shown with alpha 0.
std::vector<std::uint32_t> rgb_words(int key = -1) {
    // rgb_words(4) gives the fifth pixel (170, 180, 190) alpha 0 and all others 255, the result
    // expected from the colour-key PNG.
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < rgba_3x2.size(); ++i) {
        const auto& p = rgba_3x2[i];
        words.push_back(argb(p[0], p[1], p[2], static_cast<int>(i) == key ? 0 : 255));
    }
    return words;
}

// Level 60 with alpha gives argb(60, 60, 60, 195); without alpha every pixel is opaque.
std::vector<std::uint32_t> grey_words(bool with_alpha) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t g : grey_3x2) {
        words.push_back(argb(g, g, g, with_alpha ? 255 - g : 255));
    }
    return words;
}

// palette_words({255, 255, 255, 0}) makes only the fourth pixel transparent, since it alone uses
// index 3; this is how the GIF's and the PNG's transparent entry are expected.
std::vector<std::uint32_t> palette_words(std::array<std::uint32_t, 4> alphas) {
    std::vector<std::uint32_t> words;
    for (std::size_t index : indices_3x2) {
        const auto& c = palette[index];
        words.push_back(argb(c[0], c[1], c[2], alphas[index]));
    }
    return words;
}

// Lossless pictures: exact words.
struct ExactCase {
    const char* file;
    ImageFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint32_t> words;
};

// Each case's words number width times height, the zero-width TGA included, where 0 x 2 gives
// none.
std::vector<ExactCase> exact_cases() {
    return {
        {"rgba_2x2.png",
         ImageFormat::Png,
         2,
         2,
         {argb(1, 2, 3, 4), argb(5, 6, 7, 8), argb(9, 10, 11, 12), argb(13, 14, 15, 16)}},
        {"rgba_3x2.png", ImageFormat::Png, 3, 2, rgba_words()},
        {"rgb_3x2.png", ImageFormat::Png, 3, 2, rgb_words()},
        {"grey_3x2.png", ImageFormat::Png, 3, 2, grey_words(false)},
        {"grey_alpha_3x2.png", ImageFormat::Png, 3, 2, grey_words(true)},
        {"palette_alpha_3x2.png", ImageFormat::Png, 3, 2, palette_words({255, 128, 0, 64})},
        {"palette_key_3x2.png", ImageFormat::Png, 3, 2, palette_words({255, 255, 255, 0})},
        {"rgb_key_3x2.png", ImageFormat::Png, 3, 2, rgb_words(4)},
        {"palette_3x2.gif", ImageFormat::Gif, 3, 2, palette_words({255, 255, 255, 0})},
        {"rgba_3x2.webp", ImageFormat::WebP, 3, 2, rgba_words()},
        {"rgb_3x2.webp", ImageFormat::WebP, 3, 2, rgb_words()},
        {"rgb_3x2.tif", ImageFormat::Tiff, 3, 2, rgb_words()},
        {"grey_3x2.tif", ImageFormat::Tiff, 3, 2, grey_words(false)},
        {"rgba_3x2.tga", ImageFormat::Tga, 3, 2, rgba_words()},
        {"rgba_3x2_top_first.tga", ImageFormat::Tga, 3, 2, rgba_words()},
        {"rgb_3x2_rle.tga", ImageFormat::Tga, 3, 2, rgb_words()},
        {"rgb_3x2.bmp", ImageFormat::Bmp, 3, 2, rgb_words()},
        {"palette_3x2.bmp", ImageFormat::Bmp, 3, 2, palette_words({255, 255, 255, 255})},
        {"rgba_3x2.ico", ImageFormat::Ico, 3, 2, rgba_words()},
        // A valid header with width 0: the size as given, no words, nothing read.
        {"zero_width.tga", ImageFormat::Tga, 0, 2, {}},
    };
}

// Cases print as their file name, so that test listings stay readable.
void PrintTo(const ExactCase& c, std::ostream* out) {
    *out << c.file;
}

// gtest parameter names allow only letters, digits and underscores, so e.g. "rgba_3x2.png" becomes
// "rgba_3x2_png".
std::string case_name(const std::string& file) {
    std::string name;
    for (char c : file) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

class ExactWordsTest : public testing::TestWithParam<ExactCase> {};

// Size and every word must match exactly, since these formats are lossless.
TEST_P(ExactWordsTest, DecodesToTheStoredPixels) {
    const ExactCase& c = GetParam();
    const PackedImage image = decode_ok(c.file, c.format);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(words_of(image), c.words);
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ExactWordsTest, testing::ValuesIn(exact_cases()),
                         [](const auto& info) { return case_name(info.param.file); });

// A 0xAARRGGBB word in little-endian memory reads B, G, R, A: argb(1, 2, 3, 4) is stored as 3, 2,
// 1, 4. The expected bytes hold only on a little-endian host.
TEST(PackedWordsTest, BytesInMemoryAreBlueGreenRedAlpha) {
    const PackedImage image = decode_ok("rgba_2x2.png", ImageFormat::Png);
    ASSERT_EQ(image.words.size(), 4u);
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), image.words.data(), bytes.size());
    EXPECT_EQ(bytes, (std::array<unsigned char, 16>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14,
                                                    13, 16}));
}

// JPEG is lossy: sizes, alpha, grey channels, and the two decode paths word for word.
struct JpegCase {
    const char* file;
    std::uint32_t width;
    std::uint32_t height;
    bool grey;
};

void PrintTo(const JpegCase& c, std::ostream* out) {
    *out << c.file;
}

class JpegTest : public testing::TestWithParam<JpegCase> {};

// Only the size, full alpha and, for grey files, equal channels are checked, because JPEG does not
// keep exact values.
TEST_P(JpegTest, GivesOpaqueWordsOfTheRightSize) {
    const JpegCase& c = GetParam();
    const PackedImage image = decode_ok(c.file, ImageFormat::Jpeg);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // The product is taken in size_t so that a large width times height does not wrap in 32 bits;
    // ASSERT stops before the loop reads a wrong-sized image.
    ASSERT_EQ(image.words.size(), std::size_t{c.width} * c.height);
    for (std::uint32_t word : image.words) {
        ASSERT_EQ(word >> 24, 255u) << std::hex << word;
        if (c.grey) {
            const std::uint32_t red = (word >> 16) & 0xff, green = (word >> 8) & 0xff,
                                blue = word & 0xff;
            ASSERT_TRUE(red == green && green == blue) << std::hex << word;
        }
    }
}

// The two paths must agree exactly, word for word, not just within a tolerance.
TEST_P(JpegTest, TurboJpegAndSdlImageGiveTheSameWords) {
    const JpegCase& c = GetParam();
    const PackedImage turbo = decode_ok(c.file, ImageFormat::Jpeg, Path::Main);
    const PackedImage sdl = decode_ok(c.file, ImageFormat::Jpeg, Path::Sdl);
    EXPECT_EQ(turbo.width, sdl.width);
    EXPECT_EQ(turbo.height, sdl.height);
    EXPECT_EQ(words_of(turbo), words_of(sdl));
}

// Width and height are those of the stored files; rgb_progressive.jpg tests the progressive
// decoding path at the same size as rgb.jpg.
INSTANTIATE_TEST_SUITE_P(Files, JpegTest,
                         testing::Values(JpegCase{"grey.jpg", 19, 13, true},
                                         JpegCase{"rgb.jpg", 37, 21, false},
                                         JpegCase{"rgb_progressive.jpg", 37, 21, false},
                                         JpegCase{"two_colours.jpg", 32, 16, false}),
                         [](const auto& info) { return case_name(info.param.file); });

// The picture is 32 x 16 with its two halves meeting at x = 16; probes at x = 4 and x = 27 on row
// 8 lie well away from that edge.
TEST(JpegColourTest, ChannelsLandInTheirBytes) {
    // Left half (200, 40, 60), right half (30, 160, 220), stored at quality 95 without
    // chroma subsampling: away from the edge the decoded colours lie within a few steps.
    for (Path decoder : {Path::Main, Path::Sdl}) {
        const PackedImage image = decode_ok("two_colours.jpg", ImageFormat::Jpeg, decoder);
        ASSERT_EQ(image.words.size(), 32u * 16u);
        struct Probe {
            std::uint32_t x, y, red, green, blue;
        };
        for (const Probe& p : {Probe{4, 8, 200, 40, 60}, Probe{27, 8, 30, 160, 220}}) {
            // Row-major index: the first probe at (4, 8) reads word 8 * 32 + 4 = 260.
            const std::uint32_t word = image.words[p.y * 32 + p.x];
            const auto near = [](std::uint32_t got, std::uint32_t want) {
                // Absolute difference without unsigned wrap-around, allowing up to 4 steps either
                // way.
                return (got > want ? got - want : want - got) <= 4;
            };
            EXPECT_TRUE(near((word >> 16) & 0xff, p.red)) << std::hex << word;
            EXPECT_TRUE(near((word >> 8) & 0xff, p.green)) << std::hex << word;
            EXPECT_TRUE(near(word & 0xff, p.blue)) << std::hex << word;
            EXPECT_EQ(word >> 24, 255u);
        }
    }
}

// Named format against content: no sniffing, the named decoder fails.
struct WrongFormatCase {
    const char* file;
    ImageFormat format;
    const char* message;
};

void PrintTo(const WrongFormatCase& c, std::ostream* out) {
    *out << c.file << " as " << platform::image_format_name(c.format);
}

class WrongFormatTest : public testing::TestWithParam<WrongFormatCase> {};

// The whole message is compared, so a change in any decoder's wording fails its case here.
TEST_P(WrongFormatTest, FailsAsADecodeFailure) {
    const WrongFormatCase& c = GetParam();
    EXPECT_EQ(decode_error(c.file, c.format), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WrongFormatTest,
    testing::Values(
        WrongFormatCase{"png_in.jpg", ImageFormat::Jpeg,
                        "JPEG decode error: Not a JPEG file: starts with 0x89 0x50"},
        WrongFormatCase{"rgb.jpg", ImageFormat::Png,
                        "PNG decode error: Error reading the PNG file."},
        WrongFormatCase{"rgb.jpg", ImageFormat::Gif, "GIF decode error: not a GIF file"},
        WrongFormatCase{"rgb.jpg", ImageFormat::WebP, "WebP decode error: Invalid WEBP"},
        WrongFormatCase{"rgb.jpg", ImageFormat::Tiff, "TIFF decode error: not a valid TIFF image"},
        WrongFormatCase{"rgb.jpg", ImageFormat::Tga, "TGA decode error: Unsupported TGA format"},
        WrongFormatCase{"rgb.jpg", ImageFormat::Bmp,
                        "BMP decode error: File is not a Windows BMP file"},
        WrongFormatCase{"rgb.jpg", ImageFormat::Ico,
                        "ICO decode error: File is not a Windows ICO file"}),
    [](const auto& info) {
        // Gives names such as "rgb_jpg_as_PNG", built from the file and the format's name.
        return case_name(info.param.file) + "_as_" +
               std::string(platform::image_format_name(info.param.format));
    });

// One picture of each format.
struct Sample {
    const char* file;
    ImageFormat format;
};
// One sample per format, in the same order as all_formats.
constexpr std::array samples{
    Sample{"rgb.jpg", ImageFormat::Jpeg},        Sample{"rgba_3x2.png", ImageFormat::Png},
    Sample{"palette_3x2.gif", ImageFormat::Gif}, Sample{"rgba_3x2.webp", ImageFormat::WebP},
    Sample{"rgb_3x2.tif", ImageFormat::Tiff},    Sample{"rgba_3x2.tga", ImageFormat::Tga},
    Sample{"rgb_3x2.bmp", ImageFormat::Bmp},     Sample{"rgba_3x2.ico", ImageFormat::Ico},
};

// Eight samples, eight named formats and two paths make 128 decodes: the 16 matching pairs must
// decode, the other 112 must fail.
TEST(WrongFormatMatrixTest, EveryFormatRejectsEveryOtherFormatsFile) {
    for (const Sample& sample : samples) {
        for (ImageFormat named : all_formats) {
            const std::string prefix =
                std::string(platform::image_format_name(named)) + " decode error: ";
            for (Path decoder : {Path::Main, Path::Sdl}) {
                auto result = decode_file(data_path(sample.file), named, decoder);
                if (named == sample.format) {
                    // gtest evaluates the streamed message only when the check fails, so error()
                    // is called only on a failed result.
                    EXPECT_TRUE(result.ok()) << sample.file << ": " << result.error().message;
                    continue;
                }
                ASSERT_FALSE(result.ok())
                    << sample.file << " decoded as " << platform::image_format_name(named);
                // rfind(prefix, 0) == 0 is a starts-with test: the message must open with the
                // named format's prefix.
                EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u) << result.error().message;
                // Something must follow the prefix, so an empty reason fails.
                EXPECT_GT(result.error().message.size(), prefix.size());
            }
        }
    }
}

TEST(JpegFailureTest, TruncatedFileFails) {
    EXPECT_EQ(decode_error("truncated.jpg", ImageFormat::Jpeg),
              "JPEG decode error: Premature end of JPEG file");
}

TEST(JpegFailureTest, CmykFileFails) {
    EXPECT_EQ(decode_error("cmyk.jpg", ImageFormat::Jpeg),
              "JPEG decode error: CMYK and YCCK pictures are not supported");
}

// The message gives the OS's text and errno, here 2 for a file that does not exist.
TEST(OpenTest, MissingFileGivesTheOsText) {
    auto result = platform::open_image_file(data_path("missing.png"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "IO error: No such file or directory (os error 2)");
}

TEST(OpenTest, FolderGivesTheOsText) {
    // data_path("") names the data folder, and opening a folder fails with errno 21.
    auto result = platform::open_image_file(data_path(""));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "IO error: Is a directory (os error 21)");
}

// The report names the line of the value_or_fatal call, the next line but one, and the file as
// the caller named it.
constexpr int open_missing_line = __LINE__ + 2;
void open_missing() {
    // Only the caller's name for the file appears in the report, not the real path given to
    // open_image_file.
    platform::open_image_file(data_path("missing.png")).value_or_fatal("assets/missing.png");
}

TEST(OpenTest, ValueOrFatalReportsTheErrorAtTheCallersLine) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(open_missing(), platform::FatalError);
    const std::string report = testing::internal::GetCapturedStderr();
    // All of stderr must match, so any other output during the call fails the test too.
    EXPECT_EQ(report,
              "fatal error in thread 'main' at tests/image_test.cpp:" +
                  std::to_string(open_missing_line) +
                  ": assets/missing.png: IO error: No such file or directory (os error 2)\n");
}

// open_descriptors counts the process's open descriptors. Opening adds one, and the decoder must
// close it whether it decodes, fails on data or is given the wrong format, on both paths.
TEST(OwnershipTest, DecodeClosesTheFileOnSuccessAndOnFailure) {
    struct Case {
        const char* file;
        ImageFormat format;
        Path decoder;
    };
    for (const Case& c : {Case{"rgb.jpg", ImageFormat::Jpeg, Path::Main},
                          Case{"rgb.jpg", ImageFormat::Jpeg, Path::Sdl},
                          Case{"rgba_3x2.png", ImageFormat::Png, Path::Main},
                          Case{"truncated.jpg", ImageFormat::Jpeg, Path::Main},
                          Case{"rgb.jpg", ImageFormat::Png, Path::Main}}) {
        const std::size_t before = open_descriptors();
        platform::ImageFile file = platform::open_image_file(data_path(c.file)).value_or_fatal();
        EXPECT_EQ(open_descriptors(), before + 1);
        // The result goes unused; only what the decode does to the file and its descriptor is
        // checked.
        auto result = c.decoder == Path::Main
                          ? platform::decode_packed(std::move(file), c.format)
                          : platform::decode_packed_sdl(std::move(file), c.format);
        // The moved-from ImageFile holds no stream once the decoder has taken it.
        EXPECT_EQ(file.stream(), nullptr);
        EXPECT_EQ(open_descriptors(), before) << c.file;
    }
}

// Moving into taken empties file; each decoder then fails with its own prefix and reads nothing,
// while taken keeps the descriptor until the test ends.
TEST(OwnershipTest, MovedFromFileFailsWithoutReading) {
    platform::ImageFile file = platform::open_image_file(data_path("rgb.jpg")).value_or_fatal();
    platform::ImageFile taken = std::move(file);
    for (ImageFormat format : {ImageFormat::Jpeg, ImageFormat::Png}) {
        auto result = platform::decode_packed(std::move(file), format);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, std::string(platform::image_format_name(format)) +
                                              " decode error: no file to decode");
    }
}

// Damaged copies of the sample files, written to a folder of their own.
class DamagedFileTest : public testing::Test {
  protected:
    std::string write(const std::vector<unsigned char>& bytes) {
        // Every write uses the same name, so each damaged copy replaces the one before; the folder
        // belongs to this test alone.
        const std::string path = (folder_ / "damaged").string();
        write_file(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        return path;
    }

    // A damaged file either fails with a decode error of its format, or decodes to exactly
    // width x height words.
    void expect_clean(const std::vector<unsigned char>& bytes, ImageFormat format,
                      const std::string& what) {
        // Both paths are tried, and either outcome is accepted, as long as it is a clean one.
        const std::string path = write(bytes);
        const std::string prefix =
            std::string(platform::image_format_name(format)) + " decode error: ";
        for (Path decoder : {Path::Main, Path::Sdl}) {
            auto result = decode_file(path, format, decoder);
            if (result.ok()) {
                const PackedImage image = std::move(result).value_or_fatal();
                // A decoder that accepts damaged data must still give a word count that matches
                // the size it reports.
                EXPECT_EQ(image.words.size(), std::size_t{image.width} * image.height) << what;
            } else {
                EXPECT_EQ(result.error().message.rfind(prefix, 0), 0u)
                    << what << ": " << result.error().message;
            }
        }
    }

    TempDir folder_{"image_test."};
};

TEST_F(DamagedFileTest, TruncatedFilesFailCleanly) {
    // Cuts at 0, 1, 4 and 12 bytes, a third, a half and one byte short of the whole file, for
    // every format.
    for (const Sample& sample : samples) {
        const std::vector<unsigned char> whole = read_bytes(data_path(sample.file));
        ASSERT_FALSE(whole.empty());
        for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{12},
                                   whole.size() / 3, whole.size() / 2, whole.size() - 1}) {
            // The length is cast to the iterator's difference type to form the end of the cut.
            expect_clean({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)},
                         sample.format,
                         std::string(sample.file) + " cut to " + std::to_string(length));
        }
    }
}

TEST_F(DamagedFileTest, AnEmptyJpegSaysThatTheFileIsEmpty) {
    // An empty file gets a message of its own rather than a library's generic one.
    auto result = decode_file(write({}), ImageFormat::Jpeg);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "JPEG decode error: the file is empty");
}

// Stronger than expect_clean: every cut must fail, none may decode. Cuts go in steps of 37 and
// stop at least three bytes short of the end.
TEST_F(DamagedFileTest, TruncatedJpegFailsAtEveryCutInItsData) {
    const std::vector<unsigned char> whole = read_bytes(data_path("rgb.jpg"));
    for (std::size_t length = 0; length + 2 < whole.size(); length += 37) {
        const std::string path =
            write({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)});
        auto result = decode_file(path, ImageFormat::Jpeg);
        ASSERT_FALSE(result.ok()) << "cut to " << length;
        EXPECT_EQ(result.error().message.rfind("JPEG decode error: ", 0), 0u);
    }
}

// The three changes clear the lowest set bit (0x1c becomes 0x18), halve the byte, or zero it; none
// makes a byte larger.
TEST_F(DamagedFileTest, ChangedBytesFailCleanly) {
    // Every change makes the byte smaller: a size field that grew by a high bit would only make
    // the loaders allocate and clear gigabytes before they find the data missing.
    using Change = unsigned char (*)(unsigned char);
    const std::array<Change, 3> damage{
        [](unsigned char byte) -> unsigned char { return byte & (byte - 1); },
        [](unsigned char byte) -> unsigned char { return byte >> 1; },
        [](unsigned char) -> unsigned char { return 0; },
    };
    for (const Sample& sample : samples) {
        const std::vector<unsigned char> whole = read_bytes(data_path(sample.file));
        // Every byte of every sample, up to three changes each, on both paths: up to six decodes
        // per byte.
        for (std::size_t at = 0; at < whole.size(); ++at) {
            for (const auto& change : damage) {
                std::vector<unsigned char> damaged = whole;
                damaged[at] = change(damaged[at]);
                // A change that leaves the byte as it was, such as any change to a 0 byte, is
                // skipped.
                if (damaged != whole) {
                    expect_clean(damaged, sample.format,
                                 std::string(sample.file) + " byte " + std::to_string(at));
                }
            }
        }
    }
}

TEST_F(DamagedFileTest, JpegClaimingAHugeSizeFailsCleanly) {
    // The frame header (SOF0) says 8000 x 8000 while the data holds 37 x 21 pixels: the words
    // are not cleared up front, so nothing touches the 256 MB that the header asks for.
    std::vector<unsigned char> bytes = read_bytes(data_path("rgb.jpg"));
    // The SOF0 marker; after it come a two-byte length and a precision byte, so the height sits at
    // +5 and +6 and the width at +7 and +8, both big-endian.
    const std::array<unsigned char, 2> sof0{0xff, 0xc0};
    // The first FF C0 pair in the file is taken as the frame header.
    auto frame = std::search(bytes.begin(), bytes.end(), sof0.begin(), sof0.end());
    ASSERT_NE(frame, bytes.end());
    const std::size_t at = static_cast<std::size_t>(frame - bytes.begin());
    // 8000 x 8000 words of 4 bytes are 256,000,000 bytes, the 256 MB of the comment above.
    bytes[at + 5] = 0x1f; // height 0x1f40 = 8000
    bytes[at + 6] = 0x40;
    bytes[at + 7] = 0x1f; // width
    bytes[at + 8] = 0x40;
    auto result = decode_file(write(bytes), ImageFormat::Jpeg);
    ASSERT_FALSE(result.ok());
    // The failure names the missing data, not the declared size.
    EXPECT_EQ(result.error().message,
              "JPEG decode error: Corrupt JPEG data: premature end of data segment");
}

} // namespace
