// The asset loaders over real files, against the recording OpenGL.
#include "engine/src/asset_manager.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_recorder.hpp"
#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace testkit;

namespace {

namespace fs = std::filesystem;

// Fixtures are found below source_dir(), so the tests read the same files from any build
// directory.
fs::path data(const std::string& name) {
    return fs::path(source_dir()) / "tests/data" / name;
}

// `err` holds one report line, raised in the loaders, whose message is "<path>: <message>".
void expect_report(const std::string& err, const std::string& path, const std::string& message) {
    // The regex is compiled once and matched against the whole capture, so exactly one report line
    // must be printed; everything after the "file:line: " prefix, without the newline, is group 1.
    static const std::regex line(
        "fatal error in thread 'main' at engine/src/asset_manager\\.cpp:[0-9]+: (.*)\n");
    std::smatch match;
    // A failed ASSERT returns from this helper only, so the caller's loop still goes on to its
    // next case.
    ASSERT_TRUE(std::regex_match(err, match, line)) << err;
    EXPECT_EQ(match[1].str(), path + ": " + message);
}

class Loaders : public ::testing::Test {
  protected:
    // Each TEST_F builds a new fixture, so every test starts with an empty directory and an empty
    // call record.
    TempDir dir;
    GlRecorder gl;

    // `load_texture` of a copy of `source` named `name`; gives the error text, or "" on success.
    std::string load_as(const std::string& source, const std::string& name) {
        // Without overwrite_existing, copy_file throws when the target already exists, so a name
        // could not be reused within one test.
        fs::copy_file(data(source), dir / name, fs::copy_options::overwrite_existing);
        return load((dir / name).string());
    }
    // GetCapturedStderr ends the capture on both paths, and the success path throws away whatever
    // the loader printed.
    std::string load(const std::string& path) {
        ::testing::internal::CaptureStderr();
        try {
            // The texture is destroyed at the end of the try block, so each load also runs its
            // release.
            engine::Texture texture = engine::load_texture(path);
        } catch (const platform::FatalError&) {
            return ::testing::internal::GetCapturedStderr();
        }
        ::testing::internal::GetCapturedStderr();
        return "";
    }
};

// Only the last extension counts, and its case is ignored: "a.tar.jpg" loads as JPEG, and "a.JPG"
// loads just as "a.jpg" does.
TEST_F(Loaders, TheExtensionChoosesTheFormatWhateverItsCase) {
    struct Case {
        const char* source;
        const char* name;
    } cases[] = {
        {"rgb.jpg", "a.JPG"},         {"rgb.jpg", "a.Jpeg"},        {"rgb.jpg", "a.jpeg"},
        {"rgb.jpg", "a.tar.jpg"},     {"rgb_3x2.tif", "a.tif"},     {"rgb_3x2.tif", "a.TIFF"},
        {"rgb_3x2.png", "a.PNG"},     {"palette_3x2.gif", "a.gif"}, {"rgb_3x2.webp", "a.webp"},
        {"rgb_3x2_rle.tga", "a.tga"}, {"rgb_3x2.bmp", "a.bmp"},     {"rgba_3x2.ico", "a.ico"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_as(c.source, c.name), "") << c.name;
    }
}

TEST_F(Loaders, TheNamedFormatIsTheOneDecoded) {
    // A PNG named .jpg is decoded as JPEG, and fails as such.
    std::string err = load_as("png_in.jpg", "picture.jpg");
    // Only the decoder named in the message is checked, not the rest of its wording.
    EXPECT_NE(err.find("JPEG decode error"), std::string::npos) << err;
}

TEST_F(Loaders, NamesWithoutASupportedExtensionAreRefused) {
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"noextension", "\"\""}, {".jpg", "\"\""}, {"a.XYZ", "\"xyz\""}, {"a.jpg.txt", "\"txt\""}};
    for (const auto& c : cases) {
        std::string err = load_as("rgb.jpg", c.name);
        expect_report(err, (dir / c.name).string(),
                      std::string("Image format image/") + c.shown + " is not supported.");
    }
    // A refused name is turned away before any OpenGL call is made.
    EXPECT_TRUE(gl.calls().empty());
}

TEST_F(Loaders, AMissingFileIsReportedAsTheFailedOpenBeforeItsExtension) {
    // "a.xyz" is absent and its extension is unsupported, yet the report is the IO error, so the
    // open is tried before the extension is checked.
    std::string err = load((dir / "a.xyz").string());
    expect_report(err, (dir / "a.xyz").string(),
                  "IO error: No such file or directory (os error 2)");
}

TEST_F(Loaders, ImageFailuresNameTheFileAsTheKeyGivesIt) {
    struct Case {
        const char* name;
        const char* source; // a file of tests/data to copy, "" for an empty file, null for none
        std::string message;
    } cases[] = {
        {"missing.jpg", nullptr, "IO error: No such file or directory (os error 2)"},
        {"empty.jpg", "", "JPEG decode error: the file is empty"},
        {"truncated.jpg", "truncated.jpg", "JPEG decode error: Premature end of JPEG file"},
        {"png_in.jpg", "png_in.jpg", "JPEG decode error: Not a JPEG file: starts with 0x89 0x50"},
    };
    for (const auto& c : cases) {
        // An empty source string writes a zero-byte file, while null creates nothing, which gives
        // the missing-file case.
        if (c.source != nullptr && *c.source == '\0') {
            write_file(dir / c.name, "");
        } else if (c.source != nullptr) {
            fs::copy_file(data(c.source), dir / c.name);
        }
        // Not normalised: the report shows the key's own spelling.
        const std::string key = dir.path().string() + "/./" + c.name;
        expect_report(load(key), key, c.message);
    }
    EXPECT_TRUE(gl.calls().empty());
}

