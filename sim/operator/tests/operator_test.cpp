// The simulated panel, the operator's eyes and plans, and the accuracy
// report's arithmetic: faults here would make the system tests pass or
// fail for the wrong reason.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "accuracy.h"
#include "display/fb_canvas.h"
#include "operator.h"
#include "panel.h"
#include "run_record.h"
#include "scenario.h"
#include "screen.h"
#include "settings.h"
#include "vision.h"

namespace {

using sim::panel_exact;
using sim::panel_profile;

// A noiseless, unrotated, unkeystoned panel with round figures. The orientation cases below show
// how these settings map the screen: pixel x = 0 reads 100 and x = W-1 reads 100 + 3800 = 3900. In
// the same way y runs from 200 to 3800, so every expected corner value can be worked out by hand.
panel_profile clean_panel()
{
    panel_profile p;
    p.x_offset = 100.0;
    p.x_scale = 3800.0;
    p.y_offset = 200.0;
    p.y_scale = 3600.0;
    p.rotation_deg = 0.0;
    p.keystone_x = 0.0;
    p.keystone_y = 0.0;
    p.noise = 0.0;
    return p;
}

// W-1 = 800 and H-1 = 480, so a pixel's share of the screen is x/800 or y/480. The test
// expectations below come out as short decimals.
constexpr unsigned W = 801;  // odd sizes put the centre on a whole pixel
constexpr unsigned H = 481;

// ---------------------------------------------------------------------------
// The panel.

struct orientation_case {
    const char *name;
    // Applied to clean_panel() before the corners are read; quarter_turn is simply swap plus
    // mirror_x.
    bool swap, mirror_x, mirror_y;
    // raw at the screen's top-left, top-right and bottom-left corners
    double tl_x, tl_y, tr_x, tr_y, bl_x, bl_y;
};

class PanelOrientation : public ::testing::TestWithParam<orientation_case> {};

// Only three corners are read: the fourth follows from these on a map without keystone. With no
// noise the readings are exact, which allows the tight 1e-9 tolerance.
TEST_P(PanelOrientation, CornersLandWhereTheAxesSay)
{
    const orientation_case &c = GetParam();
    panel_profile p = clean_panel();
    p.swap_axes = c.swap;
    p.mirror_x = c.mirror_x;
    p.mirror_y = c.mirror_y;
    const sim::raw_point tl = panel_exact(p, 0, 0, W, H);
    const sim::raw_point tr = panel_exact(p, W - 1, 0, W, H);
    const sim::raw_point bl = panel_exact(p, 0, H - 1, W, H);
    EXPECT_NEAR(tl.x, c.tl_x, 1e-9);
    EXPECT_NEAR(tl.y, c.tl_y, 1e-9);
    EXPECT_NEAR(tr.x, c.tr_x, 1e-9);
    EXPECT_NEAR(tr.y, c.tr_y, 1e-9);
    EXPECT_NEAR(bl.x, c.bl_x, 1e-9);
    EXPECT_NEAR(bl.y, c.bl_y, 1e-9);
}

// Mirroring exchanges the two ends of one raw axis, e.g. 100 and 3900 for x. With swap, moving
// right along the top row changes raw y (200 to 3800), and moving down changes raw x (100 to
// 3900).
INSTANTIATE_TEST_SUITE_P(
    Axes, PanelOrientation,
    ::testing::Values(
        orientation_case{"plain", false, false, false, 100, 200, 3900, 200, 100, 3800},
        orientation_case{"mirror_x", false, true, false, 3900, 200, 100, 200, 3900, 3800},
        orientation_case{"mirror_y", false, false, true, 100, 3800, 3900, 3800, 100, 200},
        // raw x follows the screen's vertical, raw y the horizontal
        orientation_case{"swapped", true, false, false, 100, 200, 100, 3800, 3900, 200},
        orientation_case{"quarter_turn", true, true, false, 3900, 200, 3900, 3800, 100, 200}),
    [](const ::testing::TestParamInfo<orientation_case> &p) { return std::string(p.param.name); });

TEST(Panel, RotationTurnsAScreenRowClockwise)
{
    panel_profile p = clean_panel();
    // 4000 raw over 1000 pixels gives 4 raw per pixel on both axes. A slope in raw units is then
    // the same as the slope on the screen, so it can be compared with tan 10 directly.
    p.x_scale = p.y_scale = 4000.0;  // equal raw units per pixel on a square screen
    p.rotation_deg = 10.0;
    const sim::raw_point left = panel_exact(p, 0, 500, 1001, 1001);
    const sim::raw_point right = panel_exact(p, 1000, 500, 1001, 1001);
    // A row turned clockwise (y downwards) descends to the right by tan 10.
    EXPECT_NEAR((right.y - left.y) / (right.x - left.x), std::tan(10.0 * M_PI / 180.0), 1e-9);
    // The ratio alone cannot tell the direction of the turn, so the sign is checked too: with y
    // pointing down, the right end must read a larger y.
    EXPECT_GT(right.y, left.y);
}

// Keystone_x 0.2 scales the sensed width by 1 - 0.1 at the top and 1 + 0.1 at the bottom. That
// gives 3420 and 4180 raw against the plain 3800.
TEST(Panel, KeystoneWidensTheSensedSpanFromTopToBottom)
{
    panel_profile p = clean_panel();
    p.keystone_x = 0.2;
    const double top = panel_exact(p, W - 1, 0, W, H).x - panel_exact(p, 0, 0, W, H).x;
    const double bottom = panel_exact(p, W - 1, H - 1, W, H).x - panel_exact(p, 0, H - 1, W, H).x;
    EXPECT_NEAR(top, 3800.0 * 0.9, 1e-9);
    EXPECT_NEAR(bottom, 3800.0 * 1.1, 1e-9);
}

// The four corner readings describe the panel exactly: every distortion
// of the model is bilinear, so the midpoint of any axis-aligned rectangle
// reads the mean of its corners.
TEST(Panel, EveryDistortionTogetherStaysBilinear)
{
    // Swap and mirror_y are added to the default profile, so every distortion acts at once.
    panel_profile p;  // the default: rotated, keystoned
    p.swap_axes = true;
    p.mirror_y = true;
    // The corner-marker rectangle, the whole screen, and a small 30x10 patch, so the property is
    // checked at both large and small scale.
    const double rects[][4] = {{24, 24, 776, 456}, {0, 0, 800, 480}, {100, 300, 130, 310}};
    for (const auto &r : rects) {
        const sim::raw_point a = panel_exact(p, r[0], r[1], W, H);
        const sim::raw_point b = panel_exact(p, r[2], r[1], W, H);
        const sim::raw_point c = panel_exact(p, r[0], r[3], W, H);
        const sim::raw_point d = panel_exact(p, r[2], r[3], W, H);
        // The rectangle's centre; the 1e-6 tolerance allows for the rounding of the trigonometry
        // behind the rotation.
        const sim::raw_point m = panel_exact(p, (r[0] + r[2]) / 2, (r[1] + r[3]) / 2, W, H);
        EXPECT_NEAR(m.x, (a.x + b.x + c.x + d.x) / 4, 1e-6);
        EXPECT_NEAR(m.y, (a.y + b.y + c.y + d.y) / 4, 1e-6);
    }
}

// x_offset -300 with scale 4700 makes x = 0 read -300 and x = 800 read 4400, both outside 0..4095.
// The reports must clamp these to 0 and 4095, while y stays inside its 200..3800 span.
TEST(Panel, ReportsAreRoundedAndClampedToTwelveBits)
{
    panel_profile p = clean_panel();
    p.x_offset = -300.0;
    p.x_scale = 4700.0;
    sim::noise_source n = sim::make_noise_source(1);
    int x = 0, y = 0;
    sim::panel_press(p, &n, 0, 0, W, H, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 200);
    sim::panel_press(p, &n, W - 1, H - 1, W, H, &x, &y);
    EXPECT_EQ(x, 4095);
    EXPECT_EQ(y, 3800);
    sim::panel_press(p, &n, 400.5, 0, W, H, &x, &y);  // 2052.94 rounds up
    EXPECT_EQ(x, 2053);
}

// Three sources are drawn side by side at the screen's centre. Two share seed 42 and must agree
// press for press; the third, with seed 43, must differ most of the time.
TEST(Panel, NoiseHasTheProfilesSpreadAndRepeatsFromItsSeed)
{
    panel_profile p = clean_panel();
    p.noise = 20.0;
    p.seed = 42;
    sim::noise_source a = sim::make_noise_source(p.seed);
    sim::noise_source b = sim::make_noise_source(p.seed);
    sim::noise_source other = sim::make_noise_source(43);
    // Deviations are measured from the exact noiseless reading, x = 100 + 3800 * 400/800 = 2000.
    const sim::raw_point centre = panel_exact(p, 400, 240, W, H);
    double sum = 0.0, squares = 0.0;
    int differ = 0;
    constexpr int N = 20000;
    for (int i = 0; i < N; ++i) {
        int ax = 0, ay = 0, bx = 0, by = 0, ox = 0, oy = 0;
        sim::panel_press(p, &a, 400, 240, W, H, &ax, &ay);
        sim::panel_press(p, &b, 400, 240, W, H, &bx, &by);
        sim::panel_press(p, &other, 400, 240, W, H, &ox, &oy);
        ASSERT_EQ(ax, bx);
        ASSERT_EQ(ay, by);
        differ += ox != ax ? 1 : 0;
        const double d = ax - centre.x;
        sum += d;
        squares += d * d;
    }
    const double mean = sum / N;
    // Population spread taken from the running sums, as E[d^2] - mean^2.
    const double sd = std::sqrt(squares / N - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.5);  // 5 standard errors of the mean
    EXPECT_NEAR(sd, 20.0, 0.6);   // rounding adds 1/12 raw^2 of variance
    // Two independent readings with sigma 20 rarely round to the same unit. A seed that failed to
    // change the stream would fail this check.
    EXPECT_GT(differ, N / 2);
}

// ---------------------------------------------------------------------------
// Profiles and scenario lines.

TEST(Profiles, FileSettingsThenInlineOnesApply)
{
    const std::string path = ::testing::TempDir() + "/test.panel";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A file holding a full-line comment, a trailing comment, a yes flag and a negative scale.
    // Each of these must be read without error.
    std::fputs("# a comment\nnoise 7   # trailing comment\nswap_axes yes\nx_scale -3000\n", f);
    std::fclose(f);
    std::vector<sim::setting> settings;
    std::string error;
    // The words come after the file's lines, and noise=2 replaces the file's noise 7. The test
    // therefore shows that a later setting overrides an earlier one for the same key.
    ASSERT_TRUE(
        sim::load_profile_settings(path, {"noise=2", "seed=9"}, "t.scn:3", &settings, &error))
        << error;
    panel_profile p;
    ASSERT_TRUE(sim::apply_panel_settings(settings, &p, &error)) << error;
    EXPECT_EQ(p.noise, 2.0);
    EXPECT_TRUE(p.swap_axes);
    EXPECT_EQ(p.x_scale, -3000.0);
    EXPECT_EQ(p.seed, 9);
    EXPECT_EQ(p.y_scale, panel_profile{}.y_scale);  // untouched keys keep their defaults
}

// A profile reached through a link, as the demo reaches the user's panel, is
// named in messages by the file the link leads to; one reached directly, by
// its own name.
TEST(Profiles, AMistakeIsReportedAgainstTheFileTheLinkLeadsTo)
{
    // The folder is removed first so that a link left by an earlier run cannot make create_symlink
    // throw.
    const std::string folder = std::string(SIM_TEST_OUT) + "/profile-link";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/edited");
    // The real file's name holds a blank and sits in a subfolder, so the link target must be
    // followed rather than taken as a plain word.
    const std::string real = folder + "/edited/my panel.panel";
    FILE *f = std::fopen(real.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("noise 3\nx_ofset 300\n", f);
    std::fclose(f);
    // A relative target, resolved against the link's own folder.
    std::filesystem::create_symlink("edited/my panel.panel", folder + "/demo.panel");
    // Through the link, the message names the canonical full path of the real file. Read directly,
    // it names only the bare file name.
    for (const auto &[path, named] :
         {std::pair<std::string, std::string>{folder + "/demo.panel",
                                              std::filesystem::canonical(real).string()},
          std::pair<std::string, std::string>{real, "my panel.panel"}}) {
        std::vector<sim::setting> settings;
        std::string error;
        ASSERT_TRUE(sim::load_profile_settings(path, {}, "t.scn:3", &settings, &error)) << error;
        panel_profile p;
        EXPECT_FALSE(sim::apply_panel_settings(settings, &p, &error));
        EXPECT_EQ(error, named + ":2: unknown panel setting 'x_ofset'");
    }
    std::filesystem::remove_all(folder);
}

struct bad_setting {
    bool panel;  // a panel profile, else an operator profile
    const char *text;
    const char *message;  // part of the error
};

class BadSettings : public ::testing::TestWithParam<bad_setting> {};

// Parsing and applying both run, as a fault may surface at either step. The profile kind picks
// which apply function checks the keys, since a key valid for one kind is unknown to the other.
TEST_P(BadSettings, AreRefusedWithTheirPlace)
{
    const bad_setting &c = GetParam();
    std::vector<sim::setting> settings;
    std::string error;
    // "x.panel" is the origin that every expected message starts with.
    bool ok = sim::parse_settings_text(c.text, "x.panel", &settings, &error);
    if (ok && c.panel) {
        panel_profile p;
        ok = sim::apply_panel_settings(settings, &p, &error);
    } else if (ok) {
        sim::operator_profile o;
        ok = sim::apply_operator_settings(settings, &o, &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, BadSettings,
    ::testing::Values(bad_setting{true, "\nnoise\n", "x.panel:2: expected 'KEY VALUE'"},
                      bad_setting{true, "noise 1 2\n", "x.panel:1: expected"},
                      bad_setting{true, "noise -1\n", "x.panel:1: noise wants a number from 0"},
                      bad_setting{true, "noise 3x\n", "noise wants"},
                      bad_setting{true, "mirror_x maybe\n", "mirror_x wants yes or no"},
                      bad_setting{true, "rotation_deg 90\n", "rotation_deg wants"},
                      bad_setting{true, "hold_polls 30\n", "unknown panel setting 'hold_polls'"},
                      bad_setting{false, "noise 3\n", "unknown operator setting 'noise'"},
                      bad_setting{false, "hold_polls 2.5\n", "hold_polls wants a whole number"},
                      bad_setting{false, "grid_rows 1\n", "grid_rows wants a whole number from 2"}),
    // Named by profile and setting, numbered apart: panel_noise_0, operator_grid_rows_9.
    [](const ::testing::TestParamInfo<bad_setting> &p) {
        // The text up to its first blank, keeping only letters, digits and underscores, so
        // "\nnoise\n" gives "panel_noise". The index is appended because four cases share the key
        // noise, and gtest wants distinct names.
        std::string name = p.param.panel ? "panel_" : "operator_";
        for (const char *c = p.param.text; *c != '\0' && *c != ' '; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '_') {
                name += *c;
            }
        }
        return name + "_" + std::to_string(p.index);
    });

TEST(Profiles, ScenarioLinesNameFilesBesideTheScenario)
{
    sim::scenario sc;
    std::string error;
    // A relative profile path is taken from the scenario's folder: "people/a.op" beside
    // "/some/dir/run.scn" becomes "/some/dir/people/a.op". An absolute path stays as written, and
    // words after the path are kept as settings.
    ASSERT_TRUE(sim::parse_scenario("screen 320x240\noperator people/a.op hold_polls=30\n"
                                    "panel /abs/p.panel noise=0\n",
                                    "/some/dir/run.scn", &sc, &error))
        << error;
    EXPECT_TRUE(sc.operator_profile.given);
    EXPECT_EQ(sc.operator_profile.path, "/some/dir/people/a.op");
    EXPECT_EQ(sc.operator_profile.settings, std::vector<std::string>{"hold_polls=30"});
    EXPECT_EQ(sc.panel_profile.path, "/abs/p.panel");
    // Parsing again into the same scenario must start afresh: the panel given earlier is gone. A
    // bare "operator" line is given but has an empty path.
    ASSERT_TRUE(sim::parse_scenario("operator\n", "run.scn", &sc, &error)) << error;
    EXPECT_TRUE(sc.operator_profile.path.empty());
    EXPECT_FALSE(sc.panel_profile.given);
}

TEST(Profiles, AnOperatorReplacesScriptedAnswersAndAPanelNeedsOne)
{
    sim::scenario sc;
    std::string error;
    // Scripted touch lines and an operator both answering reads would conflict. The error is
    // reported against the operator line, run.scn:1, not the touch line.
    EXPECT_FALSE(sim::parse_scenario("operator\ntouch 1 2\n", "run.scn", &sc, &error));
    EXPECT_NE(error.find("run.scn:1: with an operator the scenario has no answer lines"),
              std::string::npos)
        << error;
    EXPECT_FALSE(sim::parse_scenario("panel noise=1\n", "run.scn", &sc, &error));
    EXPECT_NE(error.find("a panel needs an operator line"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The operator's eyes, on screens the program's own drawing code paints.

struct test_screen {
    sim::fb_geometry fb;
    std::vector<std::uint8_t> mem;
    fb_canvas canvas;
};

// The virtual area is widened by the offsets and the visible area begins at (xoffset, yoffset)
// inside it. Example: 320 wide at 32 bpp with xoffset 8 gives lines of 328 * 4 = 1312 bytes. The
// geometry the eyes read and the canvas the drawing code writes describe the same bytes.
void make_screen(test_screen *s, unsigned w, unsigned h, unsigned bpp, unsigned xoffset,
                 unsigned yoffset)
{
    s->fb = sim::fb_geometry{};
    s->fb.xres = w;
    s->fb.yres = h;
    s->fb.xres_virtual = w + xoffset;
    s->fb.yres_virtual = h + yoffset;
    s->fb.xoffset = xoffset;
    s->fb.yoffset = yoffset;
    s->fb.bits_per_pixel = bpp;
    s->fb.line_length = (w + xoffset) * bpp / 8;
    s->fb.smem_len = s->fb.line_length * (h + yoffset);
    // The canvas pointer is set only after assign, because assign may reallocate the buffer.
    s->mem.assign(s->fb.smem_len, 0);
    s->canvas = fb_canvas{};
    s->canvas.mem = s->mem.data();
    s->canvas.var.xres = w;
    s->canvas.var.yres = h;
    s->canvas.var.xoffset = xoffset;
    s->canvas.var.yoffset = yoffset;
    s->canvas.var.bits_per_pixel = bpp;
    s->canvas.fix.line_length = s->fb.line_length;
    s->canvas.fix.smem_len = s->fb.smem_len;
}

sim::screen_view view(const test_screen &s)
{
    return {&s.fb, s.mem.data(), s.mem.size()};
}

class Eyes : public ::testing::TestWithParam<unsigned> {};

// yoffset 240 puts the visible frame a whole screen into memory, so the eyes must honour the
// offsets. The spots are the three corner-marker places on 320x240 (24 and 320-25, 240-25), the
// centre, and one close to the bottom-left edge.
TEST_P(Eyes, FindTheCrossWhereverItIsDrawn)
{
    test_screen s;
    make_screen(&s, 320, 240, GetParam(), 8, 240);
    const int spots[][2] = {{24, 24}, {295, 24}, {24, 215}, {160, 120}, {3, 236}};
    for (const auto &spot : spots) {
        // Cleared each time, so exactly one cross is on the screen.
        canvas_clear(&s.canvas);
        draw_cross(&s.canvas, spot[0], spot[1]);
        int x = -1, y = -1;
        ASSERT_TRUE(sim::find_cross(view(s), &x, &y));
        EXPECT_EQ(x, spot[0]);
        EXPECT_EQ(y, spot[1]);
    }
}

// A single dot is lit pixels with no arms, so it must not pass for a cross.
TEST_P(Eyes, SeeNoCrossOnABlankScreenOrInADot)
{
    test_screen s;
    make_screen(&s, 320, 240, GetParam(), 0, 0);
    int x = 0, y = 0;
    EXPECT_FALSE(sim::find_cross(view(s), &x, &y));
    draw_dot(&s.canvas, 100, 100);
    EXPECT_FALSE(sim::find_cross(view(s), &x, &y));
}

TEST_P(Eyes, FindGuideLinesAndTheirExtent)
{
    test_screen s;
    // yoffset 16 shifts the frame in memory, so the line's position has to be read relative to the
    // visible area.
    make_screen(&s, 320, 240, GetParam(), 0, 16);
    sim::guide_line g{};
    draw_hline(&s.canvas, 120);
    draw_dot(&s.canvas, 40, 10);  // stray trace points do not matter
    ASSERT_TRUE(sim::find_guide(view(s), &g));
    EXPECT_TRUE(g.horizontal);
    EXPECT_EQ(g.position, 120);
    EXPECT_EQ(g.from, 0);
    EXPECT_EQ(g.to, 319);
    canvas_clear(&s.canvas);
    draw_vline(&s.canvas, 160);
    ASSERT_TRUE(sim::find_guide(view(s), &g));
    EXPECT_FALSE(g.horizontal);
    EXPECT_EQ(g.position, 160);
    EXPECT_EQ(g.to, 239);
    canvas_clear(&s.canvas);
    // A cross's arms are short lines, and they must not be mistaken for a guide spanning the
    // screen.
    draw_cross(&s.canvas, 160, 120);  // a cross is no guide
    EXPECT_FALSE(sim::find_guide(view(s), &g));
}

// The operator sees a pixel as lit exactly when a screenshot shows it in
// some colour: bytes outside the colour channels (the fourth byte of a
// 32-bit pixel) do not count.
TEST_P(Eyes, SeeLitWhatTheScreenshotShowsInColour)
{
    test_screen s;
    make_screen(&s, 64, 48, GetParam(), 3, 2);
    for (std::size_t i = 0; i < s.mem.size(); ++i) {
        const unsigned v = static_cast<unsigned>(i * 2654435761U) >> 24U;
        s.mem[i] = static_cast<std::uint8_t>(v < 200 ? 0 : v);  // mostly black
    }
    long shown = 0;
    for (unsigned y = 0; y < 48; ++y) {
        for (unsigned x = 0; x < 64; ++x) {
            const sim::rgb p = sim::visible_pixel(s.fb, s.mem.data(), s.mem.size(), x, y);
            shown += p.r != 0 || p.g != 0 || p.b != 0 ? 1 : 0;
        }
    }
    // The bounds make sure the screen is a real mix. A count of zero or of every pixel would let a
    // wrong rule agree by chance.
    EXPECT_GT(shown, 100);
    EXPECT_LT(shown, 64 * 48);
    EXPECT_EQ(sim::look_at(view(s)).lit, shown);
}

// Each test runs once per depth, named 16, 24 and 32.
INSTANTIATE_TEST_SUITE_P(Depths, Eyes, ::testing::Values(16U, 24U, 32U),
                         ::testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// The operator's plans.

TEST(Plans, GridTakesInCornersAndCentreInsetFromTheEdges)
{
    // Ends inset by the percentage from 0 and from size-1, evenly spaced and rounded. For 800 at
    // 6%, the ends are 48 and 751, and steps of 175.75 give 223.75, 399.5 and 575.25, which round
    // to 224, 400 and 575. For 480 the ends are 28.8 and 450.2.
    EXPECT_EQ(sim::grid_positions(5, 6, 800), (std::vector<int>{48, 224, 400, 575, 751}));
    EXPECT_EQ(sim::grid_positions(5, 6, 480), (std::vector<int>{29, 134, 240, 345, 450}));
    EXPECT_EQ(sim::grid_positions(3, 0, 101), (std::vector<int>{0, 50, 100}));
}

struct operator_fixture {
    test_screen screen;
    sim::operator_run run;
    sim::operator_profile profile;
};

// Short poll counts keep the expected act sequences brief: 2 idle, 5 held, 10 of patience. The
// noiseless panel makes each touch predictable.
void start(operator_fixture *f)
{
    make_screen(&f->screen, 320, 240, 32, 0, 0);
    f->profile.idle_polls = 2;
    f->profile.hold_polls = 5;
    f->profile.patience_polls = 10;
    sim::operator_start(&f->run, f->profile, clean_panel(), 320, 240);
}

TEST(Plans, AMarkerPromptMeansPressingTheCrossSeenOnTheScreen)
{
    operator_fixture f;
    start(&f);
    draw_cross(&f.screen.canvas, 100, 60);
    // The prompt names the marker UL; the position comes from looking at the screen, not from the
    // prompt.
    sim::operator_hears(&f.run, "touch the UL marker and hold still...\n", view(f.screen));
    ASSERT_EQ(f.run.notes.size(), 1U);
    EXPECT_EQ(f.run.notes[0], "operator sees cross \"UL\" at 100,60");
    // The touches must carry the exact reading of the seen cross, rounded to whole units, since
    // the panel has no noise.
    const sim::raw_point aim = panel_exact(clean_panel(), 100, 60, 320, 240);
    std::vector<sim::operator_act> acts;
    for (int i = 0; i < 8; ++i) {
        const sim::operator_answer a = sim::operator_next(&f.run);
        acts.push_back(a.act);
        if (a.act == sim::operator_act::touch) {
            EXPECT_EQ(a.raw_x, std::lround(aim.x));
            EXPECT_EQ(a.raw_y, std::lround(aim.y));
            EXPECT_EQ(a.note, "marker UL at 100,60");
        }
    }
    using act = sim::operator_act;
    // idle_polls 2 gives two lifts, hold_polls 5 gives five touches, then the finger lifts again.
    EXPECT_EQ(acts, (std::vector<act>{act::lift, act::lift, act::touch, act::touch, act::touch,
                                      act::touch, act::touch, act::lift}));
}

TEST(Plans, NewsDuringAPressLiftsTheFinger)
{
    operator_fixture f;
    start(&f);
    draw_cross(&f.screen.canvas, 100, 60);
    sim::operator_hears(&f.run, "touch the A marker\n", view(f.screen));
    // Two idle lifts and one touch, so the finger is down when the news arrives.
    for (int i = 0; i < 3; ++i) {
        sim::operator_next(&f.run);
    }
    sim::operator_hears(&f.run, "something happened\n", view(f.screen));
    EXPECT_EQ(sim::operator_next(&f.run).act, sim::operator_act::lift);
}

TEST(Plans, SwipesFollowTheLineInTheDirectionNamed)
{
    operator_fixture f;
    start(&f);
    draw_vline(&f.screen.canvas, 200);
    sim::operator_hears(&f.run, "swipe bottom to top along the line\n", view(f.screen));
    std::vector<sim::planned_step> touches;
    // Only touched steps count; the plan also holds lifts around the swipe.
    for (const sim::planned_step &s : f.run.plan) {
        if (s.touched) {
            touches.push_back(s);
        }
    }
    // swipe_polls steps between the two ends give swipe_polls + 1 points.
    ASSERT_EQ(touches.size(), static_cast<std::size_t>(f.profile.swipe_polls + 1));
    // 3% of the line's 239 pixels in from each end, upwards.
    EXPECT_NEAR(touches.front().y, 239 - 7.17, 1e-9);
    EXPECT_NEAR(touches.back().y, 7.17, 1e-9);
    for (const sim::planned_step &s : touches) {
        EXPECT_EQ(s.x, 200.0);
    }
}

TEST(Plans, WithNothingToSeeTheOperatorGivesUpAfterItsPatience)
{
    operator_fixture f;
    start(&f);
    // The screen is blank, so the cross never appears.
    sim::operator_hears(&f.run, "touch the TL marker and hold still...\n", view(f.screen));
    for (long i = 0; i < f.profile.patience_polls; ++i) {
        // One lift for each poll of patience; the give-up comes on the next read.
        ASSERT_EQ(sim::operator_next(&f.run).act, sim::operator_act::lift);
    }
    const sim::operator_answer a = sim::operator_next(&f.run);
    EXPECT_EQ(a.act, sim::operator_act::give_up);
    EXPECT_EQ(a.note, "no cross on the screen for \"TL\"");
}

TEST(Plans, DrawingTapsTheGridThenDrawsThenEnds)
{
    operator_fixture f;
    start(&f);
    // A blank screen suits here: the drawing stage needs no cross.
    sim::operator_hears(&f.run, "calibration done -- touch anywhere to draw\n", view(f.screen));
    int grid = 0, strokes = 0;
    for (;;) {
        const sim::operator_answer a = sim::operator_next(&f.run);
        if (a.act == sim::operator_act::done) {
            break;
        }
        ASSERT_NE(a.act, sim::operator_act::give_up);
        // Acts are told apart by the first word of their notes.
        grid += a.note.rfind("grid ", 0) == 0 ? 1 : 0;
        strokes += a.note.rfind("stroke ", 0) == 0 ? 1 : 0;
    }
    // Each of the 25 grid taps lasts tap_polls reads, and each of the two strokes lasts
    // stroke_polls + 1 reads.
    EXPECT_EQ(grid, 25 * f.profile.tap_polls);
    EXPECT_EQ(strokes, 2 * (f.profile.stroke_polls + 1));
}

// ---------------------------------------------------------------------------
// Reading a run back and the report's arithmetic.

const char *const EVENTS =
    "0.000000 operator start, panel: test panel\n"
    "0.000000 operator sees cross \"TL\" at 24,24\n"
    "0.000000 read fd 3 43 -> 43 lift (operator: idle)\n"
    "0.020000 read fd 3 43 -> 43 touch 100 110 (operator: marker TL at 24,24)\n"
    "0.040000 read fd 3 43 -> 43 touch 102 110 (operator: marker TL at 24,24)\n"
    "0.060000 read fd 3 43 -> 43 lift (operator: waiting)\n"
    "0.060000 status 2 \"  TL: raw=(101,110)\\n\"\n"
    "1.000000 read fd 3 43 -> 43 touch 500 600 (operator: grid 1 at 48,29)\n"
    "1.000000 status 3 \"raw=(500,600) -> screen=(50,30)\\n\" screen-0003.png\n"
    "1.020000 read fd 3 43 -> 43 touch 501 600 (operator: grid 1 at 48,29)\n"
    "1.040000 read fd 3 43 -> 43 touch 900 600 (operator: grid 2 at 100,29)\n"
    "1.040000 status 4 \"raw=(900,600) -> screen=(97,33)\\n\"\n"
    "1.060000 read fd 3 43 -> scenario ran out (operator done)\n"
    "1.060000 end scenario ran out\n";

// In EVENTS, seven reads are answered with a lift or touch; the last one ran out. The TL marker's
// two touches, 100 and 102, give the captured mean 101. Of the three grid touches, 500,600 and
// 900,600 have trace lines after them and 501,600 has none.
TEST(RunRecord, PairsEachReportWithTheTraceLineThatFollowsIt)
{
    sim::run_record run;
    std::string error;
    ASSERT_TRUE(sim::parse_run_events(EVENTS, &run, &error)) << error;
    EXPECT_EQ(run.served, 7);
    EXPECT_EQ(run.end, "scenario ran out");
    EXPECT_EQ(run.panel, "test panel");
    ASSERT_EQ(run.markers.size(), 1U);
    EXPECT_EQ(run.markers[0].touched_reads, 2);
    EXPECT_TRUE(run.markers[0].captured);
    EXPECT_EQ(run.markers[0].raw_x, 101);
    const std::vector<sim::aimed_report> grid = sim::reports_of(run, sim::aim_kind::grid);
    ASSERT_EQ(grid.size(), 3U);
    EXPECT_TRUE(grid[0].printed);
    EXPECT_EQ(grid[0].screen_x, 50);
    EXPECT_FALSE(grid[1].printed);  // the program printed nothing for it
    EXPECT_EQ(grid[2].screen_y, 33);
    // The label is the grid number from the operator's note, and the aim is the position from that
    // note.
    EXPECT_EQ(grid[2].label, "2");
    EXPECT_EQ(grid[2].aim_x, 100.0);

    sim::accuracy_result acc;
    ASSERT_TRUE(sim::compute_accuracy(run, &acc, &error)) << error;
    // Only printed taps are measured. Their errors are hypot(2,1) for (50,30) against (48,29), and
    // 5 for the second tap, which is at index 1.
    EXPECT_EQ(acc.tap_count, 2U);
    EXPECT_EQ(acc.unprinted, 1U);
    EXPECT_NEAR(acc.stats.max, 5.0, 1e-9);  // (97,33) against (100,29)
    EXPECT_EQ(acc.stats.worst, 1U);
    EXPECT_FALSE(acc.have_affine);  // one marker fixes no plane
}

TEST(RunRecord, ATraceLineForAnotherReportIsAnError)
{
    std::string events = EVENTS;
    // 13 is the length of "raw=(900,600)". The trace line then names 901, while the report just
    // before it sent 900.
    events.replace(events.find("raw=(900,600)"), 13, "raw=(901,600)");
    sim::run_record run;
    std::string error;
    EXPECT_FALSE(sim::parse_run_events(events, &run, &error));
    EXPECT_NE(error.find("does not answer the report sent (900,600)"), std::string::npos) << error;
}

TEST(Accuracy, NinetyFifthPercentileIsTheNearestRank)
{
    std::vector<double> e;
    // Values 20 down to 1: the 95th percentile by nearest rank is the ceil(0.95 * 20) = 19th
    // smallest, 19. The maximum, 20, is first, hence worst 0.
    for (int i = 20; i >= 1; --i) {
        e.push_back(i);
    }
    sim::error_stats s = sim::compute_stats(e);
    EXPECT_EQ(s.p95, 19.0);
    EXPECT_EQ(s.max, 20.0);
    EXPECT_EQ(s.worst, 0U);
    EXPECT_DOUBLE_EQ(s.mean, 10.5);
    s = sim::compute_stats({3.0});
    EXPECT_EQ(s.p95, 3.0);
    e.clear();
    for (int i = 1; i <= 100; ++i) {
        e.push_back(i);
    }
    // For 1..100, rank ceil(95) picks exactly 95.
    EXPECT_EQ(sim::compute_stats(e).p95, 95.0);
}

TEST(Accuracy, AffineFitRecoversAnAffineMapAndIsLeastSquares)
{
    // screen = M raw + c, with raw axes swapped and one mirrored.
    const auto screen_of = [](double rx, double ry, double *x, double *y) {
        *x = -0.05 * rx + 0.2 * ry + 3.0;
        *y = 0.12 * rx + 0.01 * ry - 7.0;
    };
    std::vector<sim::fit_point> pts;
    // Four readings near the corners and one in the middle, as the markers give them.
    const double raws[][2] = {{300, 200}, {3800, 250}, {350, 3700}, {3900, 3800}, {2000, 2100}};
    for (const auto &r : raws) {
        sim::fit_point p{r[0], r[1], 0, 0};
        screen_of(r[0], r[1], &p.screen_x, &p.screen_y);
        pts.push_back(p);
    }
    sim::affine_map m{};
    ASSERT_TRUE(sim::fit_affine(pts, &m));
    double x = 0, y = 0, ex = 0, ey = 0;
    sim::apply_affine(m, 1234, 567, &x, &y);
    screen_of(1234, 567, &ex, &ey);
    // A map built from exact points must reproduce the map at a point not among them.
    EXPECT_NEAR(x, ex, 1e-9);
    EXPECT_NEAR(y, ey, 1e-9);
    // A centre point off the plane by 10 pixels pulls the fit there by
    // about a fifth of that (its leverage among five points), not all of it.
    pts[4].screen_x += 10.0;
    ASSERT_TRUE(sim::fit_affine(pts, &m));
    sim::apply_affine(m, 2000, 2100, &x, &y);
    screen_of(2000, 2100, &ex, &ey);
    EXPECT_GT(x - ex, 0.5);
    EXPECT_LT(x - ex, 10.0);
    // Three points on one line leave the plane undetermined, so the fit refuses.
    const std::vector<sim::fit_point> line = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}};
    EXPECT_FALSE(sim::fit_affine(line, &m));
}

// The verdict's limits at their edges: a share of the screen's shorter
// side, the limit itself still good; a captured marker reading at either end
// of the controller's range is poor whatever the errors.
TEST(Verdict, JudgesTheErrorsOnTheShorterSideAndTheReadingsAtTheRangesEnds)
{
    struct marker {
        bool captured;
        int raw_x, raw_y;
    };
    struct judge_case {
        const char *what;
        unsigned width, height;
        double mean, max;
        marker tr;  // one marker's reading; the others well inside the range
        bool judged, poor;
        const char *cut_off;
    };
    const marker inside{true, 3700, 300};
    // The limits are 2% and 5% of the shorter side: 480 px gives 9.60 and 24.00, 70 px gives 1.40
    // and 3.50. Readings of 0 or 4095 on a captured marker count as cut off; 4094 and 1 do not.
    // Without a screen size nothing is judged, yet a cut-off still makes the verdict poor.
    const judge_case cases[] = {
        {"both at their limits", 800, 480, 9.60, 24.00, inside, true, false, ""},
        {"the mean over", 800, 480, 9.61, 10.0, inside, true, true, ""},
        {"the worst over", 800, 480, 1.0, 24.01, inside, true, true, ""},
        {"a tall screen: its width", 480, 800, 9.61, 10.0, inside, true, true, ""},
        {"a tall screen within", 480, 800, 9.59, 23.9, inside, true, false, ""},
        {"the smallest screen", 70, 70, 1.41, 1.41, inside, true, true, ""},
        {"x at the top", 800, 480, 0.0, 0.0, {true, 4095, 300}, true, true, "TR x 4095"},
        {"x at zero", 800, 480, 0.0, 0.0, {true, 0, 300}, true, true, "TR x 0"},
        {"y at the top", 800, 480, 0.0, 0.0, {true, 3700, 4095}, true, true, "TR y 4095"},
        {"y at zero", 800, 480, 0.0, 0.0, {true, 3700, 0}, true, true, "TR y 0"},
        {"both", 800, 480, 0.0, 0.0, {true, 4095, 0}, true, true, "TR x 4095, TR y 0"},
        {"one inside the ends", 800, 480, 0.0, 0.0, {true, 4094, 1}, true, false, ""},
        {"not captured", 800, 480, 0.0, 0.0, {false, 4095, 0}, true, false, ""},
        {"no screen size", 0, 0, 500.0, 900.0, inside, false, false, ""},
        {"no screen size, cut off", 0, 0, 0.0, 0.0, {true, 4095, 300}, false, true, "TR x 4095"},
    };
    // Each case changes only TR's reading and the error figures, so any change in the verdict
    // comes from those.
    for (const judge_case &c : cases) {
        sim::run_record run{};
        run.markers = {{"TL", 24, 24, true, 300, 300, 45},
                       {"TR", 775, 24, c.tr.captured, c.tr.raw_x, c.tr.raw_y, 45},
                       {"BL", 24, 455, true, 300, 3700, 45}};
        run.screen_width = c.width;
        run.screen_height = c.height;
        sim::error_stats stats{75, c.mean, c.mean, c.max, 0};
        const sim::calibration_verdict v = sim::judge_calibration(run, stats);
        std::string cut_off;
        for (const std::string &r : v.cut_off) {
            cut_off += (cut_off.empty() ? "" : ", ") + r;
        }
        EXPECT_EQ(v.judged, c.judged) << c.what;
        EXPECT_EQ(v.poor, c.poor) << c.what;
        EXPECT_EQ(cut_off, c.cut_off) << c.what;
        if (c.judged) {
            // The limits follow the shorter side whichever way round the screen is.
            const double side = std::min(c.width, c.height);
            EXPECT_DOUBLE_EQ(v.mean_limit, 0.02 * side) << c.what;
            EXPECT_DOUBLE_EQ(v.worst_limit, 0.05 * side) << c.what;
        }
    }
}

// What the summary and the sentence say for each kind of verdict.
TEST(Verdict, TheSummaryAndTheSentenceSayItWithTheFigures)
{
    // A 70x70 screen and TR's x at 4095 make the verdict poor on both counts. The figures 14.14
    // against limits of 1.40 and 3.50 then appear in the summary and the sentence.
    sim::run_record run{};
    run.panel = "test panel";
    run.markers = {{"TL", 24, 24, true, 300, 300, 45}, {"TR", 775, 24, true, 4095, 310, 45}};
    run.screen_width = 70;
    run.screen_height = 70;
    sim::accuracy_result acc{};
    acc.tap_count = 1;
    acc.taps = {{sim::aim_kind::grid, "1", 4, 4, 481, 414, true, 14, 14}};
    acc.errors = {14.14};
    acc.stats = sim::compute_stats(acc.errors);
    acc.have_affine = true;
    acc.fit_markers = 5;
    acc.affine_x = {5.1};
    acc.affine_y = {3.5};
    acc.affine_stats = sim::compute_stats({1.18});

    acc.verdict = sim::judge_calibration(run, acc.stats);
    std::string summary = sim::accuracy_summary(run, acc);
    std::string sentence = sim::verdict_sentence(acc);
    EXPECT_NE(summary.find("\n  verdict:    POOR: the marker readings TR x 4095 sit at an end of "
                           "the controller's range (0 to 4095); mean 14.14 px over its limit "
                           "1.40 px, max 14.14 px over 3.50 px (2% and 5% of the screen's "
                           "shorter side, 70 px)\n"),
              std::string::npos)
        << summary;
    EXPECT_TRUE(sentence.starts_with("The calibration is poor: the marker readings TR x 4095 "))
        << sentence;
    EXPECT_NE(sentence.find("The operator's taps land 14.14 px from where they were aimed on "
                            "average and 14.14 px at worst; a calibration fit for use stays "
                            "within 1.40 and 3.50 px"),
              std::string::npos)
        << sentence;
    EXPECT_NE(sentence.find("the affine fit through the same 5 markers is off by 1.18 and "
                            "1.18 px."),
              std::string::npos)
        << sentence;

    // With the reading back inside the range and an 800x480 screen, 3.16 px is within 9.60 and
    // 24.00, so the verdict turns good.
    run.markers[1].raw_x = 3700;
    run.screen_width = 800;
    run.screen_height = 480;
    acc.errors = {3.16};
    acc.stats = sim::compute_stats(acc.errors);
    acc.verdict = sim::judge_calibration(run, acc.stats);
    summary = sim::accuracy_summary(run, acc);
    sentence = sim::verdict_sentence(acc);
    EXPECT_NE(summary.find("\n  verdict:    good: mean within its limit 9.60 px, max within "
                           "24.00 px (2% and 5% of the screen's shorter side, 480 px)\n"),
              std::string::npos)
        << summary;
    // Compared whole: in this good case the sentence carries no clause about the affine fit.
    EXPECT_EQ(sentence, "The calibration is good: the operator's taps land 3.16 px from where "
                        "they were aimed on average and 3.16 px at worst; a calibration fit for "
                        "use stays within 9.60 and 24.00 px (2% and 5% of the screen's shorter "
                        "side, 480 px).");
}

}  // namespace
