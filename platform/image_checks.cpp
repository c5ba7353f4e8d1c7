// SDL2_image's PNG and GIF loaders trust their input further than a file from outside deserves:
// these checks read the file first and refuse the data that would make a loader read past the
// end, allocate what the file does not hold, or corrupt its own memory.

#include "platform/image.hpp"
#include "platform/image_internal.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace platform {

namespace detail {

// SDL2_image's PNG loader does not look at what its reads return: past the end of the file libpng
// goes on with whatever its buffer held before, so a chunk header left there is read again and
// again without end, and a chunk is allocated at the length its header gives (up to 2 GiB) before
// it is read. So the chunks of a PNG are walked here first: each must lie within the file, up to
// the IEND chunk, and libpng then never reads past the end. A file with another signature is left
// to libpng, which refuses it. Leaves the stream at the start of the file.
std::optional<ImageError> check_png_chunks(std::FILE* stream) {
    struct stat status {};
    if (::fstat(fileno(stream), &status) != 0) {
        return io_error(errno);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    auto read_at = [&](std::uint64_t offset, unsigned char* bytes, std::size_t count) {
        return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 &&
               std::fread(bytes, 1, count, stream) == count;
    };
    std::optional<ImageError> result;
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char header[8];
    if (read_at(0, header, 8) && std::memcmp(header, signature, 8) == 0) {
        std::uint64_t at = 8;
        while (true) {
            // Length, type, data, CRC.
            if (at + 12 > size || !read_at(at, header, 8)) {
                result = decode_error(ImageFormat::Png, "the file ends before its IEND chunk");
                break;
            }
            const std::uint64_t length = std::uint64_t{header[0]} << 24 |
                                         std::uint64_t{header[1]} << 16 |
                                         std::uint64_t{header[2]} << 8 | header[3];
            if (at + 12 + length > size) {
                result =
                    decode_error(ImageFormat::Png, "a chunk is longer than the rest of the file");
                break;
            }
            if (std::memcmp(header + 4, "IEND", 4) == 0) {
                break;
            }
            at += 12 + length;
        }
    }
    if (std::ferror(stream)) {
        return io_error(errno);
    }
    if (::fseeko(stream, 0, SEEK_SET) != 0) {
        return io_error(errno);
    }
    return result;
}

namespace {

// SDL2_image's GIF decoder follows the chains of its LZW table without a bound. A code beyond the
// next free entry (no encoder writes one) makes an entry point forwards, a chain then goes round in
// a circle and overruns the decoder's stack: memory corruption from a file of a hundred bytes. So
// the file is read here as that decoder reads it, up to the picture that it decodes, and refused
// when the picture is too large or when a table entry would point forwards. Entries that only
// point backwards end every chain. The rest of the file is left to the decoder.
class GifCheck {
  public:
    explicit GifCheck(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    std::optional<ImageError> run() {
        // A file that is not a GIF is left to the decoder, which says so.
        unsigned char header[13];
        if (!read(header, 13) ||
            (std::memcmp(header, "GIF87a", 6) != 0 && std::memcmp(header, "GIF89a", 6) != 0)) {
            return std::nullopt;
        }
        if ((header[10] & 0x80) != 0 && !skip(3 * (std::size_t{2} << (header[10] & 7)))) {
            return std::nullopt;
        }
        // The decoder's loop over blocks: extensions are skipped, other bytes passed over, and the
        // first image whose data the decoder starts on is the one that it decodes.
        while (true) {
            const int c = byte();
            if (c < 0 || c == ';') {
                return std::nullopt;
            }
            if (c == '!') {
                const int label = byte();
                if (label < 0) {
                    return std::nullopt;
                }
                if (label == 0xf9) {
                    block(); // the graphic control block, whatever its length
                }
                while (block() > 0) {
                }
                continue;
            }
            if (c != ',') {
                continue;
            }
            unsigned char image[9];
            if (!read(image, 9)) {
                return std::nullopt;
            }
            if ((image[8] & 0x80) != 0 && !skip(3 * (std::size_t{2} << (image[8] & 7)))) {
                return std::nullopt;
            }
            const int code_size = byte();
            const std::uint64_t width = image[4] | image[5] << 8;
            const std::uint64_t height = image[6] | image[7] << 8;
            // The decoder refuses these and goes on with the bytes that follow.
            if (code_size < 0 || code_size > 12 || width == 0 || height == 0) {
                continue;
            }
            if (width * height > max_picture_pixels) {
                return too_large(ImageFormat::Gif, width, height);
            }
            return check_codes(code_size);
        }
    }

  private:
    int byte() { return at_ < bytes_.size() ? bytes_[at_++] : -1; }

    bool read(unsigned char* out, std::size_t count) {
        if (bytes_.size() - at_ < count) {
            at_ = bytes_.size();
            return false;
        }
        std::memcpy(out, bytes_.data() + at_, count);
        at_ += count;
        return true;
    }

    bool skip(std::size_t count) {
        if (bytes_.size() - at_ < count) {
            at_ = bytes_.size();
            return false;
        }
        at_ += count;
        return true;
    }

    // One data sub-block: its length, or -1 at the end of the file.
    int block(unsigned char* out = nullptr) {
        const int count = byte();
        if (count <= 0) {
            return count;
        }
        unsigned char ignored[255];
        return read(out != nullptr ? out : ignored, static_cast<std::size_t>(count)) ? count : -1;
    }

    // The next code as the decoder reads it from the sub-blocks, or -1 once they are used up.
    int code(int size) {
        if (bit_ + size >= end_bit_) {
            if (done_) {
                return -1;
            }
            bits_[0] = bits_[last_byte_ - 2];
            bits_[1] = bits_[last_byte_ - 1];
            int count = block(&bits_[2]);
            if (count <= 0) {
                count = 0;
                done_ = true;
            }
            last_byte_ = 2 + count;
            bit_ = bit_ - end_bit_ + 16;
            end_bit_ = (2 + count) * 8;
        }
        int value = 0;
        for (int i = 0; i < size; ++i) {
            const int at = bit_ + i;
            value |= ((bits_[static_cast<std::size_t>(at / 8)] >> (at % 8)) & 1) << i;
        }
        bit_ += size;
        return value;
    }

    // Every code up to the end code or the end of the data, as the decoder takes them.
    std::optional<ImageError> check_codes(int root_size) {
        const int clear = 1 << root_size;
        const int end = clear + 1;
        int size = root_size + 1;
        int next = clear + 2;
        int size_limit = 2 * clear;
        int previous = 0;
        do {
            previous = code(size);
        } while (previous == clear);
        if (previous < 0) {
            return std::nullopt;
        }
        while (true) {
            const int value = code(size);
            if (value < 0 || value == end) {
                return std::nullopt;
            }
            if (value == clear) {
                size = root_size + 1;
                next = clear + 2;
                size_limit = 2 * clear;
                previous = code(size);
                if (previous < 0) {
                    return std::nullopt;
                }
                continue;
            }
            // The decoder makes entry `next` point at the previous code.
            if (next < 4096) {
                if (previous >= next) {
                    return decode_error(ImageFormat::Gif, "an LZW code refers to a table entry "
                                                          "that does not exist yet");
                }
                ++next;
                if (next >= size_limit && size_limit < 4096) {
                    size_limit *= 2;
                    ++size;
                }
            }
            previous = value;
        }
    }

    const std::vector<unsigned char>& bytes_;
    std::size_t at_ = 0;
    std::array<unsigned char, 280> bits_{};
    int bit_ = 0;
    int end_bit_ = 0;
    int last_byte_ = 2;
    bool done_ = false;
};

} // namespace

std::optional<ImageError> check_gif_data(std::FILE* stream) {
    ImageResult<std::vector<unsigned char>> bytes = read_whole(stream);
    if (!bytes.ok()) {
        return bytes.error();
    }
    if (::fseeko(stream, 0, SEEK_SET) != 0) {
        return io_error(errno);
    }
    const std::vector<unsigned char> data = std::move(bytes).value_or_fatal();
    return GifCheck(data).run();
}

} // namespace detail

} // namespace platform
