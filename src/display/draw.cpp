// Drawing primitives: every pixel goes straight into the mapped memory, one
// store of the pixel's size at a time.
//
// Byte offsets are computed exactly for any geometry the driver can report,
// and no byte outside the mapping is ever written. Pixels next to a dot or
// cross are addressed in 64 bits, so that centres at the ends of the int
// range and screens of up to 2^32 - 1 pixels a side need no care.
#include "display/fb_canvas.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint8_t WHITE[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint64_t U32_MAX = 0xFFFFFFFFU;

// Bytes per pixel of the depths that are drawn; 0 for any other.
unsigned pixel_bytes(const fb_canvas *canvas)
{
    const unsigned bpp = canvas->var.bits_per_pixel;
    return bpp == 16 || bpp == 24 || bpp == 32 ? bpp / 8 : 0;
}

// Returned for a pixel that is not drawn.
constexpr std::size_t NO_PIXEL = SIZE_MAX;

// The offset of the pixel in column x, row y of the visible screen, or
// NO_PIXEL when any of its bytes would lie outside the mapping (a panning
// offset or line length larger than the memory the driver reports). Out of
// line: one copy serves every primitive.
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

// One pixel, skipped when the depth is not drawn, the pixel is off the
// visible screen or not inside the mapping; false then.
[[gnu::noinline]] bool paint(const fb_canvas *canvas, unsigned bytes, std::int64_t x,
                             std::int64_t y)
{
    if (bytes == 0 || x < 0 || y < 0 || x >= std::int64_t{canvas->var.xres} ||
        y >= std::int64_t{canvas->var.yres}) {
        return false;
    }
    const std::size_t offset =
        pixel_offset(canvas, bytes, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    if (offset == NO_PIXEL) {
        return false;
    }
    store_pixel(canvas->mem + offset, bytes);
    return true;
}

void paint_dot(const fb_canvas *canvas, unsigned bytes, int x, int y)
{
    // Offsets grow to the right and downwards: when the top-left pixel is
    // on the screen and the bottom-right one on it and inside the mapping,
    // the whole block is.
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
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            paint(canvas, bytes, std::int64_t{x} + dx, std::int64_t{y} + dy);
        }
    }
}

// Pixels from (x, y) on along a row or down a column until count are done
// or one is not painted: offsets only grow that way, so once a pixel is past
// the mapping the rest are too.
void paint_run(const fb_canvas *canvas, std::int64_t x, std::int64_t y, bool along_x,
               std::uint32_t count)
{
    const unsigned bytes = pixel_bytes(canvas);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!paint(canvas, bytes, along_x ? x + i : x, along_x ? y : y + i)) {
            return;
        }
    }
}

// |a - b|, which always fits in 32 unsigned bits.
std::uint32_t distance(int a, int b)
{
    const auto ua = static_cast<std::uint32_t>(a);
    const auto ub = static_cast<std::uint32_t>(b);
    return a < b ? ub - ua : ua - ub;
}

struct division {
    std::uint64_t quotient;
    std::uint64_t remainder;
};

// n / d, by shifting and subtracting: 32-bit ARM has no 64-bit division
// instruction, and this is needed only for lines clipped at the edge.
division divide(std::uint64_t n, std::uint64_t d)
{
    division out{0, 0};
    for (unsigned bit = 64; bit-- > 0;) {
        out.remainder = (out.remainder << 1U) | ((n >> bit) & 1U);
        out.quotient <<= 1U;
        if (out.remainder >= d) {
            out.remainder -= d;
            out.quotient |= 1U;
        }
    }
    return out;
}

// One past the last pixel along one axis that is on the screen with its
// first row or column inside the mapping: the largest centre coordinate at
// which a dot can still paint something. -2 when no pixel is. The screen
// is not empty.
std::int64_t last_centre(const fb_canvas *canvas, unsigned bytes, bool along_x)
{
    const std::size_t first = pixel_offset(canvas, bytes, 0, 0);
    if (first == NO_PIXEL) {
        return -2;
    }
    std::uint64_t last = (along_x ? canvas->var.xres : canvas->var.yres) - 1U;
    const std::uint64_t step = along_x ? bytes : canvas->fix.line_length;
    if (step != 0) {
        const std::uint64_t fits = divide(canvas->fix.smem_len - first - bytes, step).quotient;
        last = fits < last ? fits : last;
    }
    return static_cast<std::int64_t>(last) + 1;
}

// Dots of a thick line, from the one centred on (x, y) for `count` more
// steps. Each axis moves by its sign whenever its remainder reaches steps,
// so the longer axis (whose distance is steps) moves every step. Unsigned,
// wrapping arithmetic: the results are the centres, all ints. Scalars only,
// so that no local needs the stack guard.
[[gnu::noinline]] void walk_line(const fb_canvas *canvas, unsigned bytes, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t sign_x, std::uint32_t sign_y,
                                 std::uint32_t dx, std::uint32_t dy, std::uint32_t steps,
                                 std::uint32_t rest_x, std::uint32_t rest_y, std::uint32_t count)
{
    for (;;) {
        paint_dot(canvas, bytes, static_cast<int>(x), static_cast<int>(y));
        if (count-- == 0) {
            return;
        }
        if (rest_x >= steps - dx) {
            rest_x -= steps - dx;
            x += sign_x;
        } else {
            rest_x += dx;
        }
        if (rest_y >= steps - dy) {
            rest_y -= steps - dy;
            y += sign_y;
        } else {
            rest_y += dy;
        }
    }
}

