// The image decoder's front: its errors, the opening of files, and the choice of decoder for a
// format. The decoders themselves, and what guards them, live in image_*.cpp.

#include "platform/image.hpp"
#include "platform/fatal.hpp"
#include "platform/image_internal.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace platform {

namespace detail {

ImageError io_error(int code) {
    return ImageError{"IO error: " +
                      readable_os_error(std::error_code(code, std::system_category()))};
}

ImageError decode_error(ImageFormat format, std::string_view text) {
    std::string message(image_format_name(format));
    message += " decode error: ";
    if (text.empty()) {
        // Some loaders (TIFF's) fail without a text of their own.
        message += "not a valid ";
        message += image_format_name(format);
        message += " image";
    } else {
        message += text;
    }
    return ImageError{std::move(message)};
}

// "8192 x 8192"
std::string largest_supported() {
    return std::to_string(max_picture_side) + " x " + std::to_string(max_picture_side);
}

ImageError too_large(ImageFormat format, std::uint64_t width, std::uint64_t height) {
    return decode_error(format, "a picture of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels is larger than " +
                                    largest_supported() + ", the largest supported");
}

ImageError out_of_memory(ImageFormat format, std::uint64_t width, std::uint64_t height) {
    return decode_error(format, "not enough memory for a picture of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
}

// The whole rest of the file. TurboJPEG decodes from memory only.
ImageResult<std::vector<unsigned char>> read_whole(std::FILE* stream) {
    // One byte more than fstat's size, so that a single read reaches the end.
    std::size_t capacity = 65536;
    struct stat status {};
    if (::fstat(fileno(stream), &status) == 0 && status.st_size > 0) {
        capacity = static_cast<std::size_t>(status.st_size) + 1;
    }
    std::vector<unsigned char> bytes(capacity);
    std::size_t size = 0;
    while (true) {
        if (size == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const std::size_t wanted = bytes.size() - size;
        const std::size_t got = std::fread(bytes.data() + size, 1, wanted, stream);
        size += got;
        if (got < wanted) {
            if (std::ferror(stream)) {
                return io_error(errno);
            }
            break;
        }
    }
    bytes.resize(size);
    return bytes;
}

} // namespace detail

using detail::decode_error;
using detail::decode_jpeg_turbo;
using detail::io_error;

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::Jpeg:
        return "JPEG";
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Gif:
        return "GIF";
    case ImageFormat::WebP:
        return "WebP";
    case ImageFormat::Tiff:
        return "TIFF";
    case ImageFormat::Tga:
        return "TGA";
    case ImageFormat::Bmp:
        return "BMP";
    case ImageFormat::Ico:
        return "ICO";
    }
    return "unknown";
}

ImageFile::~ImageFile() {
    if (stream_ != nullptr) {
        // The stream was only read: a failed close loses nothing.
        std::fclose(stream_);
    }
}

ImageResult<ImageFile> open_image_file(const std::string& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        return io_error(errno);
    }
    ImageFile file(stream);
    // Opening a folder for reading succeeds here; reading it would not.
    struct stat status {};
    if (::fstat(fileno(stream), &status) != 0) {
        return io_error(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return io_error(EISDIR);
    }
    return file;
}

ImageResult<PackedImage> decode_packed(ImageFile&& file, ImageFormat format) {
    if (file.stream() == nullptr) {
        return decode_error(format, "no file to decode");
    }
    if (format == ImageFormat::Jpeg) {
        return decode_jpeg_turbo(std::move(file));
    }
    return decode_packed_sdl(std::move(file), format);
}

} // namespace platform
