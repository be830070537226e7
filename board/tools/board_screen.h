// Screens: what the program should have drawn (rendered here from the
// transcript, by the drawing rules of a white-on-black canvas), and what a
// raw framebuffer capture holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A black-and-white picture of the visible screen.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> lit;  // one byte per pixel, 1 = white
};

void picture_clear(picture *p, int width, int height);
void picture_pixel(picture *p, int x, int y);
void picture_cross(picture *p, int cx, int cy);
void picture_dot(picture *p, int x, int y);
void picture_thick_line(picture *p, int x0, int y0, int x1, int y1);
void picture_hline(picture *p, int y);
void picture_vline(picture *p, int x);
bool picture_at(const picture &p, int x, int y);

// How the kernel laid the framebuffer out (from /sys/class/graphics/fb0).
struct fb_layout {
    int width = 0;
    int height = 0;
    int bpp = 0;
    int stride = 0;
    int xoffset = 0;
    int yoffset = 0;
};

// Pixel states in a capture.
enum class pixel_state { black, white, other };

// Decodes a capture by depth: white is every byte of the pixel 0xFF, black
// every byte 0. stray counts the non-zero bytes outside the visible pixels
// (line padding, the rest of the framebuffer memory).
struct decoded_capture {
    int width = 0;
    int height = 0;
    std::vector<pixel_state> pixels;
    std::vector<std::uint32_t> values;  // each pixel's bytes, little-endian
    long stray = 0;
};

bool decode_capture(const std::vector<std::uint8_t> &bytes, const fb_layout &layout,
                    decoded_capture *out, std::string *error);

// Compares a capture with the expected picture. On a difference returns
// false with a description: how many pixels differ, the first few, and the
// bounding box of the differences.
bool compare_capture(const picture &expected, const decoded_capture &got, std::string *report);

// RGB pixels for a PNG: white where lit (or where the capture is white);
// a difference picture marks missing pixels red and unexpected ones green.
std::vector<std::uint8_t> capture_rgb(const decoded_capture &c);
std::vector<std::uint8_t> difference_rgb(const picture &expected, const decoded_capture &got);
