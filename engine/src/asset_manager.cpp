/*
 * Loads and reloads the engine's assets. Shader programs are built from a vertex file and a
 * fragment file, each read as UTF-8 text, and textures are decoded in the format their file
 * extension names. Binding looks the asset up in its map, loads it on first use and makes it
 * current in GL. update drains each map's reload channel and rebuilds the assets that watcher
 * threads reported, programs before textures. path_ends_with is how a watcher decides whether a
 * change event names one of an asset's files.
 */
#include "engine/src/asset_manager.hpp"

#include "platform/image.hpp"
#include "platform/text.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace engine {

namespace {

std::error_code last_os_error() {
    return std::error_code(errno, std::system_category());
}

struct FileDescriptor {
    int fd;
    ~FileDescriptor() { ::close(fd); }
};

std::optional<platform::ImageFormat> format_of_extension(std::string_view extension) {
    using platform::ImageFormat;
    // Searched linearly. Callers pass the lowered extension, so "PHOTO.JPG" still finds Jpeg.
    static constexpr std::array<std::pair<std::string_view, ImageFormat>, 10> table = {{
        {"jpg", ImageFormat::Jpeg},
        {"jpeg", ImageFormat::Jpeg},
        {"png", ImageFormat::Png},
        {"gif", ImageFormat::Gif},
        {"webp", ImageFormat::WebP},
        {"tif", ImageFormat::Tiff},
        {"tiff", ImageFormat::Tiff},
        {"tga", ImageFormat::Tga},
        {"bmp", ImageFormat::Bmp},
        {"ico", ImageFormat::Ico},
    }};
    for (const auto& [name, format] : table) {
        if (name == extension) {
            return format;
        }
    }
    return std::nullopt;
}

// The text after the last dot of the file name, ASCII letters lowered; empty when the name has no
// dot or its only dot is its first character.
std::string lowered_extension(const std::string& path) {
    // extension() keeps the dot: "assets/Scroller.JPG" gives ".JPG", then "JPG" after the erase,
    // then "jpg" after the loop.
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

// Drains the map's reload channel into a set, so that any number of reports of one asset give
// one rebuild, then rebuilds each named asset: the new one is made before the old one goes.
template <typename Key, typename Asset, typename Hash>
void reload_changed(AssetMap<Key, Asset, Hash>& map) {
    // A set rather than a list, so three reports for one key still give a single load.
    std::unordered_set<Key, Hash> keys;
    while (true) {
        platform::Received<Key> received = map.receiver.try_recv();
        if (received.status != platform::RecvStatus::message) {
            break;
        }
        keys.insert(std::move(*received.message));
    }
    while (!keys.empty()) {
        auto key = keys.extract(keys.begin());
        // The new asset is loaded before the entry is touched, so a failed load is fatal while the
        // old asset is still in place.
        Asset fresh = map.load(key.value());
        auto found = map.entries.find(key.value());
        if (found == map.entries.end()) {
            platform::fatal("expected a value, found none: a reloaded key has no entry");
        }
        AssetMapEntry<Asset>& entry = found->second;
        { Asset old = std::move(entry.asset); }
        entry.asset = std::move(fresh);
    }
}

} // namespace

std::size_t ProgramKeyHash::operator()(const ProgramKey& key) const noexcept {
    std::size_t first = std::hash<std::string>{}(key.first);
    std::size_t second = std::hash<std::string>{}(key.second);
    // The first hash is shifted into the second's term, so swapping the two paths usually changes
    // the result, which a plain XOR of the two hashes would not.
    return first ^ (second + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
}

std::string read_file_string(const std::string& path) {
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        platform::fatal_for_file(path, last_os_error());
    }
    FileDescriptor file{fd};
    std::string text;
    char buffer[65536];
    while (true) {
        // Reads 64 KiB at a time until read returns 0. A read interrupted by a signal is retried
        // instead of being reported.
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            platform::fatal_for_file(path, last_os_error());
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Checked once over the whole text, so a multibyte character split across two reads is not
    // reported as invalid.
    if (auto error = platform::utf8_error(text)) {
        platform::fatal_for_file(path, "stream did not contain valid UTF-8: " + *error);
    }
    return text;
}

Program load_program(const ProgramKey& key) {
    // The vertex file is read first, so when both files are missing the vertex path is the one
    // reported.
    std::string vertex_text = read_file_string(key.first);
    std::string fragment_text = read_file_string(key.second);
    return Program(vertex_text, fragment_text);
}

PathList program_paths(const ProgramKey& key) {
    return {key.first, key.second};
}

Texture load_texture(const TextureKey& key) {
    // A file that cannot be opened is reported before its name is looked at.
    platform::ImageFile file = platform::open_image_file(key).value_or_fatal(key);
    std::string extension = lowered_extension(key);
    std::optional<platform::ImageFormat> format = format_of_extension(extension);
    if (!format) {
        { platform::ImageFile closing = std::move(file); }
        platform::fatal_for_file(key, "Image format image/\"" + extension + "\" is not supported.");
    }
    platform::PackedImage image =
        platform::decode_packed(std::move(file), *format).value_or_fatal(key);
    return Texture(TextureImage{image.width, image.height, std::move(image.words)});
}

PathList texture_paths(const TextureKey& key) {
    return {key};
}

bool path_ends_with(const std::filesystem::path& path, const std::filesystem::path& suffix) {
    // Walks both paths from their last component. "assets/a.frag" ends with "a.frag", but not with
    // "b/assets/a.frag", which runs out of path first. "xa.frag" never matches "a.frag", and an
    // empty suffix always matches.
    auto p = path.end();
    auto s = suffix.end();
    while (s != suffix.begin()) {
        if (p == path.begin()) {
            return false;
        }
        --p;
        --s;
        if (p->native() != s->native()) {
            return false;
        }
    }
    return true;
}

AssetManager::AssetManager()
    : textures(&load_texture, &texture_paths), programs(&load_program, &program_paths) {}

ProgramBinding AssetManager::bind_program(const std::string& vertex_path,
                                          const std::string& fragment_path) {
    const Program& program = programs.get(ProgramKey(vertex_path, fragment_path));
    GLuint id = program.id();
    // glUseProgram runs on every call, not only after a first load.
    glUseProgram(id);
    return ProgramBinding(id);
}

TextureBinding AssetManager::bind_texture(const std::string& path, std::uint32_t unit) {
    const Texture& texture = textures.get(TextureKey(path));
    GLuint id = texture.id();
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, id);
    return TextureBinding(unit);
}

void AssetManager::update() {
    // Both maps are drained on each call; an asset with no reports is left as it is.
    reload_changed(programs);
    reload_changed(textures);
}

} // namespace engine
