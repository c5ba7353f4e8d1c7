// Editors save in many ways while the show runs. Whichever way a watched shader or image is
// saved, the frames that follow load the last save, with nothing fatal; only a save whose final
// content is invalid, or a file removed for good, ends the run with the fatal error of what the
// reload found. Nothing crashes, hangs, loses a change or leaves a thread.
#include "engine/src/asset_manager.hpp"
#include "platform/image.hpp"
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_test.hpp"
#include "testkit/jpeg_writer.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace testkit;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- Ways of saving, each as an editor does it, one system call at a time.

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
    check_os(fd >= 0, "create", path);
    write_halves(fd, bytes, pause, path);
    ::close(fd);
}

using Save = std::function<void(const fs::path&, std::string_view, std::chrono::milliseconds)>;

// Over the old bytes, then cut to the new length: a moment holds new bytes with the old tail.
void save_in_place(const fs::path& path, std::string_view bytes, std::chrono::milliseconds pause) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    check_os(fd >= 0, "open", path);
    write_halves(fd, bytes, pause, path);
    check_os(::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "ftruncate", path);
    ::close(fd);
}

void save_truncate_then_write(const fs::path& path, std::string_view bytes,
                              std::chrono::milliseconds pause) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    check_os(fd >= 0, "open", path);
    write_halves(fd, bytes, pause, path);
    ::close(fd);
}

// A whole new file beside the asset, renamed over it: the asset is old or new, never neither.
void save_through_temporary(const fs::path& path, std::string_view bytes,
                            std::chrono::milliseconds pause) {
    fs::path temporary = path;
    temporary += ".goutputstream-Q16";
    create_and_write(temporary, bytes, pause);
    move_item(temporary, path);
}

// Written in an unwatched folder beside the asset's, then moved in under the asset's name.
void save_through_temporary_elsewhere(const fs::path& path, std::string_view bytes,
                                      std::chrono::milliseconds pause) {
    const fs::path elsewhere =
        path.parent_path().parent_path() / (path.parent_path().filename().string() + "-save");
    check_os(::mkdir(elsewhere.c_str(), 0755) == 0 || errno == EEXIST, "mkdir", elsewhere);
    const fs::path temporary = elsewhere / path.filename();
    create_and_write(temporary, bytes, pause);
    move_item(temporary, path);
}

// The asset becomes the backup, then a new file is written under its name.
void save_rename_away(const fs::path& path, std::string_view bytes,
                      std::chrono::milliseconds pause) {
    fs::path backup = path;
    backup += "~";
    move_item(path, backup);
    std::this_thread::sleep_for(pause);
    create_and_write(path, bytes, pause);
    remove_file(backup);
}

void save_delete_and_create(const fs::path& path, std::string_view bytes,
                            std::chrono::milliseconds pause) {
    remove_file(path);
    std::this_thread::sleep_for(pause);
    create_and_write(path, bytes, pause);
}

// Emptied and closed, then opened again and written after a while, as an image tool saves: the
// pause stands for the time it takes to encode the picture.
void save_empty_first(const fs::path& path, std::string_view bytes,
                      std::chrono::milliseconds pause) {
    const int emptied = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    check_os(emptied >= 0, "open", path);
    ::close(emptied);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    check_os(fd >= 0, "open", path);
    std::this_thread::sleep_for(pause);
    write_all(fd, bytes, path);
    ::close(fd);
}

// The system's cp, copying a finished file from beside the watched folder over the asset.
void copy_over(const fs::path& path, std::string_view bytes, std::chrono::milliseconds) {
    const fs::path source = path.parent_path().parent_path() / ("copy-" + path.filename().string());
    write_file(source, bytes);
    const char* argv[] = {"cp", source.c_str(), path.c_str(), nullptr};
    pid_t pid = 0;
    errno = ::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    check_os(errno == 0, "spawn cp for", path);
    int status = 0;
    check_os(::waitpid(pid, &status, 0) == pid, "wait for cp of", path);
    check_os(WIFEXITED(status) && WEXITSTATUS(status) == 0, "cp", path);
}

void remove_for_good(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    remove_file(path);
}

// ---- The whole folder replaced. Each keeps the folder it replaced beside the new one.

