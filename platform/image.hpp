#pragma once

#include "platform/fatal.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

enum class ImageFormat { Jpeg, Png, Gif, WebP, Tiff, Tga, Bmp, Ico };

// "JPEG", "PNG", "GIF", "WebP", "TIFF", "TGA", "BMP", "ICO": the name used in decode errors.
std::string_view image_format_name(ImageFormat format);

// Why an open or a decode failed, in readable form: "IO error: " followed by the OS's text for
// the open and read of the file, "<format name> decode error: " followed by the decoder's text.
struct ImageError {
    std::string message;
};

// The value of an image operation, or the error that stopped it. The caller decides how to fail;
// the usual way is `value_or_fatal`.
template <typename T> class [[nodiscard]] ImageResult {
  public:
    ImageResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    ImageResult(ImageError error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return state_.index() == 0; }

    // Only for a result that is not ok().
    const ImageError& error() const { return std::get<1>(state_); }

    // Takes the value out; an error becomes a fatal error reported at the caller's line.
    T value_or_fatal(std::source_location where = std::source_location::current()) && {
        if (!ok()) {
            fatal(error().message, where);
        }
        return std::move(std::get<0>(state_));
    }

    // The same, with a report that names the file: "<file>: <error>".
    T value_or_fatal(std::string_view file,
                     std::source_location where = std::source_location::current()) && {
        if (!ok()) {
            fatal_for_file(file, error().message, where);
        }
        return std::move(std::get<0>(state_));
    }

  private:
    std::variant<T, ImageError> state_;
};

// An image file opened for reading. Owns the stream and closes it when it ends; a moved-from
// ImageFile holds nothing.
class ImageFile {
  public:
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    ImageFile(ImageFile&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
    ImageFile& operator=(ImageFile&& other) noexcept {
        std::swap(stream_, other.stream_);
        return *this;
    }
    ~ImageFile();

    // The open stream, or null after a move.
    std::FILE* stream() const noexcept { return stream_; }

  private:
    friend ImageResult<ImageFile> open_image_file(const std::string& path);
    explicit ImageFile(std::FILE* stream) noexcept : stream_(stream) {}

    std::FILE* stream_ = nullptr;
};
static_assert(std::is_nothrow_move_constructible_v<ImageFile>);

// Opens the file at `path` for reading, unchanged and relative to the working directory. A failed
// open, or a path naming a folder, gives "IO error: " and the OS's text, for example
// "IO error: No such file or directory (os error 2)".
ImageResult<ImageFile> open_image_file(const std::string& path);

// The largest picture decoded, in pixels: 8192 x 8192, 256 MiB of packed words, eight times a 4K
// picture. The decoders allocate the whole picture from the width and height in the file's
// header before they read a pixel, so a file of a few bytes could otherwise ask for gigabytes
// and seconds of zeroing them; a larger picture fails as a decode error before its memory is
// touched.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing builds take far smaller ones, so that the fuzzers spend their time on many inputs rather
// than on zeroing memory for the few headers that ask for a large picture.
inline constexpr std::uint32_t max_picture_side = 1024;
#else
inline constexpr std::uint32_t max_picture_side = 8192;
#endif
inline constexpr std::uint64_t max_picture_pixels =
    std::uint64_t{max_picture_side} * max_picture_side;

// Allocator that leaves the words of a resized vector uninitialised: the decoders write every
// word, and zeroing a 4K picture first would cost a whole extra pass over 33 MB.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args> void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// One word per pixel: alpha << 24 | red << 16 | green << 8 | blue, so that in memory
// (little-endian) each pixel's bytes are blue, green, red, alpha: OpenGL's GL_BGRA with
// GL_UNSIGNED_BYTE.
using PackedWords = std::vector<std::uint32_t, UninitialisedAllocator<std::uint32_t>>;

// A decoded picture as the texture upload takes it: `words` holds width x height words, top row
// first, each row left to right. Grey g gives (g, g, g, 255), grey with alpha (g, a) gives
// (g, g, g, a), colour without alpha gives alpha 255, palette pictures are expanded with the
// transparency of their palette or colour key. A picture of zero width or zero height is
// delivered as the decoder reports it, with no words.
struct PackedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PackedWords words;
};

// Decodes the whole file as `format`, whatever its content looks like: a file of another format
// fails as a decode failure. Takes the file over and closes it before returning. Corrupt or
// truncated data, and a picture of more than `max_picture_pixels`, fail with a decode error; a
// failed read with an IO error. JPEG is decoded by libjpeg-turbo straight into packed words (CMYK
// and YCCK JPEGs fail); the other formats by SDL2_image's loader for that format, then packed. What
// those loaders do stays as they do it: a TIFF with unassociated alpha comes out premultiplied
// (libtiff's RGBA reader), and a 32-bit ICO pixel whose AND-mask bit is clear comes out with alpha
// 255 whatever its own alpha.
ImageResult<PackedImage> decode_packed(ImageFile&& file, ImageFormat format);

} // namespace platform
