#include "screen.h"

#include <cstring>

#include <png.h>

namespace sim {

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

std::uint8_t scale_channel(std::uint32_t value, channel c)
{
    if (c.length == 0) {
        return 0;
    }
    const std::uint32_t max = (1U << c.length) - 1U;
    const std::uint32_t v = (value >> c.offset) & max;
    return static_cast<std::uint8_t>((v * 255U + max / 2U) / max);
}

}  // namespace

rgb visible_pixel(const fb_geometry &fb, const std::uint8_t *mem, std::size_t len, unsigned x,
                  unsigned y)
{
    const unsigned bpp = fb.bits_per_pixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return {0, 0, 0};
    }
    const unsigned bytes = bpp / 8;
    const unsigned long long offset =
        (static_cast<unsigned long long>(y) + fb.yoffset) * fb.line_length +
        (static_cast<unsigned long long>(x) + fb.xoffset) * bytes;
    if (mem == nullptr || offset + bytes > len) {
        return {0, 0, 0};
    }
    // Pixels are stored in the machine's byte order, least significant
    // byte first on every board this runs for.
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint32_t>(mem[offset + i]) << (8U * i);
    }
    const pixel_format f = format_for_depth(bpp);
    if (!f.truecolor) {
        const auto grey = static_cast<std::uint8_t>(value);
        return {grey, grey, grey};
    }
    return {scale_channel(value, f.red), scale_channel(value, f.green),
            scale_channel(value, f.blue)};
}

std::vector<std::uint8_t> render_visible(const fb_geometry &fb, const std::uint8_t *mem,
                                         std::size_t len)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fb.xres) * fb.yres * 3U);
    std::size_t i = 0;
    for (unsigned y = 0; y < fb.yres; ++y) {
        for (unsigned x = 0; x < fb.xres; ++x) {
            const rgb p = visible_pixel(fb, mem, len, x, y);
            out[i++] = p.r;
            out[i++] = p.g;
            out[i++] = p.b;
        }
    }
    return out;
}

bool write_png(const std::string &path, const image &img, std::string *error)
{
    if (img.width == 0 || img.height == 0) {
        *error = "empty image";
        return false;
    }
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    pi.width = img.width;
    pi.height = img.height;
    pi.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&pi, path.c_str(), 0, img.rgb.data(), 0, nullptr) == 0) {
        *error = path + ": " + pi.message;
        png_image_free(&pi);
        return false;
    }
    return true;
}

bool read_png(const std::string &path, image *img, std::string *error)
{
    png_image pi;
    std::memset(&pi, 0, sizeof pi);
    pi.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&pi, path.c_str()) == 0) {
        *error = path + ": " + pi.message;
        return false;
    }
    pi.format = PNG_FORMAT_RGB;
    img->width = pi.width;
    img->height = pi.height;
    img->rgb.assign(PNG_IMAGE_SIZE(pi), 0);
    if (png_image_finish_read(&pi, nullptr, img->rgb.data(), 0, nullptr) == 0) {
        *error = path + ": " + pi.message;
        png_image_free(&pi);
        return false;
    }
    return true;
}

rgb image_pixel(const image &img, unsigned x, unsigned y)
{
    const std::size_t i = (static_cast<std::size_t>(y) * img.width + x) * 3U;
    return {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2]};
}

}  // namespace sim
