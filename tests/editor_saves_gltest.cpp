// Editors save in many ways while the show runs. Whichever way a watched shader or image is
// saved, the frames that follow load the new content, or the run ends with the fatal error that
// the reload gives for what it found; nothing crashes, hangs, loses a change or leaves a thread.
#include "engine/src/asset_manager.hpp"
#include "platform/image.hpp"
#include "tests/support/draw_assets.hpp"
#include "tests/support/gl_context.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- Ways of saving, each as an editor does it, one system call at a time.

void check(bool ok, const char* what, const fs::path& path) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " " + path.string() + ": " +
                                 std::strerror(errno));
    }
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        check(n >= 0, "write", path);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes the bytes in two halves, `pause` apart, as a buffered writer of a larger file would.
void write_halves(int fd, std::string_view bytes, std::chrono::milliseconds pause,
                  const fs::path& path) {
    write_all(fd, bytes.substr(0, bytes.size() / 2), path);
    if (pause > 0ms) {
        std::this_thread::sleep_for(pause);
    }
    write_all(fd, bytes.substr(bytes.size() / 2), path);
}

void create_and_write(const fs::path& path, std::string_view bytes,
                      std::chrono::milliseconds pause) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "create", path);
    write_halves(fd, bytes, pause, path);
    ::close(fd);
}

using Save = std::function<void(const fs::path&, std::string_view, std::chrono::milliseconds)>;

// Over the old bytes, then cut to the new length: a moment holds new bytes with the old tail.
void save_in_place(const fs::path& path, std::string_view bytes, std::chrono::milliseconds pause) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    check(fd >= 0, "open", path);
    write_halves(fd, bytes, pause, path);
    check(::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "ftruncate", path);
    ::close(fd);
}

void save_truncate_then_write(const fs::path& path, std::string_view bytes,
                              std::chrono::milliseconds pause) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    check(fd >= 0, "open", path);
    write_halves(fd, bytes, pause, path);
    ::close(fd);
}

// A whole new file beside the asset, renamed over it: the asset is old or new, never neither.
void save_through_temporary(const fs::path& path, std::string_view bytes,
                            std::chrono::milliseconds pause) {
    fs::path temporary = path;
    temporary += ".goutputstream-Q16";
    create_and_write(temporary, bytes, pause);
    check(::rename(temporary.c_str(), path.c_str()) == 0, "rename", temporary);
}

// Written in an unwatched folder beside the asset's, then moved in under the asset's name.
void save_through_temporary_elsewhere(const fs::path& path, std::string_view bytes,
                                      std::chrono::milliseconds pause) {
    const fs::path elsewhere =
        path.parent_path().parent_path() / (path.parent_path().filename().string() + "-save");
    check(::mkdir(elsewhere.c_str(), 0755) == 0 || errno == EEXIST, "mkdir", elsewhere);
    const fs::path temporary = elsewhere / path.filename();
    create_and_write(temporary, bytes, pause);
    check(::rename(temporary.c_str(), path.c_str()) == 0, "rename", temporary);
}

// The asset becomes the backup, then a new file is written under its name.
void save_rename_away(const fs::path& path, std::string_view bytes,
                      std::chrono::milliseconds pause) {
    fs::path backup = path;
    backup += "~";
    check(::rename(path.c_str(), backup.c_str()) == 0, "rename", path);
    std::this_thread::sleep_for(pause);
    create_and_write(path, bytes, pause);
    check(::unlink(backup.c_str()) == 0, "unlink", backup);
}

void save_delete_and_create(const fs::path& path, std::string_view bytes,
                            std::chrono::milliseconds pause) {
    check(::unlink(path.c_str()) == 0, "unlink", path);
    std::this_thread::sleep_for(pause);
    create_and_write(path, bytes, pause);
}

// Times only: the content stays.
void touch(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    check(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0, "utimensat", path);
}

void chmod_owner_only(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    check(::chmod(path.c_str(), 0600) == 0, "chmod", path);
}

void chmod_nobody(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    check(::chmod(path.c_str(), 0) == 0, "chmod", path);
}

// ---- What a run may end in.

