// The calibration record and the mapping from raw touch positions to pixels.
#pragma once

#include <cstdint>

// Screen position of the corner markers, in pixels from each edge they are near.
constexpr int MARKER_INSET = 24;

// Screen coordinates are signed 32-bit integers, but xres and yres may reach
// 2^32 - 1. Positions are worked out in 64 bits; one past INT32_MAX, only
// possible on a screen of 2^31 pixels or more, is held at INT32_MAX.
constexpr std::int32_t screen_coordinate(std::int64_t position)
{
    return position > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(position);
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
// the pixel on a screen of width by height, clamped to the screen (and to
// INT32_MAX on a huge one).
screen_point map_to_screen(const touch_cal *cal, std::int32_t raw_x, std::int32_t raw_y,
                           std::uint32_t width, std::uint32_t height);
