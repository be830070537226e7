// The calibration record and the mapping from raw touch positions to pixels.
#pragma once

#include <cstdint>

// Screen position of the corner markers, in pixels from each edge they are near.
constexpr int MARKER_INSET = 24;

// Screen coordinates are signed 32-bit integers. A screen wider or taller
// than INT32_MAX pixels is used only that far, so that every coordinate the
// procedure draws at, and a dot's neighbour beside it, can be represented.
constexpr std::int32_t SCREEN_EXTENT_MAX = INT32_MAX;

// The part of a screen size (xres or yres) that the procedure uses.
constexpr std::int32_t screen_extent(std::uint32_t size)
{
    return size < static_cast<std::uint32_t>(SCREEN_EXTENT_MAX) ? static_cast<std::int32_t>(size)
                                                                : SCREEN_EXTENT_MAX;
}

// Averaged raw readings at the four corner markers, in this order; the
// kernel hand-off writes them out in the same order.
struct touch_cal {
    std::int32_t tl_x;
    std::int32_t tl_y;
    std::int32_t tr_x;
    std::int32_t tr_y;
    std::int32_t bl_x;
    std::int32_t bl_y;
    std::int32_t br_x;
    std::int32_t br_y;
};

struct screen_point {
    std::int32_t x;
    std::int32_t y;
};

// Inverts the bilinear interpolation between the four corners and returns
// the pixel on a screen of width by height, clamped to the screen (to its
// screen_extent on a huge one).
screen_point map_to_screen(const touch_cal *cal, std::int32_t raw_x, std::int32_t raw_y,
                           std::uint32_t width, std::uint32_t height);
