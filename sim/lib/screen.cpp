#include "screen.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#if TOUCHCAL_SIM_HAVE_LIBPNG
#include <png.h>
#include <zlib.h>
#else
#include "png_stored.h"
#endif

namespace sim {

// Each channel is {offset, length} in bits from the least significant end. 16 bpp is 5-6-5 with
// red on top (red at bit 11, green at 5, blue at 0). 24 and 32 bpp put 8-bit red, green and blue
// at bits 16, 8 and 0, with no transparency channel. Any other depth is treated as grey levels.
pixel_format format_for_depth(unsigned bits_per_pixel)
{
    switch (bits_per_pixel) {
    case 16:
        return {{11, 5}, {5, 6}, {0, 5}, {0, 0}, true};
    case 24:
    case 32:
        return {{16, 8}, {8, 8}, {0, 8}, {0, 0}, true};
    default:
        return {{0, 8}, {0, 8}, {0, 8}, {0, 0}, false};
    }
}

namespace {

// Extracts the channel's bits and scales them to 0..255, rounding to nearest, so a channel's
// maximum maps to 255: a 5-bit value 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255. A
// zero-length channel reads 0, which also keeps max from being 0 in the division.
std::uint8_t scale_channel(std::uint32_t value, channel c)
{
    if (c.length == 0) {
        return 0;
    }
    const std::uint32_t max = (1U << c.length) - 1U;
    const std::uint32_t v = (value >> c.offset) & max;
    return static_cast<std::uint8_t>((v * 255U + max / 2U) / max);
}

bool supported_depth(unsigned bpp)
{
    return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

// Pixels are stored in the machine's byte order, least significant byte
// first on every board this runs for.
std::uint32_t pixel_value(const std::uint8_t *p, unsigned bytes)
{
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint32_t>(p[i]) << (8U * i);
    }
    return value;
}

rgb decode_value(std::uint32_t value, const pixel_format &f)
{
    if (!f.truecolor) {
        const auto grey = static_cast<std::uint8_t>(value);
        return {grey, grey, grey};
    }
    return {scale_channel(value, f.red), scale_channel(value, f.green),
            scale_channel(value, f.blue)};
}

unsigned long long pixel_offset(const fb_geometry &fb, unsigned x, unsigned y)
{
    // Widened to 64 bits before multiplying, since yoffset * line_length can pass 32 bits.
    // Example: at 16 bpp with line_length 1600 and no offsets, pixel (2, 1) lies at 1 * 1600 + 2 *
    // 2 = 1604.
    return (static_cast<unsigned long long>(y) + fb.yoffset) * fb.line_length +
           (static_cast<unsigned long long>(x) + fb.xoffset) * (fb.bits_per_pixel / 8);
}

}  // namespace

rgb visible_pixel(const fb_geometry &fb, const std::uint8_t *mem, std::size_t len, unsigned x,
                  unsigned y)
{
    const unsigned bytes = fb.bits_per_pixel / 8;
    const unsigned long long offset = pixel_offset(fb, x, y);
    if (!supported_depth(fb.bits_per_pixel) || mem == nullptr || offset + bytes > len) {
        return {0, 0, 0};
    }
    return decode_value(pixel_value(mem + offset, bytes), format_for_depth(fb.bits_per_pixel));
}

namespace {

// One visible row, for a fixed pixel size so the loads compile to single
// loads; pixels past the end of the memory stay black.
template <unsigned BYTES>
void render_row(const std::uint8_t *src, std::size_t available, unsigned width,
                const pixel_format &f, std::uint8_t *dst)
{
    // Only whole pixels that fit in the remaining memory are decoded, so 10 bytes left at 4 bytes
    // a pixel decode 2 pixels; the rest of the row keeps its zeros.
    const std::size_t fit = available / BYTES;
    const unsigned n = fit < width ? static_cast<unsigned>(fit) : width;
    for (unsigned x = 0; x < n; ++x, src += BYTES, dst += 3) {
        const std::uint32_t value = pixel_value(src, BYTES);
        // A zero value decodes to black in every format, which dst already holds, so it is skipped
        // and a mostly black screen costs little.
        if (value != 0) {
            const rgb p = decode_value(value, f);
            dst[0] = p.r;
            dst[1] = p.g;
            dst[2] = p.b;
        }
    }
}

}  // namespace

fb_geometry shot_geometry(const fb_geometry &fb, std::size_t len)
{
    fb_geometry shot = fb;
    // Screens within the cap are shot whole, even when part of them lies outside the memory.
    if (static_cast<unsigned long long>(fb.xres) * fb.yres <= SHOT_PIXELS_MAX) {
        return shot;
    }
    // Pixel (x, y) lies at first + y * line_length + x * bytes, so no pixel
    // right of `columns` or below `rows` has a byte in the memory.
    const unsigned long long bytes = fb.bits_per_pixel >= 8 ? fb.bits_per_pixel / 8 : 1;
    const unsigned long long first = pixel_offset(fb, 0, 0);
    unsigned long long columns = 0;
    unsigned long long rows = 0;
    // Columns and rows are the ceilings of the bytes from the first pixel on, over the pixel and
    // line sizes: len 100, first 10 and 4-byte pixels give (90 + 3) / 4 = 23 columns, the last
    // starting at byte 98. With line_length 0 every row starts at first, so all rows count; with
    // first at or past len the shot is 0 by 0.
    if (first < len) {
        columns = (len - first + bytes - 1) / bytes;
        rows = fb.line_length == 0 ? fb.yres : (len - first + fb.line_length - 1) / fb.line_length;
    }
    // The clamps keep the shot inside the screen and keep columns * rows at most SHOT_PIXELS_MAX,
    // with rows cut to the cap divided by the columns actually kept.
    columns = std::min({columns, static_cast<unsigned long long>(fb.xres), SHOT_PIXELS_MAX});
    rows = std::min<unsigned long long>(rows, fb.yres);
    if (columns > 0) {
        rows = std::min(rows, SHOT_PIXELS_MAX / columns);
    }
    shot.xres = static_cast<unsigned>(columns);
    shot.yres = static_cast<unsigned>(rows);
    return shot;
}

std::vector<std::uint8_t> render_visible(const fb_geometry &fb, const std::uint8_t *mem,
                                         std::size_t len)
{
    // Starts all black; unsupported depths, and rows and pixels outside the memory, stay so.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fb.xres) * fb.yres * 3U, 0);
    if (!supported_depth(fb.bits_per_pixel) || mem == nullptr) {
        return out;
    }
    // The same decoding as visible_pixel, a row at a time: a run takes one
    // of these per status line.
    const pixel_format f = format_for_depth(fb.bits_per_pixel);
    for (unsigned y = 0; y < fb.yres; ++y) {
        const unsigned long long row = pixel_offset(fb, 0, y);
        // Row offsets never shrink as y grows, so once a row starts past the memory every later
        // row does too.
        if (row >= len) {
            break;
        }
        const std::uint8_t *src = mem + row;
        const std::size_t available = len - static_cast<std::size_t>(row);
        std::uint8_t *dst = out.data() + static_cast<std::size_t>(y) * fb.xres * 3U;
        switch (fb.bits_per_pixel) {
        case 8:
            render_row<1>(src, available, fb.xres, f, dst);
            break;
        case 16:
            render_row<2>(src, available, fb.xres, f, dst);
            break;
        case 24:
            render_row<3>(src, available, fb.xres, f, dst);
            break;
        default:
            render_row<4>(src, available, fb.xres, f, dst);
            break;
        }
    }
    return out;
}

#if TOUCHCAL_SIM_HAVE_LIBPNG

namespace {

// Carries libpng's error message out of the handler, which can only jump.
struct png_failure {
    std::string message;
};

[[noreturn]] void png_error_handler(png_structp png, png_const_charp message)
{
    // The error pointer is the png_failure given to png_create_write_struct; png_longjmp resumes
    // at the setjmp in encode_png and never returns here.
    static_cast<png_failure *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp /*png*/, png_const_charp /*message*/) {}

// The libpng calls, apart so that nothing with a destructor lives across
// its error jump.
bool encode_png(FILE *file, const image &img, png_failure *failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, png_error_handler,
                                              png_warning_handler);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        failure->message = "out of memory";
        return false;
    }
    // Every libpng error after this point resumes here with failure->message already set by the
    // handler, and the structures are freed on this path as on success.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // 8-bit RGB without alpha, the same layout as img.rgb, so each row goes over unchanged.
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A run writes one screenshot per status line, of a mostly black
    // screen: run-length compression without filters is fast and enough.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (unsigned y = 0; y < img.height; ++y) {
        png_write_row(png, img.rgb.data() + static_cast<std::size_t>(y) * img.width * 3U);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_to(FILE *file, const std::string &name, const image &img, std::string *error)
{
    if (img.width == 0 || img.height == 0 ||
        img.rgb.size() != static_cast<std::size_t>(img.width) * img.height * 3U) {
        *error = name + ": empty or inconsistent image";
        return false;
    }
    png_failure failure;
    const bool encoded = encode_png(file, img, &failure);
    // Flushed even when encoding failed; a flush failure after a good encoding reads "write
    // failed", otherwise libpng's own message is kept.
    const bool flushed = std::fflush(file) == 0;
    if (!encoded || !flushed) {
        *error = name + ": " + (encoded ? std::string("write failed") : failure.message);
        return false;
    }
    return true;
}

bool write_png(const std::string &path, const image &img, std::string *error)
{
    if (img.width == 0 || img.height == 0 ||
        img.rgb.size() != static_cast<std::size_t>(img.width) * img.height * 3U) {
        *error = path + ": empty or inconsistent image";
        return false;
    }
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = path + ": cannot create";
        return false;
    }
    const bool written = write_png_to(file, path, img, error);
    // A close failure replaces the message only if writing had succeeded, so an earlier error is
    // kept.
    if (std::fclose(file) != 0 && written) {
        *error = path + ": write failed";
        return false;
    }
    return written;
}

