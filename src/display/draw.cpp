// Drawing primitives: every pixel goes straight into the mapped memory.
#include "display/fb_canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void put_pixel(const fb_canvas *canvas, int x, int y)
{
    const fb_var_screeninfo &var = canvas->var;
    if (x < 0 || y < 0 || x >= static_cast<long long>(var.xres) ||
        y >= static_cast<long long>(var.yres)) {
        return;
    }
    const unsigned bytes = var.bits_per_pixel / 8;
    if (var.bits_per_pixel != 16 && var.bits_per_pixel != 24 && var.bits_per_pixel != 32) {
        return;
    }
    // A panning offset or a line length larger than the memory the driver
    // reports would place visible pixels past the end of the mapping; such
    // pixels are dropped rather than written outside it.
    const unsigned long long offset =
        (static_cast<unsigned long long>(y) + var.yoffset) * canvas->fix.line_length +
        (static_cast<unsigned long long>(x) + var.xoffset) * bytes;
    if (offset + bytes > canvas->fix.smem_len) {
        return;
    }
    std::memset(canvas->mem + offset, 0xFF, bytes);
}

void draw_cross(const fb_canvas *canvas, int cx, int cy)
{
    for (int i = -CROSS_ARM; i <= CROSS_ARM; ++i) {
        put_pixel(canvas, cx + i, cy);
        put_pixel(canvas, cx, cy + i);
    }
}

void draw_dot(const fb_canvas *canvas, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            put_pixel(canvas, x + dx, y + dy);
        }
    }
}

void draw_thick_line(const fb_canvas *canvas, int x0, int y0, int x1, int y1)
{
    const long long dx = static_cast<long long>(x1) - x0;
    const long long dy = static_cast<long long>(y1) - y0;
    const long long steps = std::max(std::llabs(dx), std::llabs(dy));
    if (steps == 0) {
        draw_dot(canvas, x0, y0);
        return;
    }
    // C++ integer division truncates toward zero, which the stroke shape
    // of lines going left or up depends on.
    for (long long i = 0; i <= steps; ++i) {
        draw_dot(canvas, static_cast<int>(x0 + (i * dx) / steps),
                 static_cast<int>(y0 + (i * dy) / steps));
    }
}

void draw_hline(const fb_canvas *canvas, int y)
{
    for (long long x = 0; x < static_cast<long long>(canvas->var.xres); ++x) {
        put_pixel(canvas, static_cast<int>(x), y);
    }
}

void draw_vline(const fb_canvas *canvas, int x)
{
    for (long long y = 0; y < static_cast<long long>(canvas->var.yres); ++y) {
        put_pixel(canvas, x, static_cast<int>(y));
    }
}
