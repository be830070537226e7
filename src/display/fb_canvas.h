// The framebuffer canvas: /dev/fb0 mapped shared, painted white on black.
#pragma once

#include <cstdint>

#include <linux/fb.h>

constexpr const char *FB_DEVICE = "/dev/fb0";
constexpr int CROSS_ARM = 10;

struct fb_canvas {
    std::uint8_t *mem;
    fb_var_screeninfo var;
    fb_fix_screeninfo fix;
    int fd;
};

// Opens and maps the framebuffer and prints its geometry line. On failure
// prints one diagnostic line on stderr and returns false; nothing opened
// before the failure is released.
bool canvas_open(fb_canvas *canvas);

// Zeroes the whole mapping.
void canvas_clear(const fb_canvas *canvas);

// Paints one white pixel; positions off the visible screen, pixels that
// would not lie wholly inside the mapping and unsupported depths are
// skipped.
void put_pixel(const fb_canvas *canvas, int x, int y);

// A plus sign with arms CROSS_ARM pixels long: the calibration marker.
void draw_cross(const fb_canvas *canvas, int cx, int cy);

// A 3x3 block centred on (x, y).
void draw_dot(const fb_canvas *canvas, int x, int y);

// 3x3 blocks from (x0, y0) to (x1, y1), one per step of the longer axis.
void draw_thick_line(const fb_canvas *canvas, int x0, int y0, int x1, int y1);

// One-pixel guide lines across the whole visible width or height.
void draw_hline(const fb_canvas *canvas, int y);
void draw_vline(const fb_canvas *canvas, int x);