// Each group of four in the expected bytes reads blue, green, red, alpha. The first pixel is red
// 1, green 2, blue 3, alpha 4, so it uploads as 3, 2, 1, 4.
TEST_F(Loaders, PixelsArePackedTopRowFirstAsBlueGreenRedAlphaBytes) {
    EXPECT_EQ(load_as("rgba_2x2.png", "a.png"), "");
    std::vector<std::byte> expected;
    for (int b : {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}) {
        expected.push_back(std::byte(b));
    }
    EXPECT_EQ(gl.texture_uploads.at(0), expected);
    // The fifth recorded call is the upload. Its internal format is GL_RGBA, while the data is
    // described as GL_BGRA bytes.
    EXPECT_EQ(gl.calls().at(4),
              "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, ptr)");
}

TEST_F(Loaders, AGreyJpegGivesEqualChannelsAndOpaqueAlpha) {
    EXPECT_EQ(load_as("grey.jpg", "grey.jpg"), "");
    const auto& bytes = gl.texture_uploads.at(0);
    // Without this check an empty upload would pass the loop below without any assertion being
    // run.
    ASSERT_FALSE(bytes.empty());
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        EXPECT_EQ(bytes[i], bytes[i + 1]);
        EXPECT_EQ(bytes[i + 1], bytes[i + 2]);
        EXPECT_EQ(bytes[i + 3], std::byte{255});
    }
}

TEST_F(Loaders, ShaderTextsAreReadWholeAndUnchanged) {
    struct Case {
        std::string bytes;
    } cases[] = {{""}, {"\xef\xbb\xbfvoid main() {}\r\n"}, {std::string("a\0b", 3)}};
    for (const auto& c : cases) {
        write_file(dir / "s.txt", c.bytes);
        EXPECT_EQ(engine::read_file_string((dir / "s.txt").string()), c.bytes);
    }
}

TEST_F(Loaders, ReadFailuresAreFatal) {
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {(dir / "missing").string(), "No such file or directory (os error 2)"},
        {dir.path().string(), "Is a directory (os error 21)"},
        {(dir / "latin1.txt").string(),
         "stream did not contain valid UTF-8: incomplete utf-8 byte sequence from index 3"},
        // Not normalised: the report shows the path's own spelling.
        {dir.path().string() + "/./missing", "No such file or directory (os error 2)"},
    };
    // Byte 0xE9 at index 3 starts a multibyte UTF-8 sequence, and the file ends right after it,
    // hence "incomplete".
    write_file(dir / "latin1.txt", "caf\xe9");
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(engine::read_file_string(c.path), platform::FatalError);
        expect_report(::testing::internal::GetCapturedStderr(), c.path, c.message);
    }
}

TEST_F(Loaders, AProgramsReportNamesTheShaderFileThatFailed) {
    write_file(dir / "v.vert", "vertex");
    // Here 0xE9 at index 3 is followed by a space rather than a continuation byte, hence "invalid"
    // rather than "incomplete".
    write_file(dir / "latin1.frag", "caf\xe9 au lait");
    struct Case {
        std::string vertex;
        std::string fragment;
        std::string named; // the file in the report
        std::string message;
    } cases[] = {
        {"missing.vert", "missing.frag", "missing.vert", "No such file or directory (os error 2)"},
        {"v.vert", "missing.frag", "missing.frag", "No such file or directory (os error 2)"},
        {"v.vert", "latin1.frag", "latin1.frag",
         "stream did not contain valid UTF-8: invalid utf-8 sequence from index 3"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(engine::load_program({(dir / c.vertex).string(), (dir / c.fragment).string()}),
                     platform::FatalError);
        expect_report(::testing::internal::GetCapturedStderr(), (dir / c.named).string(),
                      c.message);
    }
    // A failed read stops the program load before any OpenGL call.
    EXPECT_TRUE(gl.calls().empty());
}

TEST_F(Loaders, AProgramReadsTheVertexFileFirstAndStopsAtItsFailure) {
    write_file(dir / "f.frag", "fragment");
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engine::load_program({(dir / "missing.vert").string(), (dir / "f.frag").string()}),
                 platform::FatalError);
    ::testing::internal::GetCapturedStderr();
    // The fragment file exists but is never reached, because the failing vertex read already ended
    // the load with no OpenGL call.
    EXPECT_TRUE(gl.calls().empty());

    write_file(dir / "same.glsl", "text");
    engine::Program program =
        engine::load_program({(dir / "same.glsl").string(), (dir / "same.glsl").string()});
    // One file may serve both stages: its text goes to shader 1 and then to shader 2.
    EXPECT_EQ(gl.calls().at(1), "glShaderSource(1, 1, [\"text\"], null)");
    EXPECT_EQ(gl.calls().at(5), "glShaderSource(2, 1, [\"text\"], null)");
    // program_paths keeps a duplicate path, and texture_paths gives a single-entry list.
    EXPECT_EQ(engine::program_paths({"a", "a"}), (engine::PathList{"a", "a"}));
    EXPECT_EQ(engine::texture_paths("assets/x.jpg"), (engine::PathList{"assets/x.jpg"}));
}

} // namespace