fs::path beside(const fs::path& folder, const char* suffix) {
    fs::path other = folder;
    other += suffix;
    return other;
}

// A copy of the asset's folder, with the asset saved in it, renamed into the folder's place.
void swap_folder(const fs::path& path, std::string_view bytes, std::chrono::milliseconds) {
    const fs::path folder = path.parent_path();
    fs::remove_all(beside(folder, ".old"));
    fs::copy(folder, beside(folder, ".new"), fs::copy_options::recursive);
    write_file(beside(folder, ".new") / path.filename(), bytes);
    move_item(folder, beside(folder, ".old"));
    move_item(beside(folder, ".new"), folder);
}

// The first save swaps the folder; the later ones are saved in the folder swapped in.
void swap_folder_then_save_in_place(const fs::path& path, std::string_view bytes,
                                    std::chrono::milliseconds pause) {
    if (fs::exists(beside(path.parent_path(), ".old"))) {
        save_truncate_then_write(path, bytes, pause);
    } else {
        swap_folder(path, bytes, pause);
    }
}

// The folder removed, then copied again from a saved copy that holds the new content.
void copy_folder_anew(const fs::path& path, std::string_view bytes, std::chrono::milliseconds) {
    const fs::path folder = path.parent_path();
    fs::remove_all(beside(folder, ".saved"));
    fs::copy(folder, beside(folder, ".saved"), fs::copy_options::recursive);
    write_file(beside(folder, ".saved") / path.filename(), bytes);
    fs::remove_all(folder);
    fs::copy(beside(folder, ".saved"), folder, fs::copy_options::recursive);
}

void rename_folder_away(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    move_item(path.parent_path(), beside(path.parent_path(), ".old"));
}

// Times only: the content stays.
void touch(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    testkit::touch(path);
}

void chmod_owner_only(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    change_mode(path, 0600);
}

void chmod_nobody(const fs::path& path, std::string_view, std::chrono::milliseconds) {
    change_mode(path, 0);
}

// ---- What a run must end in.

enum class End {
    loaded,     // the last save is loaded and nothing is fatal
    invalid,    // the last save is no valid shader or picture: the reload's fatal error for it
    missing,    // the asset is removed for good: the fatal error of the failed open
    no_folder,  // the asset's folder is gone for good: the failed open of the asset's first file
    unreadable, // the asset is closed to us: loaded by root, who reads it anyway, else fatal
};

// The edited file: the program's fragment shader, in ASCII or with non-ASCII text across its
// middle, or the texture's image.
enum class Target { shader, non_ascii_shader, image };

constexpr int max_saves = 12;

struct Case {
    const char* name;
    Save save;
    std::chrono::milliseconds pause; // within one save: between the halves of a write, or the
                                     // time an image tool takes to encode
    int saves;                       // 0: one save that changes no byte
    End end = End::loaded;
    std::chrono::milliseconds gap = 150ms; // between saves: each one is loaded before the next
};