// Fatal errors that a row allows besides the new content loaded. The reload reads whatever the
// file holds when its key is handled, so a row whose save passes through a moment where the
// file is missing, or holds part of the new bytes, may end the run with that moment's error.
enum Allowed : unsigned {
    none = 0,
    missing = 1,    // the asset's name names nothing for a moment
    half = 2,       // the asset holds part of the new bytes for a moment
    unreadable = 4, // the asset is closed to us (not to root, who reads it anyway)
};

// The edited file: the program's fragment shader, in ASCII or with non-ASCII text across its
// middle, or the texture's image.
enum class Target { shader, non_ascii_shader, image };

constexpr int max_saves = 12;

struct Case {
    const char* name;
    Save save;
    std::chrono::milliseconds pause; // between the halves of a write
    int saves;                       // 0: one save that changes no byte
    unsigned allowed;
    std::chrono::milliseconds gap = 30ms; // between saves
};

const Case cases[] = {
    // Racy: a reload may read the new bytes half written, or over the old tail.
    {"InPlace", &save_in_place, 0ms, 3, half},
    {"InPlaceSlowly", &save_in_place, 20ms, 3, half},
    // Racy: a reload may read the file empty or half written.
    {"TruncateThenWrite", &save_truncate_then_write, 0ms, 3, half},
    {"TruncateThenWriteSlowly", &save_truncate_then_write, 20ms, 3, half},
    {"TruncateThenWriteManyTimesAtOnce", &save_truncate_then_write, 0ms, max_saves, half, 0ms},
    // Never racy: rename replaces the name's file in one step.
    {"ThroughATemporaryFile", &save_through_temporary, 0ms, 3, none},
    {"ThroughATemporaryFileSlowly", &save_through_temporary, 20ms, 3, none},
    {"ThroughATemporaryFileElsewhere", &save_through_temporary_elsewhere, 0ms, 3, none},
    // Many saves within a frame or two: whichever reloads they bring, the last one is loaded.
    {"ThroughATemporaryFileManyTimesAtOnce", &save_through_temporary, 0ms, max_saves, none, 0ms},
    // Racy: a reload may find no file under the name, or the new one empty or half written.
    {"RenameAwayThenWriteNew", &save_rename_away, 0ms, 3, missing | half},
    {"RenameAwayThenWriteNewSlowly", &save_rename_away, 20ms, 3, missing | half},
    {"DeleteThenWriteNew", &save_delete_and_create, 0ms, 3, missing | half},
    {"DeleteThenWriteNewSlowly", &save_delete_and_create, 20ms, 3, missing | half},
    // Never racy: the content stays as it was, and is loaded again.
    {"Touch", &touch, 0ms, 0, none},
    {"ChmodOwnerOnly", &chmod_owner_only, 0ms, 0, none},
    // The file is unreadable for the reload unless we are root.
    {"ChmodNobody", &chmod_nobody, 0ms, 0, unreadable},
};

// ---- Content.

// A fragment shader for each version. With `non_ascii`, a comment of two-byte characters lies
// across the middle of the text, and the middle falls inside one of them: the first half of the
// text alone is not valid UTF-8.
std::string fragment_text(int version, bool non_ascii) {
    const std::string number = std::to_string(version);
    const std::string before = "#version 410 core\n// version " + number + "\nout vec4 color;\n";
    const std::string after =
        "void main() {\n    color = vec4(" + number + ".0 / 8.0, 0.25, 0.5, 1.0);\n" +
        // Padding that grows with the version: each version has a length of its own.
        std::string(static_cast<std::size_t>(version) * 40, ' ') + "\n}\n";
    if (!non_ascii) {
        return before + after;
    }
    std::string comment = "// ";
    for (int i = 0; i < 100; ++i) {
        comment += "\u00f8"; // ø
    }
    comment += "\n";
    std::string text = before + comment + after;
    while ((static_cast<unsigned char>(text[text.size() / 2]) & 0xc0) != 0x80) {
        text.insert(before.size() + 2, " ");
    }
    return text;
}

const char* const vertex_text = "#version 410 core\n"
                                "layout(location = 0) in vec2 position;\n"
                                "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";

struct Picture {
    std::string bytes;
    platform::PackedImage decoded;
};

