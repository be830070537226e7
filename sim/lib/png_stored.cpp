// PNG files without a compression library: images are written with stored
// (uncompressed) deflate blocks, which every PNG viewer reads, and only such
// files are read back.
#include "png_stored.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace sim {

namespace {

// The eight bytes every PNG file starts with; decoding compares them before anything else.
constexpr std::array<std::uint8_t, 8> SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A stored deflate block's length field is 16 bits, so one block carries at most 65535 bytes; for
// example 70000 bytes of row data become a block of 65535 and a final block of 4465.
constexpr std::size_t MAX_STORED = 65535;

// Computes the CRC-32 that PNG chunks use, one bit at a time without a table. The value is
// inverted before and after the loop, and passing an earlier result as `crc` continues that
// checksum.
std::uint32_t crc32(const std::uint8_t *data, std::size_t len, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // `0U - (crc & 1U)` is all ones when the low bit is set and zero otherwise, so the
            // polynomial is XORed in only for odd values, without a branch.
            crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

// Computes the Adler-32 that ends a zlib stream. Both sums are kept modulo 65521, and empty data
// gives 1.
std::uint32_t adler32(const std::vector<std::uint8_t> &data)
{
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521U;
        b = (b + a) % 65521U;
    }
    // `b` goes in the high 16 bits and `a` in the low 16.
    return (b << 16U) | a;
}

// Appends `v` most significant byte first, PNG's byte order; for example 13 becomes 00 00 00 0D.
void put_u32(std::vector<std::uint8_t> *out, std::uint32_t v)
{
    out->push_back(static_cast<std::uint8_t>(v >> 24U));
    out->push_back(static_cast<std::uint8_t>(v >> 16U));
    out->push_back(static_cast<std::uint8_t>(v >> 8U));
    out->push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t get_u32(const std::uint8_t *p)
{
    return (std::uint32_t{p[0]} << 24U) | (std::uint32_t{p[1]} << 16U) |
           (std::uint32_t{p[2]} << 8U) | std::uint32_t{p[3]};
}

// The length field counts only the data, and the CRC covers the type and data but not the length,
// which is why `start` is taken after the length is written.
void put_chunk(std::vector<std::uint8_t> *out, const char *type,
               const std::vector<std::uint8_t> &data)
{
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    put_u32(out, crc32(out->data() + start, out->size() - start));
}

// Appends to `bytes` rather than replacing them, reading until `fread` returns 0. Only `ferror`
// marks failure, so reaching the end of the file still returns true.
bool read_all(std::FILE *f, std::vector<std::uint8_t> *bytes)
{
    std::uint8_t buf[65536];
    std::size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes->insert(bytes->end(), buf, buf + got);
    }
    return std::ferror(f) == 0;
}

bool read_file(const std::string &path, std::vector<std::uint8_t> *bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = read_all(f, bytes);
    std::fclose(f);
    return ok;
}

}  // namespace

namespace {

// Builds the whole file in memory, so a bad image leaves `out` untouched.
bool encode_stored(const std::string &path, const image &img, std::vector<std::uint8_t> *out,
                   std::string *error)
{
    // The pixel buffer must hold exactly three bytes per pixel; a 2x2 image, for instance, needs
    // 12.
    if (img.width == 0 || img.height == 0 ||
        img.rgb.size() != static_cast<std::size_t>(img.width) * img.height * 3U) {
        *error = path + ": empty or inconsistent image";
        return false;
    }
    // Every row starts with filter type 0 (none).
    const std::size_t row = static_cast<std::size_t>(img.width) * 3U;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * img.height);
    // Each row gets a leading filter byte of 0 and then its pixels, so `raw` ends up (row + 1) *
    // height bytes long.
    for (unsigned y = 0; y < img.height; ++y) {
        raw.push_back(0);
        const auto first = img.rgb.begin() + static_cast<std::ptrdiff_t>(y * row);
        raw.insert(raw.end(), first, first + static_cast<std::ptrdiff_t>(row));
    }
    // A zlib stream of stored blocks.
    std::vector<std::uint8_t> z = {0x78, 0x01};
    // Splits `raw`, which follows the two-byte zlib header, into stored blocks of at most
    // MAX_STORED bytes, and marks the one that reaches the end as final.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += MAX_STORED) {
        const std::size_t len = std::min(MAX_STORED, raw.size() - at);
        const bool last = at + len >= raw.size();
        // Bit 0 of the block header is the final flag, and bits 1 and 2 are zero to select a
        // stored block.
        z.push_back(last ? 1 : 0);
        // LEN is written little-endian, followed by NLEN, its one's complement, which the decoder
        // checks.
        z.push_back(static_cast<std::uint8_t>(len));
        z.push_back(static_cast<std::uint8_t>(len >> 8U));
        z.push_back(static_cast<std::uint8_t>(~len));
        z.push_back(static_cast<std::uint8_t>(~len >> 8U));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + len));
        if (last) {
            break;
        }
    }
    // The checksum covers the uncompressed rows, filter bytes included, and closes the zlib
    // stream.
    put_u32(&z, adler32(raw));

    std::vector<std::uint8_t> header;
    put_u32(&header, img.width);
    put_u32(&header, img.height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace

    std::vector<std::uint8_t> file(SIGNATURE.begin(), SIGNATURE.end());
    put_chunk(&file, "IHDR", header);
    put_chunk(&file, "IDAT", z);
    put_chunk(&file, "IEND", {});

    *out = std::move(file);
    return true;
}

}  // namespace

