// Drawing primitives: every pixel goes straight into the mapped memory, one
// store of the pixel's size at a time.
//
// Byte offsets are computed exactly for any geometry the driver can report,
// and no byte outside the mapping is ever written. Positions next to a
// centre are carried in 64 bits, so that centres at the ends of the int
// range and screens of up to 2^32 - 1 pixels a side need no care.
//
// Helpers take scalars rather than records by reference, so that no local
// needs the stack guard on the per-report path.
#include "display/fb_canvas.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint8_t WHITE[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint64_t U32_MAX = 0xFFFFFFFFU;
// Returned for a pixel that does not lie wholly inside the mapping.
constexpr std::size_t NO_PIXEL = SIZE_MAX;

// Bytes per pixel of the depths that are drawn; 0 for any other.
unsigned pixel_bytes(const fb_canvas *canvas)
{
    const unsigned bpp = canvas->var.bits_per_pixel;
    return bpp == 16 || bpp == 24 || bpp == 32 ? bpp / 8 : 0;
}

// The offset of the pixel in column x, row y of the visible screen, or
// NO_PIXEL when any of its bytes would lie outside the mapping (a panning
// offset or line length larger than the memory the driver reports). Offsets
// grow to the right and downwards. Out of line: one copy serves every
// primitive.
[[gnu::noinline]] std::size_t pixel_offset(const fb_canvas *canvas, unsigned bytes, std::uint32_t x,
                                           std::uint32_t y)
{
    const std::uint64_t row = std::uint64_t{y} + canvas->var.yoffset;
    const std::uint32_t line_length = canvas->fix.line_length;
    const std::uint64_t length = canvas->fix.smem_len;
    // A row index of 2^32 or more starts past any mapping unless lines have
    // no length; below that the product cannot wrap.
    if (row > U32_MAX && line_length != 0) {
        return NO_PIXEL;
    }
    const std::uint64_t row_start = (row & U32_MAX) * line_length;
    const std::uint64_t column = (std::uint64_t{x} + canvas->var.xoffset) * bytes;
    if (row_start > length || column + bytes > length - row_start) {
        return NO_PIXEL;
    }
    return static_cast<std::size_t>(row_start + column);
}

// Constant-size copies: one store each, two for 24 bits.
inline void store_pixel(std::uint8_t *p, unsigned bytes)
{
    if (bytes == 4) {
        std::memcpy(p, WHITE, 4);
    } else {
        std::memcpy(p, WHITE, 2);
        if (bytes == 3) {
            p[2] = 0xFF;
        }
    }
}

// `count` pixels from (x, y) on, along a row or down a column, at a depth
// that is drawn. Pixels off the visible screen are skipped; the first one
// on it but past the mapping ends the run, since offsets only grow along it.
[[gnu::noinline]] void paint_run(const fb_canvas *canvas, unsigned bytes, std::int64_t x,
                                 std::int64_t y, bool along_x, std::uint32_t count)
{
    const std::int64_t width = canvas->var.xres;
    const std::int64_t height = canvas->var.yres;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t px = along_x ? x + i : x;
        const std::int64_t py = along_x ? y : y + i;
        if (px >= 0 && py >= 0 && px < width && py < height) {
            const std::size_t offset = pixel_offset(canvas, bytes, static_cast<std::uint32_t>(px),
                                                    static_cast<std::uint32_t>(py));
            if (offset == NO_PIXEL) {
                return;
            }
            store_pixel(canvas->mem + offset, bytes);
        }
    }
}

void paint_dot(const fb_canvas *canvas, unsigned bytes, int x, int y)
{
    // When the top-left pixel is on the screen and the bottom-right one on
    // it and inside the mapping, the whole block is.
    const auto right = static_cast<std::uint32_t>(x) + 1U;
    const auto bottom = static_cast<std::uint32_t>(y) + 1U;
    const std::size_t last =
        x >= 1 && y >= 1 && right < canvas->var.xres && bottom < canvas->var.yres
            ? pixel_offset(canvas, bytes, right, bottom)
            : NO_PIXEL;
    if (last != NO_PIXEL) {
        const std::size_t line_length = canvas->fix.line_length;
        std::uint8_t *p = canvas->mem + (last - (2 * (line_length + bytes)));
        for (int row = 0; row < 3; ++row) {
            store_pixel(p, bytes);
            store_pixel(p + bytes, bytes);
            store_pixel(p + (std::size_t{2} * bytes), bytes);
            p += line_length;
        }
        return;
    }
    for (std::int64_t row = -1; row <= 1; ++row) {
        paint_run(canvas, bytes, std::int64_t{x} - 1, y + row, true, 3);
    }
}

