#include "screen_limits.h"

#include <climits>

namespace sim {

namespace {

unsigned long long times(unsigned long long a, unsigned long long b)
{
    // Saturates instead of wrapping: 2^33 * 2^32 gives ULLONG_MAX.
    return b != 0 && a > ULLONG_MAX / b ? ULLONG_MAX : a * b;
}

// The memory the filled-in fields describe, computed wide: the fields
// themselves hold only 32 bits.
unsigned long long frame_bytes(const fb_geometry &fb)
{
    // Fields left at 0 take derived values: 800x480 at 16 bpp with nothing else set is 800 * 2 =
    // 1600 bytes a line and 1600 * 480 = 768000 bytes.
    const unsigned long long columns =
        fb.xres_virtual != 0 ? fb.xres_virtual : 0ULL + fb.xres + fb.xoffset;
    const unsigned long long rows =
        fb.yres_virtual != 0 ? fb.yres_virtual : 0ULL + fb.yres + fb.yoffset;
    const unsigned long long line =
        fb.line_length != 0 ? fb.line_length : times(columns, (fb.bits_per_pixel + 7U) / 8U);
    return times(line, rows);
}

}  // namespace

bool check_screen(const fb_geometry &given, bool explicit_smem, std::string *why)
{
    const std::string size = std::to_string(given.xres) + "x" + std::to_string(given.yres);
    if (given.xres == 0 || given.yres == 0) {
        *why = "a " + size + " screen has no pixels; give a width and a height of at least 1";
        return false;
    }
    const unsigned bpp = given.bits_per_pixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        *why =
            "bpp=" + std::to_string(bpp) + " is not a depth the stand-in models (8, 16, 24 or 32)";
        return false;
    }
    if (explicit_smem && given.smem_len == 0) {
        *why = "smem_len must not be 0";
        return false;
    }
    // An explicit smem_len alone decides the size; the geometry is then not measured.
    const unsigned long long bytes = explicit_smem ? given.smem_len : frame_bytes(given);
    if (bytes > MAX_FB_BYTES) {
        *why =
            (explicit_smem ? "smem_len=" + std::to_string(bytes)
                           : size + " at " + std::to_string(bpp) + " bpp needs " +
                                 (bytes == ULLONG_MAX ? "more than 2^64" : std::to_string(bytes)) +
                                 " bytes of framebuffer memory, which") +
            " is more than the stand-in holds (" + std::to_string(MAX_FB_BYTES) + " bytes)" +
            (explicit_smem ? "" : "; a smaller smem_len= gives less memory");
        return false;
    }
    return true;
}

bool screen_picturable(const fb_geometry &fb)
{
    return times(fb.xres, fb.yres) <= MAX_PICTURE_PIXELS;
}

}  // namespace sim
