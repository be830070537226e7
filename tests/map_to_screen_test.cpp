// The raw-to-screen mapping: worked examples and properties.
#include "calibration/touch_cal.h"

#include <random>

#include <gtest/gtest.h>

namespace {

struct map_case {
    const char *why;
    touch_cal cal;
    std::int32_t raw_x, raw_y;
    std::uint32_t width, height;
    std::int32_t want_x, want_y;
};

constexpr touch_cal SQUARE{100, 100, 3900, 100, 100, 3900, 3900, 3900};

const map_case CASES[] = {
    // An axis-aligned panel on 800x480.
    {"on the TL marker", SQUARE, 100, 100, 800, 480, 24, 24},
    {"on the TR marker", SQUARE, 3900, 100, 800, 480, 775, 24},
    {"on the BR marker", SQUARE, 3900, 3900, 800, 480, 775, 455},
    {"centre", SQUARE, 2000, 2000, 800, 480, 400, 240},
    {"extrapolated past TL: X=4.24, Y=12.66", SQUARE, 0, 0, 800, 480, 4, 13},
    {"X clamped to the screen, Y=477.1", SQUARE, 4095, 4095, 800, 480, 799, 477},
    // On a 60x60 screen half a span beyond the markers is still on screen:
    // 24 - 0.5 * 11 = 18.5 and 24 + 1.5 * 11 = 40.5, halves rounding up.
    {"far outside: fractions stop at -0.5", SQUARE, -100000, -100000, 60, 60, 19, 19},
    {"far outside: fractions stop at 1.5", SQUARE, 100000, 100000, 60, 60, 41, 41},

    // Skewed corners: the quadratic path.
    {"k2<0, t1 in range",
     {200, 200, 3800, 300, 300, 3700, 3900, 3900},
     2000,
     2000,
     800,
     480,
     389,
     237},
    {"k2>0 mirror, t2 taken",
     {3800, 200, 200, 300, 3700, 3700, 100, 3900},
     2000,
     2000,
     800,
     480,
     389,
     237},
    {"both roots out of range, t1 nearer",
     {1000, 1000, 3100, 100, 1000, 3100, 3400, 3800},
     200,
     3800,
     800,
     480,
     0,
     479},
    {"negative discriminant replaced by 0",
     {200, 1000, 3500, 300, 1000, 3000, 3800, 3900},
     200,
     4000,
     800,
     480,
     0,
     479},
    {"fused operations decide a half pixel",
     {2047, 0, 4095, 2, 1, 0, 4094, 2},
     4095,
     1,
     240,
     240,
     120,
     0},
    // A root exactly on the end of the preferred range is in it: t1 = -0.5
    // is taken here; an exclusive test would take t2 = 0.47, giving (0, 228).
    {"root on the end of the range is in range",
     {999, 1451, 3742, 2930, 2045, 2717, 384, 2764},
     476,
     818,
     800,
     480,
     24,
     0},
    // Each moves a pixel if its step is a separate multiply and add.
    {"fused denominator of s",
     {2121, 3535, 3535, 2121, 3535, 707, 2121, 0},
     2828,
     0,
     800,
     480,
     400,
     479},
    {"fused fraction to screen coordinate",
     {1104, 0, 1104, 920, 0, 552, 736, 552},
     368,
     1104,
     1024,
     600,
     136,
     422},

    // Degenerate corner sets.
    {"parallel sides: linear case",
     {1000, 1000, 3000, 1000, 1000, 1600, 3000, 4600},
     2000,
     1200,
     800,
     480,
     400,
     65},
    {"parallel sides, k1=0 too: t=0, s=-0.2",
     {1000, 1000, 3000, 1000, 1000, 1600, 3000, 4600},
     600,
     3000,
     800,
     480,
     0,
     24},
    {"swapped axes: s from the y components",
     {1000, 1000, 1000, 3000, 3000, 1000, 3000, 3000},
     1500,
     1200,
     800,
     480,
     99,
     132},
    {"swapped axes, far corner",
     {1000, 1000, 1000, 3000, 3000, 1000, 3000, 3000},
     3000,
     3000,
     800,
     480,
     775,
     455},
    {"all corners equal",
     {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000},
     123,
     3456,
     800,
     480,
     24,
     24},

    // Screens of 2^31 pixels or more: exact while the result is a 32-bit
    // coordinate (W - 25 = 2^31 - 25 on the TR marker), held at INT32_MAX
    // beyond it.
    {"2^31 wide: TR marker", SQUARE, 3900, 100, 2147483648U, 2, 2147483623, 1},
    {"2^31 wide: right clamp", SQUARE, 100000, 100, 2147483648U, 2, 2147483647, 1},
    {"2^32-1 wide: TR marker", SQUARE, 3900, 100, 4294967295U, 480, 2147483647, 24},
    {"2^32-1 tall: just above the centre", SQUARE, 2000, 1990, 1, 4294967295U, 0, 2136181102},
    {"2^32-1 square: far outside", SQUARE, 100000, 100000, 4294967295U, 4294967295U, 2147483647,
     2147483647},
};

TEST(MapToScreen, WorkedExamples)
{
    for (const map_case &c : CASES) {
        const screen_point got = map_to_screen(&c.cal, c.raw_x, c.raw_y, c.width, c.height);
        EXPECT_EQ(got.x, c.want_x) << c.why;
        EXPECT_EQ(got.y, c.want_y) << c.why;
    }
}

TEST(MapToScreen, NearerRootTieKeepsTheFirstRoot)
{
    // E = (4, 0), F = (0, 4), G = (4, 4) and P = (7, 15) give k2 = 16,
    // k1 = -16, k0 = -60: roots t1 = 2.5 and t2 = -1.5, each exactly 1.0
    // outside the range. t1 is kept: s = 7 / (4 + 4 * 2.5) = 0.5 and t
    // clamps to 1.5. Taking t2 would give s = -3.5 and the point (0, 0).
    const touch_cal cal{0, 0, 4, 0, 0, 4, 8, 8};
    const screen_point got = map_to_screen(&cal, 7, 15, 800, 480);
    EXPECT_EQ(got.x, 400);  // 24 + 0.5 * 751 = 399.5, rounded half up
    EXPECT_EQ(got.y, 479);
}

// Corner sets of the shapes that take the special paths, and random ones.
touch_cal random_corners(std::mt19937 *rng)
{
    std::uniform_int_distribution<std::int32_t> raw(0, 4095);
    std::uniform_int_distribution<int> shape(0, 5);
    auto r = [&] { return raw(*rng); };
    touch_cal cal{r(), r(), r(), r(), r(), r(), r(), r()};
    switch (shape(*rng)) {
    case 0: {
        // Collinear: all four on one line through TL.
        const std::int32_t dx = r() / 8 - 256, dy = r() / 8 - 256;
        cal = {cal.tl_x,          cal.tl_y,          cal.tl_x + dx,     cal.tl_y + dy,
               cal.tl_x + 2 * dx, cal.tl_y + 2 * dy, cal.tl_x + 3 * dx, cal.tl_y + 3 * dy};
        break;
    }
    case 1:
        // Equal: the operator touched one spot four times.
        cal = {cal.tl_x, cal.tl_y, cal.tl_x, cal.tl_y, cal.tl_x, cal.tl_y, cal.tl_x, cal.tl_y};
        break;
    case 2:
        // Parallel sides: BR - TR is BL - TL, doubled (k2 = 0).
        cal.br_x = cal.tr_x + 2 * (cal.bl_x - cal.tl_x);
        cal.br_y = cal.tr_y + 2 * (cal.bl_y - cal.tl_y);
        break;
    case 3:
        // Swapped axes: raw y grows to the right, raw x downward.
        cal.tr_x = cal.tl_x;
        cal.bl_y = cal.tl_y;
        cal.br_x = cal.bl_x;
        cal.br_y = cal.tr_y;
        break;
    case 4:
        // Near-rectangular, as a real panel gives.
        cal.tr_y = cal.tl_y;
        cal.bl_x = cal.tl_x;
        cal.br_x = cal.tr_x;
        cal.br_y = cal.bl_y;
        break;
    default:
        break;
    }
    return cal;
}

std::uint32_t random_size(std::mt19937 *rng)
{
    static constexpr std::uint32_t EDGES[] = {1,  2,           25,          49,
                                              50, 2147483647U, 2147483648U, 4294967295U};
    std::uniform_int_distribution<int> kind(0, 9);
    switch (kind(*rng)) {
    case 0:
        return EDGES[std::uniform_int_distribution<std::size_t>(0, std::size(EDGES) - 1)(*rng)];
    case 1:
        return std::uniform_int_distribution<std::uint32_t>(1, 4294967295U)(*rng);
    default:
        return std::uniform_int_distribution<std::uint32_t>(1, 2000)(*rng);
    }
}

std::int32_t random_raw(std::mt19937 *rng)
{
    if (std::uniform_int_distribution<int>(0, 9)(*rng) == 0) {
        return std::uniform_int_distribution<std::int32_t>(INT32_MIN, INT32_MAX)(*rng);
    }
    return std::uniform_int_distribution<std::int32_t>(0, 4095)(*rng);
}

TEST(MapToScreen, AlwaysOnScreenAndRepeatable)
{
    std::mt19937 rng(20261214);
    for (int i = 0; i < 100000; ++i) {
        const touch_cal cal = random_corners(&rng);
        const std::uint32_t w = random_size(&rng);
        const std::uint32_t h = random_size(&rng);
        const std::int32_t rx = random_raw(&rng);
        const std::int32_t ry = random_raw(&rng);
        const screen_point a = map_to_screen(&cal, rx, ry, w, h);
        const auto where = [&] {
            return ::testing::Message()
                   << "corners " << cal.tl_x << " " << cal.tl_y << " " << cal.tr_x << " "
                   << cal.tr_y << " " << cal.bl_x << " " << cal.bl_y << " " << cal.br_x << " "
                   << cal.br_y << ", raw (" << rx << ", " << ry << "), screen " << w << "x" << h;
        };
        // On the screen, and within the part of it the coordinates reach.
        ASSERT_GE(a.x, 0) << where();
        ASSERT_LT(std::int64_t{a.x}, std::int64_t{w}) << where();
        ASSERT_GE(a.y, 0) << where();
        ASSERT_LT(std::int64_t{a.y}, std::int64_t{h}) << where();
        const touch_cal copy = cal;
        const screen_point b = map_to_screen(&copy, rx, ry, w, h);
        ASSERT_EQ(a.x, b.x) << where();
        ASSERT_EQ(a.y, b.y) << where();
    }
}

}  // namespace