namespace {

bool finish_read(png_image *pi, const std::string &name, image *img, std::string *error)
{
    // Asking for RGB makes libpng convert the file's colour type to 3 bytes a pixel, matching
    // image's layout.
    pi->format = PNG_FORMAT_RGB;
    img->width = pi->width;
    img->height = pi->height;
    img->rgb.assign(PNG_IMAGE_SIZE(*pi), 0);
    // Row stride 0 asks for tightly packed rows, the size PNG_IMAGE_SIZE allocated; on failure the
    // message is copied before the image's state is freed.
    if (png_image_finish_read(pi, nullptr, img->rgb.data(), 0, nullptr) == 0) {
        *error = name + ": " + pi->message;
        png_image_free(pi);
        return false;
    }
    return true;
}

}  // namespace

bool read_png(const std::string &path, image *img, std::string *error)
{
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&pi, path.c_str()) == 0) {
        *error = path + ": " + pi.message;
        return false;
    }
    return finish_read(&pi, path, img, error);
}

bool read_png_from(FILE *file, const std::string &name, image *img, std::string *error)
{
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&pi, file) == 0) {
        *error = name + ": " + pi.message;
        return false;
    }
    return finish_read(&pi, name, img, error);
}

#else

bool write_png(const std::string &path, const image &img, std::string *error)
{
    return write_stored_png(path, img, error);
}

bool read_png(const std::string &path, image *img, std::string *error)
{
    return read_stored_png(path, img, error);
}

bool write_png_to(FILE *file, const std::string &name, const image &img, std::string *error)
{
    return write_stored_png_to(file, name, img, error);
}

bool read_png_from(FILE *file, const std::string &name, image *img, std::string *error)
{
    return read_stored_png_from(file, name, img, error);
}

#endif

rgb image_pixel(const image &img, unsigned x, unsigned y)
{
    // No bounds check: x and y must lie inside the image, and rgb must hold width * height * 3
    // bytes.
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 3U;
    return {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
}

}  // namespace sim
