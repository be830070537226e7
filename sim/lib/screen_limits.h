// What screens the stand-in can serve: depths it models and the memory it
// must hold for them.
#pragma once

#include <string>

#include "scenario.h"

namespace sim {

// Framebuffer memory the stand-in holds for the program at most.
constexpr unsigned long long MAX_FB_BYTES = 512ULL << 20;
// Visible pixels the simulated operator looks at, at most: it scans the
// whole screen at every status line.
constexpr unsigned long long MAX_PICTURE_PIXELS = 1ULL << 26;

// A screen line as written (fields left at 0 are filled in later): false
// with `why` for an empty screen, a depth the stand-in does not model, or
// more memory than it holds. Huge sizes with a small smem_len are fine:
// only smem_len bytes are ever allocated.
bool check_screen(const fb_geometry &given, bool explicit_smem, std::string *why);

// Whether the operator can take in the whole visible area.
bool screen_picturable(const fb_geometry &fb);

}  // namespace sim