// |a - b|, which always fits in 32 unsigned bits.
std::uint32_t distance(int a, int b)
{
    const auto ua = static_cast<std::uint32_t>(a);
    const auto ub = static_cast<std::uint32_t>(b);
    return a < b ? ub - ua : ua - ub;
}

// n / d by shifting and subtracting, quotient and remainder: 32-bit ARM has
// no 64-bit division instruction, and this is needed only for lines clipped
// at an edge. Packed in one integer (both fit in 32 bits here), so that the
// result needs no memory.
[[gnu::noinline]] std::uint64_t divide(std::uint64_t n, std::uint64_t d)
{
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
    for (unsigned bit = 64; bit-- > 0;) {
        remainder = (remainder << 1U) | ((n >> bit) & 1U);
        quotient <<= 1U;
        if (remainder >= d) {
            remainder -= d;
            quotient |= 1U;
        }
    }
    return (remainder << 32U) | (quotient & U32_MAX);
}

// One past the last pixel along one axis that is on the screen with its
// first row or column inside the mapping: the largest centre at which a dot
// can still paint something. -2 when no pixel is. The screen is not empty.
[[gnu::cold, gnu::noinline]] std::int64_t last_centre(const fb_canvas *canvas, unsigned bytes,
                                                      bool along_x)
{
    const std::size_t first = pixel_offset(canvas, bytes, 0, 0);
    if (first == NO_PIXEL) {
        return -2;
    }
    std::uint64_t last = (along_x ? canvas->var.xres : canvas->var.yres) - 1U;
    const std::uint64_t step = along_x ? bytes : canvas->fix.line_length;
    const std::uint64_t room = canvas->fix.smem_len - first - bytes;
    // room / step is at most room; with a step of 0 every pixel fits.
    const std::uint64_t fits = step == 0 ? last : divide(room, step) & U32_MAX;
    return static_cast<std::int64_t>(fits < last ? fits : last) + 1;
}

// A stroke down the rows of a framebuffer whose lines have no length: every
// row is the same bytes, so a dot paints the same wherever its centre row
// is, as long as one of its rows is on the screen. Each column the centres
// pass through then needs one dot, at the centre row `row`, which is such a
// row; the columns from `moved_first` to `moved_last` away from `other` are
// those of the walk's first and last centres, and every one between them is
// passed through. So the walk is bounded by the screen's width and the
// mapping, not by a height that nothing limits.
[[gnu::cold, gnu::noinline]] void paint_columns(const fb_canvas *canvas, unsigned bytes,
                                                std::uint32_t row, std::uint32_t other,
                                                std::uint32_t other_sign, std::uint64_t moved_first,
                                                std::uint64_t moved_last)
{
    const auto first =
        static_cast<int>(other + (static_cast<std::uint32_t>(moved_first) * other_sign));
    const auto last =
        static_cast<int>(other + (static_cast<std::uint32_t>(moved_last) * other_sign));
    std::int64_t low = first < last ? first : last;
    std::int64_t high = first < last ? last : first;
    const std::int64_t top = last_centre(canvas, bytes, true);
    low = low < -1 ? -1 : low;
    high = high > top ? top : high;
    for (std::int64_t x = low; x <= high; ++x) {
        paint_dot(canvas, bytes, static_cast<int>(x), static_cast<int>(row));
    }
}

}  // namespace

void put_pixel(const fb_canvas *canvas, int x, int y)
{
    const unsigned bytes = pixel_bytes(canvas);
    if (bytes != 0) {
        paint_run(canvas, bytes, x, y, true, 1);
    }
}

void draw_cross(const fb_canvas *canvas, int cx, int cy)
{
    // The same pixels as painting (cx + i, cy) and (cx, cy + i) in turn.
    const unsigned bytes = pixel_bytes(canvas);
    if (bytes != 0) {
        paint_run(canvas, bytes, std::int64_t{cx} - CROSS_ARM, cy, true, (2 * CROSS_ARM) + 1);
        paint_run(canvas, bytes, cx, std::int64_t{cy} - CROSS_ARM, false, (2 * CROSS_ARM) + 1);
    }
}

void draw_dot(const fb_canvas *canvas, int x, int y)
{
    const unsigned bytes = pixel_bytes(canvas);
    if (bytes != 0) {
        paint_dot(canvas, bytes, x, y);
    }
}

