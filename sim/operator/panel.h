// The simulated touch panel: where a finger pressing a screen point shows
// up in the controller's raw 12-bit coordinates.
//
// The model, for a point (x, y) on a W x H screen:
//   1. u = x / (W - 1) - 1/2 and v = y / (H - 1) - 1/2 (the screen centred);
//   2. keystone: u' = u (1 + keystone_x v), v' = v (1 + keystone_y u), so
//      the sensed width grows from top to bottom (a trapezoid);
//   3. rotation by rotation_deg about the centre, in pixel units (the
//      sensor mounted slightly askew; clockwise on the screen);
//   4. the controller's axes: a = u', b = v', exchanged when swap_axes,
//      then a and b negated when mirror_x and mirror_y;
//   5. raw x = x_offset + x_scale (a + 1/2), raw y = y_offset + y_scale (b + 1/2):
//      raw x runs from x_offset to x_offset + x_scale across the screen;
//   6. Gaussian noise of `noise` raw units on each axis of each report
//      (repeatable from `seed`), rounded and clamped to 0..4095.
// Steps 1 to 5 are bilinear in (x, y): four corner readings describe such
// a panel exactly, up to the noise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings.h"

namespace sim {

struct panel_profile {
    double x_offset = 180.0;
    double x_scale = 3700.0;
    double y_offset = 260.0;
    double y_scale = 3550.0;
    bool swap_axes = false;
    bool mirror_x = false;
    bool mirror_y = false;
    double rotation_deg = 1.5;
    double keystone_x = 0.06;
    double keystone_y = -0.03;
    double noise = 5.0;
    long seed = 1;
};

// Applies settings (keys as the fields above) on top of `out`.
bool apply_panel_settings(const std::vector<setting> &settings, panel_profile *out,
                          std::string *error);

struct raw_point {
    double x;
    double y;
};

// Steps 1 to 5: the raw point without noise, rounding or clamping.
raw_point panel_exact(const panel_profile &p, double x, double y, unsigned width, unsigned height);

// A repeatable source of Gaussian noise.
struct noise_source {
    std::uint64_t state;
    bool has_spare;
    double spare;
};

noise_source make_noise_source(long seed);
double next_gaussian(noise_source *n);  // mean 0, standard deviation 1

// One report of a finger at (x, y): the whole model, noise and clamp included.
void panel_press(const panel_profile &p, noise_source *n, double x, double y, unsigned width,
                 unsigned height, int *raw_x, int *raw_y);

// A one-line description for logs and reports.
std::string panel_text(const panel_profile &p);

}  // namespace sim