// A JPEG of one colour for each version, as the file's bytes and as the decoder reads them.
Picture picture(const fs::path& scratch, int version) {
    const fs::path path = scratch / ("v" + std::to_string(version) + ".jpg");
    write_solid_jpeg(path, 24 + version, 16,
                     Rgb{static_cast<std::uint8_t>(version * 20), 128,
                         static_cast<std::uint8_t>(255 - version * 20)});
    Picture result{read_whole_file(path), {}};
    result.decoded =
        platform::decode_packed(platform::open_image_file(path.string()).value_or_fatal(),
                                platform::ImageFormat::Jpeg)
            .value_or_fatal();
    return result;
}

// ---- The fixture: a manager with the asset loaded, frames run on the test thread.

class EditorSaves : public GlTest, public testing::WithParamInterface<std::tuple<Target, Case>> {
  public:
    // Mesa writes its shader cache from a pool of threads that grows with the work, which would
    // blur the count of the engine's own threads; without the cache every compile is real.
    static void SetUpTestSuite() {
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        GlTest::SetUpTestSuite();
    }

  protected:
    TempDir scratch;
    TempDir dir;
    // The watched folder; the test's other folders lie beside it.
    fs::path assets = dir / "assets";
    std::string vertex = (assets / "quad.vert").string();
    std::string fragment = (assets / "invite.frag").string();
    std::string image = (assets / "scroller.jpg").string();
    std::vector<Picture> pictures;

    void SetUp() override {
        for (int version = 0; version <= max_saves; ++version) {
            pictures.push_back(picture(scratch.path(), version));
        }
        fs::create_directory(assets);
        write_file(vertex, vertex_text);
        write_file(fragment, fragment_of(0));
        write_file(image, pictures[0].bytes);
    }

    Target target() const { return std::get<0>(GetParam()); }
    const Case& row() const { return std::get<1>(GetParam()); }
    bool shader() const { return target() != Target::image; }
    fs::path edited() const { return shader() ? fragment : image; }
    std::string fragment_of(int version) const {
        return fragment_text(version, target() == Target::non_ascii_shader);
    }

    std::string bytes_of(int version) const {
        return shader() ? fragment_of(version) : pictures[version].bytes;
    }

    void load(engine::AssetManager& manager) {
        if (shader()) {
            engine::ProgramBinding binding = manager.bind_program(vertex, fragment);
        } else {
            engine::TextureBinding binding = manager.bind_texture(image, 0);
        }
    }

    GLuint asset_id(engine::AssetManager& manager) {
        if (shader()) {
            return manager.bind_program(vertex, fragment).program();
        }
        return manager.textures.entries.at(image).asset.id();
    }

    // Whether the stored asset holds the content of `version`, as OpenGL has it.
    bool holds(engine::AssetManager& manager, int version) {
        if (shader()) {
            engine::ProgramBinding binding = manager.bind_program(vertex, fragment);
            GLuint shaders[2] = {};
            GLsizei count = 0;
            glGetAttachedShaders(binding.program(), 2, &count, shaders);
            for (GLsizei i = 0; i < count; ++i) {
                GLint kind = 0;
                glGetShaderiv(shaders[i], GL_SHADER_TYPE, &kind);
                if (kind != GL_FRAGMENT_SHADER) {
                    continue;
                }
                GLint length = 0;
                glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
                std::string source(static_cast<std::size_t>(length), '\0');
                GLsizei written = 0;
                glGetShaderSource(shaders[i], length, &written, source.data());
                source.resize(static_cast<std::size_t>(written));
                return source == fragment_of(version);
            }
            return false;
        }
        engine::TextureBinding binding = manager.bind_texture(image, 0);
        const platform::PackedImage& expected = pictures[version].decoded;
        GLint width = 0;
        GLint height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        if (static_cast<std::uint32_t>(width) != expected.width ||
            static_cast<std::uint32_t>(height) != expected.height) {
            return false;
        }
        std::vector<std::uint32_t> words(expected.words.size());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, words.data());
        return std::equal(words.begin(), words.end(), expected.words.begin());
    }

    // The fatal messages that this row allows, as the report line gives them.
    std::vector<std::string> allowed_messages() const {
        std::vector<std::string> messages;
        if (row().allowed & missing) {
            messages.push_back(edited().string() +
                               (shader() ? ": No such file or directory (os error 2)"
                                         : ": IO error: No such file or directory (os error 2)"));
        }
        if (row().allowed & half) {
            messages.push_back(shader() ? "Shader compilation failed:\n"
                                        : edited().string() + ": JPEG decode error: ");
            // Half a character, when the write stopped inside one.
            if (target() == Target::non_ascii_shader) {
                messages.push_back(edited().string() + ": stream did not contain valid UTF-8: ");
            }
        }
        if ((row().allowed & unreadable) && ::access(edited().c_str(), R_OK) != 0) {
            messages.push_back(edited().string() +
                               (shader() ? ": Permission denied (os error 13)"
                                         : ": IO error: Permission denied (os error 13)"));
        }
        return messages;
    }
};