const Case cases[] = {
    {"InPlace", &save_in_place, 0ms, 3},
    {"InPlaceSlowly", &save_in_place, 20ms, 3},
    {"TruncateThenWrite", &save_truncate_then_write, 0ms, 3},
    {"TruncateThenWriteSlowly", &save_truncate_then_write, 20ms, 3},
    {"EmptyThenReopenAndWrite", &save_empty_first, 0ms, 3},
    {"EmptyThenReopenAndWriteSlowly", &save_empty_first, 200ms, 3},
    {"ThroughATemporaryFile", &save_through_temporary, 0ms, 3},
    {"ThroughATemporaryFileSlowly", &save_through_temporary, 20ms, 3},
    {"ThroughATemporaryFileElsewhere", &save_through_temporary_elsewhere, 0ms, 3},
    {"RenameAwayThenWriteNew", &save_rename_away, 0ms, 3},
    {"RenameAwayThenWriteNewSlowly", &save_rename_away, 20ms, 3},
    // As version control restores a file.
    {"DeleteThenWriteNew", &save_delete_and_create, 0ms, 3},
    {"DeleteThenWriteNewSlowly", &save_delete_and_create, 20ms, 3},
    {"CopyOver", &copy_over, 0ms, 3},
    // Many saves within a frame or two: whichever reloads they bring, the last one is loaded.
    // Written here rather than by cp processes, whose starts a busy machine can spread wider
    // than the notifier's quiet time: saves that far apart are separate saves.
    {"TruncateThenWriteManyTimesAtOnce", &save_truncate_then_write, 0ms, max_saves, End::loaded,
     0ms},
    {"ThroughATemporaryFileManyTimesAtOnce", &save_through_temporary, 0ms, max_saves, End::loaded,
     0ms},
    {"EmptyThenReopenAndWriteManyTimesAtOnce", &save_empty_first, 0ms, max_saves, End::loaded, 0ms},
    // The content stays as it was, and is loaded again.
    {"Touch", &touch, 0ms, 0},
    {"ChmodOwnerOnly", &chmod_owner_only, 0ms, 0},
    {"ChmodNobody", &chmod_nobody, 0ms, 0, End::unreadable},
    // What the last save leaves is no asset at all.
    {"TruncateThenWriteInvalid", &save_truncate_then_write, 0ms, 1, End::invalid},
    {"ThroughATemporaryFileInvalid", &save_through_temporary, 0ms, 1, End::invalid},
    {"EmptyThenReopenAndWriteInvalid", &save_empty_first, 20ms, 1, End::invalid},
    {"RemovedForGood", &remove_for_good, 0ms, 0, End::missing},
    // The watched folder's path is followed to whichever folder stands under it.
    {"FolderSwappedByRename", &swap_folder, 0ms, 3},
    {"FolderSwappedThenSavedInPlace", &swap_folder_then_save_in_place, 0ms, 3},
    {"FolderRemovedAndCopiedAnew", &copy_folder_anew, 0ms, 3},
    {"FolderRenamedAwayForGood", &rename_folder_away, 0ms, 0, End::no_folder},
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

    // What the row's save `version` writes: the version's content, or for a row that ends in
    // an invalid file, a shader that does not compile or a picture cut in half.
    std::string saved_bytes(int version) const {
        if (row().end != End::invalid || version < row().saves) {
            return bytes_of(version);
        }
        if (shader()) {
            return "#version 410 core\nout vec4 color;\nvoid main() { color = ; }\n";
        }
        return pictures[version].bytes.substr(0, pictures[version].bytes.size() / 2);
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

    // The start of the fatal message the row must end with; none when it must end with the last
    // save loaded. A failed file operation names the file.
    std::optional<std::string> expected_message() const {
        const std::string file = edited().string() + ": ";
        switch (row().end) {
        case End::loaded:
            return std::nullopt;
        case End::invalid:
            return shader() ? "Shader compilation failed:\n" : file + "JPEG decode error: ";
        case End::missing:
            return file + (shader() ? "No such file or directory (os error 2)"
                                    : "IO error: No such file or directory (os error 2)");
        case End::no_folder:
            return shader() ? vertex + ": No such file or directory (os error 2)"
                            : image + ": IO error: No such file or directory (os error 2)";
        case End::unreadable:
            if (::access(edited().c_str(), R_OK) == 0) {
                return std::nullopt; // root
            }
            return file + (shader() ? "Permission denied (os error 13)"
                                    : "IO error: Permission denied (os error 13)");
        }
        return std::nullopt;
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

TEST_P(EditorSaves, EndInTheLastSaveOrTheFatalErrorOfAnInvalidFile) {
    const int threads_before = baseline_thread_count();
    bool ended_fatally = false;
    bool loaded = false;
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
                    row().save(edited(), saved_bytes(content), row().pause);
                    std::this_thread::sleep_for(row().gap);
                }
            } catch (const std::exception& error) {
                editor_error = error.what();
            }
            saved = true;
        });

        const int last = row().saves;
        ::testing::internal::CaptureStderr();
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
    }
    if (const std::optional<std::string> expected = expected_message()) {
        ASSERT_TRUE(ended_fatally) << "the run did not end with " << *expected;
        const std::optional<std::string> message = reported_message(err);
        ASSERT_TRUE(message) << err;
        EXPECT_EQ(message->rfind(*expected, 0), 0u) << *message;
    } else {
        EXPECT_FALSE(ended_fatally) << err;
        // No change lost: the last save is what is loaded.
        EXPECT_TRUE(loaded) << "the last save was never loaded";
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
