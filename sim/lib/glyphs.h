// A tiny bitmap font (5x7 pixels a character) for the legends the stand-in
// draws into its pictures: digits, lowercase letters and some punctuation.
// Capitals are drawn as lowercase; any other character as a blank.
#pragma once

#include <string>

#include "screen.h"

namespace sim {

constexpr int GLYPH_WIDTH = 5;
constexpr int GLYPH_HEIGHT = 7;
constexpr int GLYPH_ADVANCE = 6;  // the width plus a column of space

// Draws `text` with its top-left corner at (x, y), each font pixel as a
// `scale` x `scale` square; pixels outside the image are left out. Returns
// the width drawn, in image pixels.
int draw_text(image *img, int x, int y, int scale, const std::string &text, rgb colour);

// Whether the font has a glyph for c (other than the blank).
bool has_glyph(char c);

}  // namespace sim