void draw_thick_line(const fb_canvas *canvas, int x0, int y0, int x1, int y1)
{
    const unsigned bytes = pixel_bytes(canvas);
    if (bytes == 0 || canvas->var.xres == 0 || canvas->var.yres == 0) {
        return;
    }
    // Centre i is (x0 + i * dx / steps, y0 + i * dy / steps), truncated
    // toward zero. Along the longer axis that is one pixel per step; along
    // the other a quotient and a remainder that grows by its distance each
    // step, so no division is needed and no product can overflow.
    const bool along_x = distance(x0, x1) >= distance(y0, y1);
    const int start = along_x ? x0 : y0;
    const int end = along_x ? x1 : y1;
    const int other_start = along_x ? y0 : x0;
    const int other_end = along_x ? y1 : x1;
    const std::uint32_t steps = distance(start, end);
    const std::uint32_t minor = distance(other_start, other_end);
    const std::uint32_t sign = end < start ? ~0U : 1U;
    const std::uint32_t other_sign = other_end < other_start ? ~0U : 1U;

    // Only the steps whose dot can paint something are walked: along the
    // longer axis a centre from -1 to one past the last pixel there that is
    // on the screen and in the mapping. That spares walking billions of
    // dots off a huge screen or past a small mapping; a line whose far end
    // is on the screen and in the mapping needs one look at it.
    const int high = end < start ? start : end;
    const std::uint32_t size = along_x ? canvas->var.xres : canvas->var.yres;
    const auto far = static_cast<std::uint32_t>(high) - 1U;
    int top = high;
    if (high >= 1 && (far >= size || pixel_offset(canvas, bytes, along_x ? far : 0U,
                                                  along_x ? 0U : far) == NO_PIXEL)) {
        // Below high then, so an int.
        top = static_cast<int>(last_centre(canvas, bytes, along_x));
    }
    // Steps from the start to the centres -1 and top, as distances.
    std::uint32_t first = 0;
    std::uint32_t last = steps;
    const bool forward = start <= end;
    const int near_limit = forward ? -1 : top;
    const int far_limit = forward ? top : -1;
    if (top < -1 || (forward ? start > top : start < -1)) {
        return;
    }
    if (forward ? start < near_limit : start > near_limit) {
        first = distance(start, near_limit);
    }
    const std::uint32_t to_far = distance(start, far_limit);
    last = to_far < last ? to_far : last;
    if (first > last) {
        return;
    }
    const std::uint64_t moved = first == 0 ? 0 : divide(std::uint64_t{first} * minor, steps);
    if (!along_x && canvas->fix.line_length == 0) {
        paint_columns(canvas, bytes, static_cast<std::uint32_t>(start) + (first * sign),
                      static_cast<std::uint32_t>(other_start), other_sign, moved & U32_MAX,
                      divide(std::uint64_t{last} * minor, steps) & U32_MAX);
        return;
    }

    // Unsigned, wrapping arithmetic: the results are the centres, all ints.
    auto major = static_cast<std::uint32_t>(start) + (first * sign);
    auto other = static_cast<std::uint32_t>(other_start) +
                 (static_cast<std::uint32_t>(moved & U32_MAX) * other_sign);
    auto remainder = static_cast<std::uint32_t>(moved >> 32U);
    for (std::uint32_t i = first;; ++i) {
        const auto m = static_cast<int>(major);
        const auto o = static_cast<int>(other);
        paint_dot(canvas, bytes, along_x ? m : o, along_x ? o : m);
        if (i == last) {
            return;
        }
        major += sign;
        if (remainder >= steps - minor) {
            remainder -= steps - minor;
            other += other_sign;
        } else {
            remainder += minor;
        }
    }
}

void draw_hline(const fb_canvas *canvas, int y)
{
    const unsigned bytes = pixel_bytes(canvas);
    if (bytes != 0 && y >= 0 && std::int64_t{y} < std::int64_t{canvas->var.yres}) {
        paint_run(canvas, bytes, 0, y, true, canvas->var.xres);
    }
}

void draw_vline(const fb_canvas *canvas, int x)
{
    // With a line length of 0 every row is the same bytes.
    const unsigned bytes = pixel_bytes(canvas);
    if (bytes != 0 && x >= 0 && std::int64_t{x} < std::int64_t{canvas->var.xres}) {
        paint_run(canvas, bytes, x, 0, false, canvas->fix.line_length == 0 ? 1U : canvas->var.yres);
    }
}
