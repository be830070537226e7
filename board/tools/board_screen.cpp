/*
 * Renders the expected screen as a one-byte-per-pixel white-on-black picture, and turns a raw
 * framebuffer capture into black, white or other pixels so the two can be compared. Every drawing
 * call clips each pixel to the picture, so shapes may run off the edges, and picture_clear must
 * come first to set the size and allocate the pixels. decode_capture checks that the layout fits
 * the captured bytes before reading any of them, and it counts non-zero bytes outside the visible
 * area. compare_capture and the two RGB builders work from the decoded pixels, and the comparison
 * demands identical dimensions.
 */
#include "board_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Resizes the picture and also resets every pixel to black.
void picture_clear(picture *p, int width, int height)
{
    p->width = width;
    p->height = height;
    p->lit.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
}

// Out-of-range coordinates are ignored, so crosses, dots and lines near an edge are drawn only in
// part.
void picture_pixel(picture *p, int x, int y)
{
    if (x < 0 || y < 0 || x >= p->width || y >= p->height) {
        return;
    }
    p->lit[static_cast<std::size_t>(y) * static_cast<std::size_t>(p->width) +
           static_cast<std::size_t>(x)] = 1;
}

// A read outside the picture counts as unlit rather than failing.
bool picture_at(const picture &p, int x, int y)
{
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) {
        return false;
    }
    return p.lit[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) +
                 static_cast<std::size_t>(x)] != 0;
}

// Draws a cross 21 pixels wide and 21 tall, its two arms sharing the centre pixel.
void picture_cross(picture *p, int cx, int cy)
{
    for (int i = -10; i <= 10; ++i) {
        picture_pixel(p, cx + i, cy);
        picture_pixel(p, cx, cy + i);
    }
}

// Draws a 3x3 square centred on the point, clipped at the edges.
void picture_dot(picture *p, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            picture_pixel(p, x + dx, y + dy);
        }
    }
}

// Steps along the longer axis and places one dot per step, with positions rounded down by integer
// division. From (0,0) to (4,2) the dot centres are (0,0), (1,0), (2,1), (3,1) and (4,2). A
// zero-length line still leaves one dot.
void picture_thick_line(picture *p, int x0, int y0, int x1, int y1)
{
    const int dx = x1 - x0;
    const int dy = y1 - y0;
    const int steps = std::max(std::abs(dx), std::abs(dy));
    if (steps == 0) {
        picture_dot(p, x0, y0);
        return;
    }
    for (int i = 0; i <= steps; ++i) {
        picture_dot(p, x0 + i * dx / steps, y0 + i * dy / steps);
    }
}

// Draws a full-width horizontal line; a y outside the picture draws nothing.
void picture_hline(picture *p, int y)
{
    for (int x = 0; x < p->width; ++x) {
        picture_pixel(p, x, y);
    }
}

void picture_vline(picture *p, int x)
{
    for (int y = 0; y < p->height; ++y) {
        picture_pixel(p, x, y);
    }
}

// Fails, leaving out untouched, for a depth other than 16, 24 or 32 bits or for a layout the bytes
// cannot hold. On success out is fully replaced.
bool decode_capture(const std::vector<std::uint8_t> &bytes, const fb_layout &layout,
                    decoded_capture *out, std::string *error)
{
    if (layout.bpp != 16 && layout.bpp != 24 && layout.bpp != 32) {
        *error = "unexpected depth " + std::to_string(layout.bpp);
        return false;
    }
    const auto size = static_cast<long>(bytes.size());
    const long per_pixel = layout.bpp / 8;
    // This is the offset one past the last byte of the last visible pixel. For 800x480 at 32 bpp
    // with stride 3200 and no offsets: 479*3200 + 800*4 = 1536000, exactly the bytes needed.
    const long last = (static_cast<long>(layout.yoffset) + layout.height - 1) * layout.stride +
                      (static_cast<long>(layout.xoffset) + layout.width) * per_pixel;
    // A stride narrower than a visible row would make rows overlap, so it is refused just like a
    // capture that is too short.
    if (layout.width <= 0 || layout.height <= 0 || layout.width * per_pixel > layout.stride ||
        last > size) {
        *error =
            "the capture (" + std::to_string(size) + " bytes) does not hold the visible screen";
        return false;
    }
    out->width = layout.width;
    out->height = layout.height;
    out->pixels.assign(static_cast<std::size_t>(layout.width) *
                           static_cast<std::size_t>(layout.height),
                       pixel_state::black);
    out->values.assign(out->pixels.size(), 0);
    // Marks each byte that belongs to a visible pixel, so the stray count afterwards covers the
    // padding at row ends and any memory past the screen.
    std::vector<std::uint8_t> visible(bytes.size(), 0);
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            const long at = (static_cast<long>(y) + layout.yoffset) * layout.stride +
                            (static_cast<long>(x) + layout.xoffset) * per_pixel;
            std::uint32_t value = 0;
            bool all_ff = true;
            bool all_zero = true;
            for (long b = 0; b < per_pixel; ++b) {
                const std::uint8_t v = bytes[static_cast<std::size_t>(at + b)];
                visible[static_cast<std::size_t>(at + b)] = 1;
                // Bytes are combined least significant first, so a 16-bit pixel stored as 0x34
                // 0x12 reads as 0x1234.
                value |= static_cast<std::uint32_t>(v) << (8U * static_cast<unsigned>(b));
                all_ff = all_ff && v == 0xFF;
                all_zero = all_zero && v == 0;
            }
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.width) +
                static_cast<std::size_t>(x);
            out->values[i] = value;
            // Only all-0xFF counts as white and only all-zero as black; any mixed pixel, such as a
            // colour, becomes other.
            out->pixels[i] = all_ff     ? pixel_state::white
                             : all_zero ? pixel_state::black
                                        : pixel_state::other;
        }
    }
    out->stray = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (visible[i] == 0 && bytes[i] != 0) {
            ++out->stray;
        }
    }
    return true;
}

