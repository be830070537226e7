// Reading the stand-in's framebuffer memory as a person sees it: the
// visible area decoded to RGB, written to and read from PNG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scenario.h"

namespace sim {

struct channel {
    unsigned offset;
    unsigned length;
};

// How a pixel value of a depth splits into colours; the same fields the
// screen-information request reports to the program.
struct pixel_format {
    channel red;
    channel green;
    channel blue;
    channel transp;
    bool truecolor;  // false: 8-bit grey/pseudocolour, shown as grey levels
};

pixel_format format_for_depth(unsigned bits_per_pixel);

struct rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
};

// The colour of visible pixel (x, y). Pixels whose bytes lie outside the
// memory, and depths that are not 8, 16, 24 or 32, read as black.
rgb visible_pixel(const fb_geometry &fb, const std::uint8_t *mem, std::size_t len, unsigned x,
                  unsigned y);

// Screens of more than this many pixels are shot only in part.
constexpr unsigned long long SHOT_PIXELS_MAX = 1ULL << 24;

// The geometry a screenshot of a screen with len bytes of memory covers:
// the screen itself, or for a screen of more than SHOT_PIXELS_MAX pixels
// (a 2^31-wide one could not be held) only its top-left columns and rows
// that start inside the memory, since every pixel beyond them reads as
// black, and at most SHOT_PIXELS_MAX pixels of those.
fb_geometry shot_geometry(const fb_geometry &fb, std::size_t len);

// The whole visible area, xres * yres * 3 bytes, row by row.
std::vector<std::uint8_t> render_visible(const fb_geometry &fb, const std::uint8_t *mem,
                                         std::size_t len);

struct image {
    unsigned width;
    unsigned height;
    std::vector<std::uint8_t> rgb;  // width * height * 3
};

bool write_png(const std::string &path, const image &img, std::string *error);
bool read_png(const std::string &path, image *img, std::string *error);
// The same on an open file (named `name` in messages), which stays open.
bool write_png_to(std::FILE *file, const std::string &name, const image &img, std::string *error);
bool read_png_from(std::FILE *file, const std::string &name, image *img, std::string *error);

rgb image_pixel(const image &img, unsigned x, unsigned y);

}  // namespace sim
