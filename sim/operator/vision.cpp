/*
 * Reads framebuffer bytes to decide which pixels are lit, counts lit pixels per row and column,
 * and uses the busiest row and column to locate a cross or a long straight guide line. look_at
 * does one full scan and returns that profile; find_cross and find_guide each call it, then
 * re-read pixels with lit_at to confirm the crossing point or to measure the line's lit extent.
 */
#include "vision.h"

#include <vector>

#include "screen.h"

namespace sim {

namespace {

// Bars of a cross are longer than this; a 3x3 dot is not a cross.
constexpr long MIN_BAR = 5;

std::uint32_t channel_bits(channel c)
{
    // A zero length gives an empty mask; otherwise length 5 at offset 11 gives 0xF800.
    return c.length == 0 ? 0U : ((1U << c.length) - 1U) << c.offset;
}

// The bits of a pixel value that show as colour: a pixel is lit when any
// of them is set, as visible_pixel would decode it to something not black.
std::uint32_t colour_mask(unsigned bits_per_pixel)
{
    const pixel_format f = format_for_depth(bits_per_pixel);
    // Without truecolour, any nonzero low byte counts as lit.
    return f.truecolor ? channel_bits(f.red) | channel_bits(f.green) | channel_bits(f.blue) : 0xFFU;
}

bool lit_at(const screen_view &s, unsigned x, unsigned y)
{
    const unsigned bpp = s.fb->bits_per_pixel;
    // Other depths always read as unlit.
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        return false;
    }
    const unsigned bytes = bpp / 8;
    // Example: y 2, yoffset 0, line_length 4096, x 3 at 32 bpp gives 8192 + 12 = 8204.
    const unsigned long long offset =
        (static_cast<unsigned long long>(y) + s.fb->yoffset) * s.fb->line_length +
        (static_cast<unsigned long long>(x) + s.fb->xoffset) * bytes;
    // Pixels past the mapped length read as unlit rather than being read out of range.
    if (s.mem == nullptr || offset + bytes > s.len) {
        return false;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        // Bytes are assembled least significant first.
        value |= static_cast<std::uint32_t>(s.mem[offset + i]) << (8U * i);
    }
    return (value & colour_mask(bpp)) != 0;
}

}  // namespace

lit_profile look_at(const screen_view &screen)
{
    const unsigned w = screen.fb->xres;
    const unsigned h = screen.fb->yres;
    std::vector<long> rows(h, 0);
    std::vector<long> columns(w, 0);
    // With no lit pixel the counts stay 0 and best_row stays -1.
    lit_profile out{0, -1, 0, -1, 0};
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            if (lit_at(screen, x, y)) {
                ++rows[y];
                ++columns[x];
                ++out.lit;
            }
        }
    }
    for (unsigned y = 0; y < h; ++y) {
        // The strict comparison keeps the lowest index among equal counts.
        if (rows[y] > out.best_row_count) {
            out.best_row_count = rows[y];
            out.best_row = static_cast<long>(y);
        }
    }
    for (unsigned x = 0; x < w; ++x) {
        if (columns[x] > out.best_column_count) {
            out.best_column_count = columns[x];
            out.best_column = static_cast<long>(x);
        }
    }
    return out;
}

bool find_cross(const screen_view &screen, int *x, int *y)
{
    const lit_profile p = look_at(screen);
    // Checking the crossing pixel rejects a dark meeting point, such as two bars that never touch.
    if (p.best_row < 0 || p.best_row_count < MIN_BAR || p.best_column_count < MIN_BAR ||
        !lit_at(screen, static_cast<unsigned>(p.best_column), static_cast<unsigned>(p.best_row))) {
        return false;
    }
    *x = static_cast<int>(p.best_column);
    *y = static_cast<int>(p.best_row);
    return true;
}

bool find_guide(const screen_view &screen, guide_line *out)
{
    const lit_profile p = look_at(screen);
    const unsigned w = screen.fb->xres;
    const unsigned h = screen.fb->yres;
    if (p.best_row < 0) {
        return false;
    }
    // The line spans more than half of its screen dimension.
    const bool horizontal =
        p.best_row_count * static_cast<long>(h) >= p.best_column_count * static_cast<long>(w);
    const long count = horizontal ? p.best_row_count : p.best_column_count;
    const unsigned length = horizontal ? w : h;
    // On a screen 800 wide, a horizontal line needs at least 401 lit pixels.
    if (count * 2 <= static_cast<long>(length)) {
        return false;
    }
    out->horizontal = horizontal;
    out->position = static_cast<int>(horizontal ? p.best_row : p.best_column);
    out->from = -1;
    out->to = -1;
    // from and to are the outermost lit pixels, so gaps between them are ignored.
    for (unsigned i = 0; i < length; ++i) {
        const bool on = horizontal ? lit_at(screen, i, static_cast<unsigned>(out->position))
                                   : lit_at(screen, static_cast<unsigned>(out->position), i);
        if (on) {
            if (out->from < 0) {
                out->from = static_cast<int>(i);
            }
            out->to = static_cast<int>(i);
        }
    }
    return true;
}

}  // namespace sim
