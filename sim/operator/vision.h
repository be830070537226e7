// What the operator sees on the screen: the visible framebuffer area, and
// the two shapes it looks for, a cross and a long guide line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scenario.h"

namespace sim {

struct screen_view {
    const fb_geometry *fb;
    const std::uint8_t *mem;
    std::size_t len;
};

struct lit_profile {
    long lit;       // lit (not black) pixels in all
    long best_row;  // the row with the most lit pixels, -1 if none
    long best_row_count;
    long best_column;
    long best_column_count;
};

lit_profile look_at(const screen_view &screen);

// A cross: the crossing of its horizontal and vertical bars, the row and
// column holding the most lit pixels, where both bars are longer than a
// dot. False when nothing of the kind is on the screen.
bool find_cross(const screen_view &screen, int *x, int *y);

struct guide_line {
    bool horizontal;
    int position;  // the row of a horizontal line, the column of a vertical one
    int from;      // first and last lit pixel along it
    int to;
};

// A line crossing most of the screen, horizontal or vertical.
bool find_guide(const screen_view &screen, guide_line *out);

}  // namespace sim
