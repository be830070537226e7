// Raw touch position to screen pixel through the four corner readings.
//
// The raw point is modelled as TL + s*E + t*F + s*t*G with E = TR - TL,
// F = BL - TL and G = BR - TR - BL + TL; s and t are the horizontal and
// vertical fractions between the markers. Eliminating s gives a quadratic
// in t; s then follows from one component.
#include "calibration/touch_cal.h"

#include <cmath>

namespace {

constexpr double EPSILON = 1e-9;
constexpr double FRACTION_MIN = -0.5;
constexpr double FRACTION_MAX = 1.5;
// Screen distance from the marker at fraction 0 to the one at fraction 1,
// less the size: the markers sit MARKER_INSET in from one edge and
// MARKER_INSET + 1 from the other.
constexpr std::int32_t SPAN_MARGIN = (2 * MARKER_INSET) + 1;

struct vec {
    double x;
    double y;
};

// Differences are formed in 64 bits: the same values as in 32 for the
// controller's 12-bit readings, and no overflow for any others.
vec difference(std::int32_t ax, std::int32_t ay, std::int32_t bx, std::int32_t by)
{
    return {static_cast<double>(std::int64_t{ax} - bx), static_cast<double>(std::int64_t{ay} - by)};
}

double cross(vec a, vec b)
{
    return (a.x * b.y) - (a.y * b.x);
}

double distance_outside_range(double t)
{
    if (t < FRACTION_MIN) {
        return FRACTION_MIN - t;
    }
    return t - FRACTION_MAX;
}

bool in_range(double t)
{
    return t >= FRACTION_MIN && t <= FRACTION_MAX;
}

double solve_t(double k2, double k1, double k0)
{
    if (std::fabs(k2) < EPSILON) {
        return std::fabs(k1) < EPSILON ? 0.0 : -k0 / k1;
    }
    const double p = (4.0 * k2) * k0;
    double discriminant = std::fma(k1, k1, -p);
    if (discriminant < 0.0) {
        discriminant = 0.0;
    }
    const double r = std::sqrt(discriminant);
    const double t1 = (r - k1) / (k2 + k2);
    const double t2 = (-k1 - r) / (k2 + k2);
    if (in_range(t1)) {
        return t1;
    }
    if (in_range(t2)) {
        return t2;
    }
    // Neither root in range: the nearer one, t1 on a tie.
    return distance_outside_range(t2) < distance_outside_range(t1) ? t2 : t1;
}

// s from one component: (P - F*t) / (E + G*t).
bool solve_s_component(double e, double f, double g, double p, double t, double *s)
{
    const double denominator = std::fma(g, t, e);
    if (std::fabs(denominator) < EPSILON) {
        return false;
    }
    *s = std::fma(-f, t, p) / denominator;
    return true;
}

double clamp_fraction(double v)
{
    if (v < FRACTION_MIN) {
        return FRACTION_MIN;
    }
    if (v > FRACTION_MAX) {
        return FRACTION_MAX;
    }
    return v;
}

std::int32_t to_pixel(double fraction, std::uint32_t screen_size)
{
    // In 64 bits, so that no size overflows; every value is exact in a double.
    const std::int64_t size = screen_size;
    double v = std::fma(fraction, static_cast<double>(size - SPAN_MARGIN),
                        static_cast<double>(MARKER_INSET));
    if (v < 0.0) {
        v = 0.0;
    }
    if (v > static_cast<double>(size - 1)) {
        v = static_cast<double>(size - 1);
    }
    // Add a half and truncate, exactly: lround would differ for values a
    // hair below a half, where the sum itself rounds up.
    return screen_coordinate(
        static_cast<std::int64_t>(v + 0.5));  // NOLINT(bugprone-incorrect-roundings)
}

}  // namespace

screen_point map_to_screen(const touch_cal *cal, std::int32_t raw_x, std::int32_t raw_y,
                           std::uint32_t width, std::uint32_t height)
{
    const vec e = difference(cal->tr_x, cal->tr_y, cal->tl_x, cal->tl_y);
    const vec f = difference(cal->bl_x, cal->bl_y, cal->tl_x, cal->tl_y);
    const vec g = {
        static_cast<double>(std::int64_t{cal->br_x} - cal->tr_x - cal->bl_x + cal->tl_x),
        static_cast<double>(std::int64_t{cal->br_y} - cal->tr_y - cal->bl_y + cal->tl_y)};
    const vec p = difference(raw_x, raw_y, cal->tl_x, cal->tl_y);

    const double k2 = cross(g, f);
    const double k1 = cross(e, f) + cross(p, g);
    const double k0 = cross(p, e);
    const double t = solve_t(k2, k1, k0);

    // The x components decide s; when they cannot (the controller's axes
    // are swapped against the screen's, so E and G have no x part), the y
    // components still can.
    // s stays 0 when neither component decides it.
    double s = 0.0;
    static_cast<void>(solve_s_component(e.x, f.x, g.x, p.x, t, &s) ||
                      solve_s_component(e.y, f.y, g.y, p.y, t, &s));
    return {to_pixel(clamp_fraction(s), width), to_pixel(clamp_fraction(t), height)};
}
