/*
 * Turns a screen point into a raw controller reading through the panel model, applies panel
 * settings by table lookup, and draws repeatable Gaussian noise for each report. panel_press
 * chains panel_exact, two next_gaussian draws and to_raw. The noise_source state carries over from
 * call to call, so one seed gives the same reports only when the same presses come in the same
 * order.
 */
#include "panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report.h"
#include "scenario.h"

namespace sim {

namespace {

constexpr double PI = 3.14159265358979323846;
// Bounds the offsets and scales a setting may give; the raw output is clamped separately, to
// 0..RAW_MAX.
constexpr double RAW_LIMIT = 1e6;

// One row per numeric key: the panel_profile member it writes, through a pointer to member, and
// the inclusive range that setting_number accepts.
struct number_key {
    const char *key;
    double panel_profile::*field;
    double min;
    double max;
};

struct flag_key {
    const char *key;
    bool panel_profile::*field;
};

constexpr number_key NUMBER_KEYS[] = {
    {"x_offset", &panel_profile::x_offset, -RAW_LIMIT, RAW_LIMIT},
    {"x_scale", &panel_profile::x_scale, -RAW_LIMIT, RAW_LIMIT},
    {"y_offset", &panel_profile::y_offset, -RAW_LIMIT, RAW_LIMIT},
    {"y_scale", &panel_profile::y_scale, -RAW_LIMIT, RAW_LIMIT},
    {"rotation_deg", &panel_profile::rotation_deg, -45.0, 45.0},
    {"keystone_x", &panel_profile::keystone_x, -1.0, 1.0},
    {"keystone_y", &panel_profile::keystone_y, -1.0, 1.0},
    {"noise", &panel_profile::noise, 0.0, 1000.0},
};

constexpr flag_key FLAG_KEYS[] = {
    {"swap_axes", &panel_profile::swap_axes},
    {"mirror_x", &panel_profile::mirror_x},
    {"mirror_y", &panel_profile::mirror_y},
};

// Looks the key up in the number table, then the flag table, then "seed"; the first match decides.
// An unknown key fails with the setting's origin in the message.
bool apply_one(const setting &s, panel_profile *out, std::string *error)
{
    for (const number_key &k : NUMBER_KEYS) {
        if (s.key == k.key) {
            return setting_number(s, k.min, k.max, &(out->*k.field), error);
        }
    }
    for (const flag_key &k : FLAG_KEYS) {
        if (s.key == k.key) {
            return setting_flag(s, &(out->*k.field), error);
        }
    }
    if (s.key == "seed") {
        return setting_integer(s, 0, 2147483647L, &out->seed, error);
    }
    *error = s.where + ": unknown panel setting '" + s.key + "'";
    return false;
}

std::uint64_t splitmix64(std::uint64_t *state)
{
    // Only this step changes the state, by a fixed increment per call; the rest mixes bits of the
    // new value.
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

// Uniform in (0, 1], never 0, so the logarithm below stays finite.
double next_uniform(noise_source *n)
{
    // The top 53 bits fill a double's mantissa exactly, and adding one moves the range from [0, 1)
    // to (0, 1]: a zero draw gives 2^-53 and the largest draw gives exactly 1.
    return static_cast<double>((splitmix64(&n->state) >> 11U) + 1U) * 0x1.0p-53;
}

int to_raw(double v)
{
    // Rounds half up (2.5 gives 3, -0.5 gives 0) and clamps in double before the cast, so a
    // far-off value never reaches the int conversion.
    const double r = std::floor(v + 0.5);
    if (r < 0.0) {
        return 0;
    }
    if (r > static_cast<double>(RAW_MAX)) {
        return RAW_MAX;
    }
    return static_cast<int>(r);
}

}  // namespace

bool apply_panel_settings(const std::vector<setting> &settings, panel_profile *out,
                          std::string *error)
{
    // all_of stops at the first failing setting: its message stays in error, the settings before
    // it stay applied and the ones after it are not applied.
    return std::ranges::all_of(settings,
                               [&](const setting &s) { return apply_one(s, out, error); });
}

raw_point panel_exact(const panel_profile &p, double x, double y, unsigned width, unsigned height)
{
    // A screen one pixel wide or high would divide by zero, so the divisor falls back to 1.
    const double w = width > 1 ? static_cast<double>(width - 1) : 1.0;
    const double h = height > 1 ? static_cast<double>(height - 1) : 1.0;
    // Example: the screen centre gives u = v = 0, which keystone and rotation leave at 0, so with
    // the defaults and no flags raw x = 180 + 3700 * 0.5 = 2030.
    const double u = (x / w) - 0.5;
    const double v = (y / h) - 0.5;
    const double ku = u * (1.0 + (p.keystone_x * v));
    const double kv = v * (1.0 + (p.keystone_y * u));
    const double angle = p.rotation_deg * PI / 180.0;
    // Rotating in pixels turns a non-square screen rigidly; dividing by w and h afterwards returns
    // to centred units.
    const double px = ku * w;
    const double py = kv * h;
    const double ru = ((px * std::cos(angle)) - (py * std::sin(angle))) / w;
    const double rv = ((px * std::sin(angle)) + (py * std::cos(angle))) / h;
    double a = p.swap_axes ? rv : ru;
    double b = p.swap_axes ? ru : rv;
    if (p.mirror_x) {
        a = -a;
    }
    if (p.mirror_y) {
        b = -b;
    }
    return {p.x_offset + (p.x_scale * (a + 0.5)), p.y_offset + (p.y_scale * (b + 0.5))};
}

noise_source make_noise_source(long seed)
{
    // Seed 0 still gives state 1, and since the multiplier is odd, different seeds give different
    // states; the source starts with no spare.
    return {static_cast<std::uint64_t>(seed) * 0x2545F4914F6CDD1DULL + 1U, false, 0.0};
}

// Box-Muller: two uniforms give two independent Gaussians.
double next_gaussian(noise_source *n)
{
    // Every second call returns the sine half of the last pair without drawing uniforms.
    if (n->has_spare) {
        n->has_spare = false;
        return n->spare;
    }
    const double radius = std::sqrt(-2.0 * std::log(next_uniform(n)));
    const double angle = 2.0 * PI * next_uniform(n);
    n->spare = radius * std::sin(angle);
    n->has_spare = true;
    return radius * std::cos(angle);
}

void panel_press(const panel_profile &p, noise_source *n, double x, double y, unsigned width,
                 unsigned height, int *raw_x, int *raw_y)
{
    const raw_point r = panel_exact(p, x, y, width, height);
    // With noise 0, no Gaussian is drawn and the source does not advance; noise is added before
    // rounding, so a point near an edge can clamp.
    const double nx = p.noise > 0.0 ? p.noise * next_gaussian(n) : 0.0;
    const double ny = p.noise > 0.0 ? p.noise * next_gaussian(n) : 0.0;
    *raw_x = to_raw(r.x + nx);
    *raw_y = to_raw(r.y + ny);
}

std::string panel_text(const panel_profile &p)
{
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "raw x %g+%g, raw y %g+%g%s%s%s, rotation %g deg, keystone %g/%g, noise %g "
                  "(seed %ld)",
                  p.x_offset, p.x_scale, p.y_offset, p.y_scale, p.swap_axes ? ", axes swapped" : "",
                  p.mirror_x ? ", x mirrored" : "", p.mirror_y ? ", y mirrored" : "",
                  p.rotation_deg, p.keystone_x, p.keystone_y, p.noise, p.seed);
    return buf;
}

}  // namespace sim