// Every mismatching pixel widens the bounding box, but only the first five in row order get an
// example line. Stray bytes alone also fail the comparison.
bool compare_capture(const picture &expected, const decoded_capture &got, std::string *report)
{
    if (expected.width != got.width || expected.height != got.height) {
        *report = "screen is " + std::to_string(got.width) + "x" + std::to_string(got.height) +
                  ", expected " + std::to_string(expected.width) + "x" +
                  std::to_string(expected.height);
        return false;
    }
    long missing = 0, extra = 0, odd = 0;
    int min_x = got.width, min_y = got.height, max_x = -1, max_y = -1;
    std::string examples;
    int shown = 0;
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.width; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(got.width) +
                static_cast<std::size_t>(x);
            const bool want = expected.lit[i] != 0;
            const pixel_state have = got.pixels[i];
            // Expected white must be exactly white and expected black exactly black. An other
            // pixel is always a difference and is counted as odd whatever was expected.
            const bool same =
                (want && have == pixel_state::white) || (!want && have == pixel_state::black);
            if (same) {
                continue;
            }
            if (have == pixel_state::other) {
                ++odd;
            } else if (want) {
                ++missing;
            } else {
                ++extra;
            }
            min_x = std::min(min_x, x);
            min_y = std::min(min_y, y);
            max_x = std::max(max_x, x);
            max_y = std::max(max_y, y);
            if (shown < 5) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "\n    (%d,%d): expected %s, found 0x%0*x", x, y,
                              want ? "white" : "black", 2 * 4, got.values[i]);
                examples += buf;
                ++shown;
            }
        }
    }
    if (missing == 0 && extra == 0 && odd == 0 && got.stray == 0) {
        return true;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%ld expected white pixels are not white, %ld pixels are white that should "
                  "be black, %ld are neither black nor white",
                  missing, extra, odd);
    *report = buf;
    // max_x stays -1 when no pixel differed, which means the failure comes from stray bytes only,
    // so no box is reported.
    if (max_x >= 0) {
        std::snprintf(buf, sizeof buf, "; differences within (%d,%d)-(%d,%d):", min_x, min_y, max_x,
                      max_y);
        *report += buf + examples;
    }
    if (got.stray != 0) {
        *report += "\n    " + std::to_string(got.stray) +
                   " non-zero bytes outside the visible pixels (line padding or spare memory)";
    }
    return false;
}

// Other pixels are shown as grey 0x80, so they stand apart from both black and white.
std::vector<std::uint8_t> capture_rgb(const decoded_capture &c)
{
    std::vector<std::uint8_t> rgb(c.pixels.size() * 3, 0);
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
        const std::uint8_t v = c.pixels[i] == pixel_state::white   ? 0xFF
                               : c.pixels[i] == pixel_state::other ? 0x80
                                                                   : 0x00;
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
    }
    return rgb;
}

// Walks only as far as both pixel sets reach. Unexpected pixels include other ones, and
// expected-black pixels that are black stay zero.
std::vector<std::uint8_t> difference_rgb(const picture &expected, const decoded_capture &got)
{
    std::vector<std::uint8_t> rgb(got.pixels.size() * 3, 0);
    for (std::size_t i = 0; i < got.pixels.size() && i < expected.lit.size(); ++i) {
        const bool want = expected.lit[i] != 0;
        const bool white = got.pixels[i] == pixel_state::white;
        if (want && white) {
            rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = 0x60;  // as expected: grey
        } else if (want) {
            rgb[3 * i] = 0xFF;  // missing: red
        } else if (white || got.pixels[i] == pixel_state::other) {
            rgb[3 * i + 1] = 0xFF;  // unexpected: green
        }
    }
    return rgb;
}