// The one report line's message, when `err` holds exactly one report from the main thread.
std::optional<std::string> reported_message(const std::string& err) {
    const std::string head = "fatal error in thread 'main' at ";
    const std::size_t start = err.find(head);
    if (start == std::string::npos || err.find(head, start + 1) != std::string::npos ||
        err.find("fatal error in thread '<unnamed>'") != std::string::npos) {
        return std::nullopt;
    }
    const std::size_t colon = err.find(": ", start + head.size());
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return err.substr(colon + 2);
}

TEST_P(EditorSaves, EndInTheNewContentOrTheFatalErrorOfWhatTheReloadFound) {
    const int threads_before = baseline_thread_count();
    bool ended_fatally = false;
    std::string err;
    {
        engine::AssetManager manager;
        load(manager);
        const GLuint first_id = asset_id(manager);
        ASSERT_TRUE(holds(manager, 0));

        // The editor works on its own thread while frames run on this one.
        std::atomic<bool> saved = false;
        std::string editor_error;
        std::thread editor([&] {
            try {
                for (int version = 1; version <= std::max(row().saves, 1); ++version) {
                    const int content = row().saves == 0 ? 0 : version;
                    row().save(edited(), bytes_of(content), row().pause);
                    std::this_thread::sleep_for(row().gap);
                }
            } catch (const std::exception& error) {
                editor_error = error.what();
            }
            saved = true;
        });

        const int last = row().saves;
        ::testing::internal::CaptureStderr();
        bool loaded = false;
        try {
            // Frames as the show runs them: update, then bind by name what a frame draws with.
            loaded = eventually(
                [&] {
                    manager.update();
                    return saved && holds(manager, last) && asset_id(manager) != first_id;
                },
                20s);
        } catch (const platform::FatalError&) {
            ended_fatally = true;
        }
        err = ::testing::internal::GetCapturedStderr();
        editor.join();
        ASSERT_EQ(editor_error, "");

        if (!ended_fatally) {
            // No change lost: the last save is what is loaded.
            EXPECT_TRUE(loaded) << "the last save was never loaded";
            EXPECT_EQ(err.find("fatal error"), std::string::npos) << err;
        }
    }
    if (ended_fatally) {
        std::optional<std::string> message = reported_message(err);
        ASSERT_TRUE(message) << err;
        bool allowed = false;
        for (const std::string& prefix : allowed_messages()) {
            allowed = allowed || message->rfind(prefix, 0) == 0;
        }
        EXPECT_TRUE(allowed) << "not a fatal error this save allows: " << *message;
        std::cout << "ended with: " << message->substr(0, message->find('\n')) << "\n";
    } else {
        std::cout << "ended with the last save loaded\n";
    }
    // The release joined every watcher thread; the notifiers' threads end on their own.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
}

std::string case_name(const testing::TestParamInfo<std::tuple<Target, Case>>& info) {
    const char* const targets[] = {"Shader", "NonAsciiShader", "Image"};
    return targets[static_cast<int>(std::get<0>(info.param))] +
           std::string(std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Editors, EditorSaves,
                         testing::Combine(testing::Values(Target::shader, Target::non_ascii_shader,
                                                          Target::image),
                                          testing::ValuesIn(cases)),
                         case_name);

} // namespace
