// Screenshots must show what the program painted, at every depth: a
// decoding fault here would pass or fail pixel checks wrongly.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "glyphs.h"
#include "scenario.h"
#include "screen.h"

namespace {

struct depth_case {
    unsigned bpp;
    // Little-endian pixel bytes for red, green, blue, white and a mid grey,
    // and the grey's expected decoding.
    std::vector<std::uint8_t> red, green, blue, white, grey;
    sim::rgb grey_rgb;
};

// A 4x3 screen panned to (2, 1) inside a 7x5 virtual one, with 3 spare
// bytes at the end of each line.
sim::fb_geometry geometry(unsigned bpp)
{
    sim::fb_geometry fb{};
    fb.xres = 4;
    fb.yres = 3;
    fb.xres_virtual = 7;
    fb.yres_virtual = 5;
    fb.xoffset = 2;
    fb.yoffset = 1;
    fb.bits_per_pixel = bpp;
    fb.line_length = 7 * bpp / 8 + 3;
    fb.smem_len = fb.line_length * 5;
    return fb;
}

void put(const sim::fb_geometry &fb, std::vector<std::uint8_t> *mem, unsigned x, unsigned y,
         const std::vector<std::uint8_t> &bytes)
{
    const std::size_t at = std::size_t{y + fb.yoffset} * fb.line_length +
                           std::size_t{x + fb.xoffset} * (fb.bits_per_pixel / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        (*mem)[at + i] = bytes[i];
    }
}

class Depths : public ::testing::TestWithParam<depth_case> {};

TEST_P(Depths, VisiblePixelsDecodeToTheirColours)
{
    const depth_case &c = GetParam();
    const sim::fb_geometry fb = geometry(c.bpp);
    std::vector<std::uint8_t> mem(fb.smem_len, 0);
    put(fb, &mem, 0, 0, c.red);
    put(fb, &mem, 3, 0, c.green);
    put(fb, &mem, 0, 2, c.blue);
    put(fb, &mem, 3, 2, c.white);
    put(fb, &mem, 1, 1, c.grey);
    // White just outside the visible area (left of it, and on the line
    // above it) must not show.
    mem[1 * fb.line_length + 1 * (c.bpp / 8)] = 0xFF;
    mem[0 * fb.line_length + 2 * (c.bpp / 8)] = 0xFF;

    const std::vector<std::uint8_t> rgb = sim::render_visible(fb, mem.data(), mem.size());
    ASSERT_EQ(rgb.size(), 4U * 3U * 3U);
    const auto at = [&rgb](unsigned x, unsigned y) {
        const std::size_t i = (std::size_t{y} * 4 + x) * 3;
        return std::vector<int>{rgb[i], rgb[i + 1], rgb[i + 2]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(at(3, 0), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(at(0, 2), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(at(3, 2), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(at(1, 1), (std::vector<int>{c.grey_rgb.r, c.grey_rgb.g, c.grey_rgb.b}));
    int lit = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        lit += (rgb[i] | rgb[i + 1] | rgb[i + 2]) != 0 ? 1 : 0;
    }
    EXPECT_EQ(lit, 5);

    // The PNG holds exactly the decoded screen.
    char name[] = "/tmp/touchcal-sim-shot-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(sim::write_png(name, sim::image{4, 3, rgb}, &error)) << error;
    sim::image back{};
    ASSERT_TRUE(sim::read_png(name, &back, &error)) << error;
    unlink(name);
    EXPECT_EQ(back.width, 4U);
    EXPECT_EQ(back.height, 3U);
    EXPECT_EQ(back.rgb, rgb);
}

INSTANTIATE_TEST_SUITE_P(Screen, Depths,
                         ::testing::Values(
                             // RGB565: 0x8410 has the top bit of each channel set.
                             depth_case{16,
                                        {0x00, 0xF8},
                                        {0xE0, 0x07},
                                        {0x1F, 0x00},
                                        {0xFF, 0xFF},
                                        {0x10, 0x84},
                                        {132, 130, 132}},
                             depth_case{24,
                                        {0x00, 0x00, 0xFF},
                                        {0x00, 0xFF, 0x00},
                                        {0xFF, 0x00, 0x00},
                                        {0xFF, 0xFF, 0xFF},
                                        {0x40, 0x80, 0xC0},
                                        {0xC0, 0x80, 0x40}},
                             depth_case{32,
                                        {0x00, 0x00, 0xFF, 0x00},
                                        {0x00, 0xFF, 0x00, 0x00},
                                        {0xFF, 0x00, 0x00, 0x00},
                                        {0xFF, 0xFF, 0xFF, 0xFF},
                                        {0x40, 0x80, 0xC0, 0x00},
                                        {0xC0, 0x80, 0x40}}),
                         [](const ::testing::TestParamInfo<depth_case> &param) {
                             return "Bpp" + std::to_string(param.param.bpp);
                         });

TEST(Screen, PixelsPastTheMemoryAndOddDepthsReadBlack)
{
    sim::fb_geometry fb = geometry(32);
    std::vector<std::uint8_t> mem(fb.smem_len, 0xFF);
    // The last visible row lies past a memory cut short.
    const std::size_t short_len = std::size_t{fb.yoffset + 2} * fb.line_length;
    const sim::rgb cut = sim::visible_pixel(fb, mem.data(), short_len, 0, 2);
    EXPECT_EQ(cut.r + cut.g + cut.b, 0);
    const sim::rgb kept = sim::visible_pixel(fb, mem.data(), short_len, 0, 1);
    EXPECT_EQ(kept.r + kept.g + kept.b, 3 * 255);
    // The whole-screen rendering cuts at the same place, mid-row too: one
    // byte short of the last pixel of row 1 leaves that pixel black.
    const auto lit_in = [&fb](const std::vector<std::uint8_t> &rgb, unsigned row) {
        int lit = 0;
        for (unsigned x = 0; x < fb.xres; ++x) {
            lit += rgb[(std::size_t{row} * fb.xres + x) * 3] != 0 ? 1 : 0;
        }
        return lit;
    };
    const std::vector<std::uint8_t> cut_screen = sim::render_visible(fb, mem.data(), short_len);
    EXPECT_EQ(lit_in(cut_screen, 0), 4);
    EXPECT_EQ(lit_in(cut_screen, 1), 4);
    EXPECT_EQ(lit_in(cut_screen, 2), 0);
    const std::size_t mid_row =
        std::size_t{fb.yoffset + 1} * fb.line_length + std::size_t{(2 + 3) * 4 + 3};
    const std::vector<std::uint8_t> mid = sim::render_visible(fb, mem.data(), mid_row);
    EXPECT_EQ(lit_in(mid, 1), 3);
    EXPECT_EQ(lit_in(mid, 2), 0);
    fb.bits_per_pixel = 1;
    const sim::rgb odd = sim::visible_pixel(fb, mem.data(), mem.size(), 0, 0);
    EXPECT_EQ(odd.r + odd.g + odd.b, 0);
}

}  // namespace

namespace {

// A huge screen with a small memory is shot as far as its memory reaches,
// and what is shot there is what the program painted; an ordinary screen
// is shot whole, memory or not.
TEST(Screenshot, AHugeScreenIsShotAsFarAsItsMemoryReaches)
{
    sim::fb_geometry wide{};
    wide.xres = 2147483648U;
    wide.yres = 2;
    wide.bits_per_pixel = 32;
    wide.line_length = 4;
    wide.smem_len = 4096;
    const sim::fb_geometry wide_shot = sim::shot_geometry(wide, wide.smem_len);
    EXPECT_EQ(wide_shot.xres, 1024U);  // pixel 1024 of row 0 starts at byte 4096
    EXPECT_EQ(wide_shot.yres, 2U);

    sim::fb_geometry tall{};
    tall.xres = 1;
    tall.yres = 4294967295U;
    tall.yoffset = 3;
    tall.bits_per_pixel = 16;
    tall.line_length = 2;
    tall.smem_len = 4096;
    std::vector<std::uint8_t> mem(tall.smem_len, 0);
    mem[4094] = mem[4095] = 0xFF;  // the last pixel in memory: row 2044
    const sim::fb_geometry tall_shot = sim::shot_geometry(tall, mem.size());
    EXPECT_EQ(tall_shot.xres, 1U);
    EXPECT_EQ(tall_shot.yres, 2045U);  // rows 0..2044 start inside the memory
    const std::vector<std::uint8_t> rgb = sim::render_visible(tall_shot, mem.data(), mem.size());
    ASSERT_EQ(rgb.size(), 2045U * 3U);
    EXPECT_NE(rgb[std::size_t{2044} * 3], 0);

    // Nothing of it in memory: nothing to shoot.
    tall.yoffset = 2048;
    EXPECT_EQ(sim::shot_geometry(tall, mem.size()).yres, 0U);

    sim::fb_geometry ordinary = wide;
    ordinary.xres = 4096;
    ordinary.yres = 4096;
    const sim::fb_geometry ordinary_shot = sim::shot_geometry(ordinary, 16);
    EXPECT_EQ(ordinary_shot.xres, 4096U);
    EXPECT_EQ(ordinary_shot.yres, 4096U);
}

// The legends' font: every character it has is legible, that is drawn and
// unlike every other; capitals read as lowercase; the rest is blank; the
// image's edges clip.
TEST(Glyphs, EachCharacterDrawsItsOwnShape)
{
    const std::string chars = "0123456789abcdefghijklmnopqrstuvwxyz.,:()-+=%/";
    const auto shape = [](const std::string &text, int x, int scale) {
        sim::image img{40, 20, std::vector<std::uint8_t>(40 * 20 * 3, 0)};
        const int width = sim::draw_text(&img, x, 1, scale, text, {255, 255, 255});
        EXPECT_EQ(width, static_cast<int>(text.size()) * sim::GLYPH_ADVANCE * scale);
        return img.rgb;
    };
    std::set<std::vector<std::uint8_t>> seen;
    const std::vector<std::uint8_t> blank(40 * 20 * 3, 0);
    for (const char c : chars) {
        EXPECT_TRUE(sim::has_glyph(c)) << c;
        const std::vector<std::uint8_t> drawn = shape(std::string(1, c), 1, 1);
        EXPECT_NE(drawn, blank) << c;
        EXPECT_TRUE(seen.insert(drawn).second) << "'" << c << "' looks like another character";
    }
    EXPECT_EQ(shape("TL", 1, 2), shape("tl", 1, 2));
    EXPECT_FALSE(sim::has_glyph('#'));
    EXPECT_EQ(shape("#~", 1, 1), blank);
    // Half off the left edge: only the right half remains.
    const std::vector<std::uint8_t> clipped = shape("m", -3, 1);
    EXPECT_NE(clipped, blank);
    EXPECT_NE(clipped, shape("m", 1, 1));
}

}  // namespace