// The image is encoded before the file is opened, so an invalid image creates no file. The result
// of `fclose` is checked too, because buffered write errors can show up only on close.
bool write_stored_png(const std::string &path, const image &img, std::string *error)
{
    std::vector<std::uint8_t> file;
    if (!encode_stored(path, img, &file, error)) {
        return false;
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !written) {
        *error = path + ": write failed";
        return false;
    }
    return true;
}

// Writes to a stream the caller keeps open and owns; flushing makes write errors show up here.
bool write_stored_png_to(std::FILE *f, const std::string &name, const image &img,
                         std::string *error)
{
    std::vector<std::uint8_t> file;
    if (!encode_stored(name, img, &file, error)) {
        return false;
    }
    if (std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fflush(f) != 0) {
        *error = name + ": write failed";
        return false;
    }
    return true;
}

namespace {

// Walks the chunks after the signature until IEND. It takes the size from IHDR, joins every IDAT's
// data in order, and skips any other chunk once its CRC matches.
bool decode_stored(const std::vector<std::uint8_t> &bytes, const std::string &path, image *img,
                   std::string *error)
{
    const auto fail = [&](const char *why) {
        *error = path + ": " + why;
        return false;
    };
    if (bytes.size() < SIGNATURE.size() ||
        std::memcmp(bytes.data(), SIGNATURE.data(), SIGNATURE.size()) != 0) {
        return fail("not a PNG file");
    }
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> z;
    bool ended = false;
    for (std::size_t at = SIGNATURE.size(); !ended;) {
        // 12 bytes are the length, the type and the CRC. `at` stays within `bytes`, because each
        // step moves only past a chunk already found to fit.
        if (bytes.size() - at < 12) {
            return fail("truncated chunk");
        }
        const std::uint32_t len = get_u32(&bytes[at]);
        // Written as a subtraction so that a huge `len` cannot wrap a sum.
        if (bytes.size() - at - 12 < len) {
            return fail("truncated chunk");
        }
        const std::uint8_t *type = &bytes[at + 4];
        const std::uint8_t *data = type + 4;
        if (crc32(type, len + 4U) != get_u32(data + len)) {
            return fail("chunk checksum mismatch");
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (len != 13) {
                return fail("bad header");
            }
            width = get_u32(data);
            height = get_u32(data + 4);
            // Bytes 8 to 12 are the bit depth, colour type, compression, filter and interlace
            // method; only the values the encoder writes are accepted.
            if (data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return fail("only 8-bit RGB without interlace can be read");
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            z.insert(z.end(), data, data + len);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        }
        at += 12U + len;
    }
    // A file without an IHDR leaves the width at zero.
    if (width == 0 || height == 0) {
        return fail("no image header");
    }

    // Stored deflate blocks only: there is no decompressor here.
    std::vector<std::uint8_t> raw;
    std::size_t at = 2;
    // The low four bits of the first zlib byte must be 8, meaning deflate; starting `at` at 2
    // skips both header bytes.
    if (z.size() < 2 || (z[0] & 0x0FU) != 8) {
        return fail("bad zlib stream");
    }
    for (bool last = false; !last;) {
        if (z.size() - at < 5) {
            return fail("truncated image data");
        }
        last = (z[at] & 1U) != 0;
        // Any block type other than stored (bits 1 and 2 nonzero) is refused.
        if ((z[at] & 6U) != 0) {
            return fail("compressed image data cannot be read without libpng");
        }
        const std::size_t len = z[at + 1] | (std::size_t{z[at + 2]} << 8U);
        const std::size_t nlen = z[at + 3] | (std::size_t{z[at + 4]} << 8U);
        // NLEN must be the complement of LEN, so their XOR is 0xFFFF.
        if ((len ^ nlen) != 0xFFFF || z.size() - at - 5 < len) {
            return fail("bad stored block");
        }
        raw.insert(raw.end(), z.begin() + static_cast<std::ptrdiff_t>(at + 5),
                   z.begin() + static_cast<std::ptrdiff_t>(at + 5 + len));
        at += 5 + len;
    }
    if (z.size() - at < 4 || get_u32(&z[at]) != adler32(raw)) {
        return fail("image data checksum mismatch");
    }

    const std::size_t row = static_cast<std::size_t>(width) * 3U;
    // For example, a 2x2 image needs (6 + 1) * 2 = 14 bytes.
    if (raw.size() != (row + 1) * height) {
        return fail("image data does not match its size");
    }
    img->width = width;
    img->height = height;
    img->rgb.clear();
    img->rgb.reserve(row * height);
    for (unsigned y = 0; y < height; ++y) {
        const auto first = raw.begin() + static_cast<std::ptrdiff_t>(y * (row + 1));
        // Only filter type 0 is accepted, since the rows are copied without unfiltering.
        if (*first != 0) {
            return fail("filtered rows cannot be read without libpng");
        }
        img->rgb.insert(img->rgb.end(), first + 1, first + 1 + static_cast<std::ptrdiff_t>(row));
    }
    return true;
}

}  // namespace

// `errno` comes from a failed `fopen` or read.
bool read_stored_png(const std::string &path, image *img, std::string *error)
{
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    return decode_stored(bytes, path, img, error);
}

// Reads `f` to its end but leaves closing it to the caller.
bool read_stored_png_from(std::FILE *f, const std::string &name, image *img, std::string *error)
{
    std::vector<std::uint8_t> bytes;
    if (!read_all(f, &bytes)) {
        *error = name + ": " + std::strerror(errno);
        return false;
    }
    return decode_stored(bytes, name, img, error);
}

}  // namespace sim