// A thick line that reaches past the screen or the mapping: only the steps
// whose dot can paint something are walked, judged along the longer axis (a
// centre from -1 to one past the last pixel there that is on the screen and
// in the mapping). That spares walking billions of dots off a huge screen or
// past a small mapping. Rare, so kept out of the drawing loop's way.
[[gnu::cold, gnu::noinline]] void clip_line(const fb_canvas *canvas, unsigned bytes, int x0, int y0,
                                            int x1, int y1)
{
    const std::uint32_t dx = distance(x0, x1);
    const std::uint32_t dy = distance(y0, y1);
    const bool along_x = dx >= dy;
    const std::uint32_t steps = along_x ? dx : dy;
    const std::int64_t start = along_x ? x0 : y0;
    const std::int64_t sign = (along_x ? x1 < x0 : y1 < y0) ? -1 : 1;
    const std::int64_t top = last_centre(canvas, bytes, along_x);
    // Steps from the start to the centres -1 and top.
    const std::int64_t to_low = (-1 - start) * sign;
    const std::int64_t to_top = (top - start) * sign;
    const std::int64_t from = to_low < to_top ? to_low : to_top;
    const std::int64_t to = to_low < to_top ? to_top : to_low;
    if (top < -1 || to < 0 || from > std::int64_t{steps}) {
        return;
    }
    const auto first = static_cast<std::uint32_t>(from > 0 ? from : 0);
    const auto last = static_cast<std::uint32_t>(to < std::int64_t{steps} ? to : steps);
    // Where each axis stands at the first step: first * distance / steps.
    const division at_x = divide(std::uint64_t{first} * dx, steps == 0 ? 1 : steps);
    const division at_y = divide(std::uint64_t{first} * dy, steps == 0 ? 1 : steps);
    const std::uint32_t sign_x = x1 < x0 ? ~0U : 1U;
    const std::uint32_t sign_y = y1 < y0 ? ~0U : 1U;
    walk_line(canvas, bytes,
              static_cast<std::uint32_t>(x0) + (static_cast<std::uint32_t>(at_x.quotient) * sign_x),
              static_cast<std::uint32_t>(y0) + (static_cast<std::uint32_t>(at_y.quotient) * sign_y),
              sign_x, sign_y, dx, dy, steps, static_cast<std::uint32_t>(at_x.remainder),
              static_cast<std::uint32_t>(at_y.remainder), last - first);
}

}  // namespace

void put_pixel(const fb_canvas *canvas, int x, int y)
{
    paint(canvas, pixel_bytes(canvas), x, y);
}

void draw_cross(const fb_canvas *canvas, int cx, int cy)
{
    const unsigned bytes = pixel_bytes(canvas);
    for (int i = -CROSS_ARM; i <= CROSS_ARM; ++i) {
        paint(canvas, bytes, std::int64_t{cx} + i, cy);
        paint(canvas, bytes, cx, std::int64_t{cy} + i);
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
    // toward zero; each axis keeps its quotient and remainder, so no
    // division is needed and no product can overflow. A line whose dots all
    // lie wholly on the screen and in the mapping (the bottom-right pixel of
    // the box around them shows it) is walked whole; others are clipped.
    const int left = x0 < x1 ? x0 : x1;
    const int top = y0 < y1 ? y0 : y1;
    const auto right = static_cast<std::uint32_t>(x0 < x1 ? x1 : x0) + 1U;
    const auto bottom = static_cast<std::uint32_t>(y0 < y1 ? y1 : y0) + 1U;
    if (left < 1 || top < 1 || right >= canvas->var.xres || bottom >= canvas->var.yres ||
        pixel_offset(canvas, bytes, right, bottom) == NO_PIXEL) {
        clip_line(canvas, bytes, x0, y0, x1, y1);
        return;
    }
    const std::uint32_t dx = distance(x0, x1);
    const std::uint32_t dy = distance(y0, y1);
    const std::uint32_t steps = dx > dy ? dx : dy;
    walk_line(canvas, bytes, static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
              x1 < x0 ? ~0U : 1U, y1 < y0 ? ~0U : 1U, dx, dy, steps, 0, 0, steps);
}

void draw_hline(const fb_canvas *canvas, int y)
{
    paint_run(canvas, 0, y, true, canvas->var.xres);
}

void draw_vline(const fb_canvas *canvas, int x)
{
    // With a line length of 0 every row is the same bytes.
    paint_run(canvas, x, 0, false, canvas->fix.line_length == 0 ? 1U : canvas->var.yres);
}
