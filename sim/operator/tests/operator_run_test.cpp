// touchcal's whole run with the simulated operator at simulated panels, on
// several screens and pixel depths: the calibration must hold on each.
//
// The grid error bound, for a report aimed at screen point q:
//   1. the report's own noise: Gaussian, sigma raw units per axis; its
//      length stays below 5 sigma (it exceeds that with probability
//      e^-12.5, 4e-6), plus the controller's rounding to whole units
//      (at most 0.71 raw);
//   2. the corner readings: each the integer mean of n noisy reports, off
//      by at most 5 sigma / sqrt(n) + 0.71 (rounding) + 1.42 (truncating
//      division); the bilinear model carries corner errors to q with
//      weights whose absolute values sum to A(q) = (|1-s|+|s|)(|1-t|+|t|),
//      1 inside the marker rectangle and a little more outside;
//   3. raw units to pixels: at most L(q) pixels per raw unit, the largest
//      stretch of the inverse of the panel's local map at q;
//   4. the program's rounding to whole pixels: at most 0.71 pixels; and
//      0.3 pixels for the panel's curvature across the error.
//   B(q) = L(q) (5 sigma + 0.71 + A(q) (5 sigma / sqrt(n) + 2.13)) + 1.01
// The mean error over N reports uses the expected length of the report
// noise instead, 1.25 sigma, plus five standard errors, 5 * 0.66 sigma /
// sqrt(N); everything else as in B.
// Both scale with the panel's noise and with the screen's pixels per raw
// unit: a noiseless identity panel must map within about a pixel.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "accuracy.h"
#include "operator.h"
#include "procedure/procedure.h"
#include "run_record.h"
#include "scenario.h"
#include "screen.h"
#include "target_emulator.h"
#include "test_support.h"
#include "text_files.h"

namespace {

using sim_test::quoted;

struct run_case {
    const char *panel;
    unsigned width;
    unsigned height;
    unsigned bpp;
};

// The runner's command line up to the program: on a cross build touchcal
// runs under the emulator, whose words come first.
std::string runner_command(const std::string &scenario, const std::string &out,
                           const std::string &options)
{
    std::string command = quoted(SIM_RUNNER) + " " + quoted(scenario) + " --out " + quoted(out) +
                          " " + options + " --";
    for (const char *const *w = TARGET_EMULATOR; *w != nullptr; ++w) {
        command += " " + quoted(*w);
    }
    return command + " " + quoted(TOUCHCAL_BINARY);
}

std::string case_name(const run_case &c)
{
    std::string name = std::string(c.panel) + "_" + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + "_" + std::to_string(c.bpp) + "bpp";
    for (char &ch : name) {
        ch = ch == '-' ? '_' : ch;
    }
    return name;
}

constexpr double TAIL_SIGMAS = 5.0;
constexpr double RAYLEIGH_MEAN = 1.2533;  // mean length of a 2-D unit Gaussian
constexpr double RAYLEIGH_SD = 0.6551;
constexpr double RAW_ROUNDING = 0.71;  // half a unit on both axes
constexpr double TRUNCATION = 1.42;    // under one unit on both axes
constexpr double PIXEL_ROUNDING = 0.71;
constexpr double CURVATURE_SLACK = 0.3;

// Largest pixels-per-raw-unit stretch of the inverse of the panel at (x, y).
double pixels_per_raw(const sim::panel_profile &p, double x, double y, unsigned w, unsigned h)
{
    const sim::raw_point l = sim::panel_exact(p, x - 0.5, y, w, h);
    const sim::raw_point r = sim::panel_exact(p, x + 0.5, y, w, h);
    const sim::raw_point u = sim::panel_exact(p, x, y - 0.5, w, h);
    const sim::raw_point d = sim::panel_exact(p, x, y + 0.5, w, h);
    const double a = r.x - l.x, b = d.x - u.x, c = r.y - l.y, e = d.y - u.y;
    const double t = a * a + b * b + c * c + e * e;
    const double det = a * e - b * c;
    const double smallest = std::sqrt((t - std::sqrt(t * t - 4.0 * det * det)) / 2.0);
    return 1.0 / smallest;
}

struct bound_model {
    sim::panel_profile panel;
    unsigned w, h;
    double left, right, top, bottom;  // the corner markers as seen on the screen
    long samples;                     // reports averaged per marker, at least
};

double spread(const bound_model &m, double x, double y)
{
    const double s = (x - m.left) / (m.right - m.left);
    const double t = (y - m.top) / (m.bottom - m.top);
    return (std::fabs(1.0 - s) + std::fabs(s)) * (std::fabs(1.0 - t) + std::fabs(t));
}

double corner_error(const bound_model &m)
{
    return TAIL_SIGMAS * m.panel.noise / std::sqrt(static_cast<double>(m.samples)) + RAW_ROUNDING +
           TRUNCATION;
}

double max_bound(const bound_model &m, double x, double y)
{
    return pixels_per_raw(m.panel, x, y, m.w, m.h) *
               (TAIL_SIGMAS * m.panel.noise + RAW_ROUNDING + spread(m, x, y) * corner_error(m)) +
           PIXEL_ROUNDING + CURVATURE_SLACK;
}

double mean_bound(const bound_model &m, const std::vector<sim::aimed_report> &reports)
{
    double stretch = 0.0, widest = 0.0;
    for (const sim::aimed_report &r : reports) {
        stretch = std::max(stretch, pixels_per_raw(m.panel, r.aim_x, r.aim_y, m.w, m.h));
        widest = std::max(widest, spread(m, r.aim_x, r.aim_y));
    }
    const double n = static_cast<double>(reports.size());
    const double noise = m.panel.noise * (RAYLEIGH_MEAN + TAIL_SIGMAS * RAYLEIGH_SD / std::sqrt(n));
    return stretch * (noise + RAW_ROUNDING + widest * corner_error(m)) + PIXEL_ROUNDING +
           CURVATURE_SLACK;
}

// Runs touchcal with the default operator at a profile of panels/ (with
// KEY=VALUE settings on top) on a screen, in SIM_TEST_OUT/operator-NAME;
// reads the scenario back into *sc and the run into *run.
void operate(const std::string &name, const std::string &screen, const std::string &panel,
             const std::string &settings, sim::scenario *sc, sim::run_record *run)
{
    const std::string base = std::string(SIM_TEST_OUT) + "/operator-" + name;
    const std::string scenario_path = base + ".scn";
    // The profiles through a link beside the scenario: a scenario line is
    // split at blanks, and the source folder's path may hold some. Each
    // case has its own link, as cases run side by side and a shared one is
    // missing while another case makes it again.
    const std::string profiles = "operator-" + name + "-profiles";
    const std::string text = "screen " + screen +
                             "\nsysfs i2c-1\nsysfs 1-0026 calibration\n"
                             "operator " +
                             profiles +
                             "/default.operator\n"
                             "panel " +
                             profiles + "/panels/" + panel + ".panel " + settings + "\n";
    ASSERT_TRUE(sim_test::make_folders(SIM_TEST_OUT));
    ASSERT_TRUE(
        sim_test::relink_folder(SIM_OPERATOR_DIR, std::string(SIM_TEST_OUT) + "/" + profiles));
    FILE *f = std::fopen(scenario_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    const std::string command = runner_command(scenario_path, base, "--quiet --screenshots none") +
                                " > " + quoted(base + ".txt") + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 99) << "see " << base << ".txt";
    std::string error;
    ASSERT_TRUE(sim::load_scenario(scenario_path, sc, &error)) << error;
    ASSERT_TRUE(sim::read_run(base, *sc, run, &error)) << error;
    std::string events;
    sim::read_text_file(base + "/events.log", &events);
    EXPECT_EQ(events.find("UNHANDLED"), std::string::npos);
    EXPECT_EQ(events.find("ERROR"), std::string::npos);
}

class OperatedRun : public ::testing::TestWithParam<run_case> {
  protected:
    void SetUp() override
    {
        const run_case &c = GetParam();
        out_ = std::string(SIM_TEST_OUT) + "/operator-" + case_name(c);
        ASSERT_NO_FATAL_FAILURE(operate(case_name(c),
                                        std::to_string(c.width) + "x" + std::to_string(c.height) +
                                            " bpp=" + std::to_string(c.bpp),
                                        c.panel, "", &sc_, &run_));
        std::string error;
        sim::operator_profile op;
        ASSERT_TRUE(sim::load_operator_setup(sc_, &op, &model_.panel, &error)) << error;
        model_.w = c.width;
        model_.h = c.height;
    }

    std::string out_;
    sim::scenario sc_{};
    sim::run_record run_;
    bound_model model_{};
};

TEST_P(OperatedRun, CalibrationHoldsOnTheGridAndTheSwipes)
{
    const run_case &c = GetParam();
    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    EXPECT_EQ(run_.end, "scenario ran out");

    // The operator found each cross where the program drew it, and the
    // program captured each.
    struct expected_marker {
        const char *name;
        int x, y;
    };
    const expected_marker expected[] = {{"TL", 24, 24},
                                        {"TR", w - 25, 24},
                                        {"BL", 24, h - 25},
                                        {"BR", w - 25, h - 25},
                                        {"CTR", w / 2, h / 2}};
    ASSERT_EQ(run_.markers.size(), 5U);
    model_.samples = SAMPLE_COUNT;
    for (std::size_t i = 0; i < 5; ++i) {
        const sim::marker_record &m = run_.markers[i];
        EXPECT_EQ(m.name, expected[i].name);
        EXPECT_EQ(m.screen_x, expected[i].x) << m.name;
        EXPECT_EQ(m.screen_y, expected[i].y) << m.name;
        EXPECT_TRUE(m.captured) << m.name;
        model_.samples = std::min(model_.samples, std::max(1L, m.touched_reads - 1));
    }
    model_.left = run_.markers[0].screen_x;
    model_.right = run_.markers[1].screen_x;
    model_.top = run_.markers[0].screen_y;
    model_.bottom = run_.markers[2].screen_y;

    // The kernel received the four corners as captured.
    char line[128];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d\n", run_.markers[0].raw_x,
                  run_.markers[0].raw_y, run_.markers[1].raw_x, run_.markers[1].raw_y,
                  run_.markers[2].raw_x, run_.markers[2].raw_y, run_.markers[3].raw_x,
                  run_.markers[3].raw_y);
    ASSERT_EQ(run_.attributes.size(), 1U);
    EXPECT_EQ(run_.attributes[0].text, line);

    // Grid taps land within the bound.
    sim::accuracy_result acc;
    std::string error;
    ASSERT_TRUE(sim::compute_accuracy(run_, &acc, &error)) << error;
    EXPECT_EQ(acc.tap_count, 25U);
    EXPECT_EQ(acc.unprinted, 0U);
    double worst_bound = 0.0;
    for (std::size_t i = 0; i < acc.taps.size(); ++i) {
        const sim::aimed_report &r = acc.taps[i];
        const double bound = max_bound(model_, r.aim_x, r.aim_y);
        worst_bound = std::max(worst_bound, bound);
        EXPECT_LE(acc.errors[i], bound)
            << "tap " << r.label << " aimed at (" << r.aim_x << "," << r.aim_y << ") printed ("
            << r.screen_x << "," << r.screen_y << ")";
    }
    const double mean_limit = mean_bound(model_, acc.taps);
    EXPECT_LE(acc.stats.mean, mean_limit);

    // Each swipe report lies on its guide, within the same bound, and the
    // trace covers the guide from end to end as the operator swiped it.
    ASSERT_EQ(run_.guides.size(), 2U);
    EXPECT_TRUE(run_.guides[0].horizontal);
    EXPECT_EQ(run_.guides[0].position, h / 2);
    EXPECT_FALSE(run_.guides[1].horizontal);
    EXPECT_EQ(run_.guides[1].position, w / 2);
    const std::vector<sim::aimed_report> swipes = sim::reports_of(run_, sim::aim_kind::swipe);
    ASSERT_FALSE(swipes.empty());
    double min_along[2] = {1e9, 1e9}, max_along[2] = {-1e9, -1e9};
    double min_aim[2] = {1e9, 1e9}, max_aim[2] = {-1e9, -1e9};
    for (const sim::aimed_report &r : swipes) {
        ASSERT_TRUE(r.printed);
        const bool horizontal = r.label == "horizontal";
        const int k = horizontal ? 0 : 1;
        const double bound = max_bound(model_, r.aim_x, r.aim_y);
        const double off_guide =
            horizontal ? std::fabs(r.screen_y - h / 2) : std::fabs(r.screen_x - w / 2);
        EXPECT_LE(off_guide, bound)
            << r.label << " swipe printed (" << r.screen_x << "," << r.screen_y << ")";
        EXPECT_LE(std::hypot(r.screen_x - r.aim_x, r.screen_y - r.aim_y), bound);
        const double along = horizontal ? r.screen_x : r.screen_y;
        const double aim = horizontal ? r.aim_x : r.aim_y;
        min_along[k] = std::min(min_along[k], along);
        max_along[k] = std::max(max_along[k], along);
        min_aim[k] = std::min(min_aim[k], aim);
        max_aim[k] = std::max(max_aim[k], aim);
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_LE(min_along[k], min_aim[k] + worst_bound);
        EXPECT_GE(max_along[k], max_aim[k] - worst_bound);
    }

    // The comparison: an affine fit is exact on a noiseless affine panel,
    // and cannot follow a keystone that the four corners do.
    const bool keystoned = model_.panel.keystone_x != 0.0 || model_.panel.keystone_y != 0.0;
    ASSERT_TRUE(acc.have_affine);
    if (!keystoned && model_.panel.noise == 0.0) {
        EXPECT_LE(acc.affine_stats.max, worst_bound);
    }
    if (std::fabs(model_.panel.keystone_x) >= 0.1) {
        EXPECT_GT(acc.affine_stats.mean, 2.0 * acc.stats.mean);
    }

    std::printf("figures %-13s %4ux%-4u %2ubpp  touchcal mean %5.2f p95 %5.2f max %5.2f"
                "  (bound: mean %.2f, max %.2f)  affine mean %5.2f p95 %5.2f max %5.2f"
                "  reports %ld\n",
                c.panel, c.width, c.height, c.bpp, acc.stats.mean, acc.stats.p95, acc.stats.max,
                mean_limit, worst_bound, acc.affine_stats.mean, acc.affine_stats.p95,
                acc.affine_stats.max, run_.served);
}

INSTANTIATE_TEST_SUITE_P(
    Panels, OperatedRun,
    ::testing::Values(run_case{"identity", 320, 240, 16}, run_case{"identity", 1920, 1080, 32},
                      run_case{"default", 800, 480, 32}, run_case{"default", 320, 240, 24},
                      run_case{"mirror-x", 800, 480, 24}, run_case{"mirror-y", 320, 240, 32},
                      run_case{"swapped", 800, 480, 16}, run_case{"quarter-turn", 1920, 1080, 24},
                      run_case{"rotated", 1920, 1080, 16}, run_case{"keystoned", 320, 240, 24},
                      run_case{"keystoned", 800, 480, 32}, run_case{"noisy", 800, 480, 16}),
    [](const ::testing::TestParamInfo<run_case> &p) { return case_name(p.param); });

// The verdict on whole runs: every shipped panel on the demo's screen is
// good; the smallest screen the crosses fit on is poor for every panel (the
// markers there are 21 pixels apart, and touchcal maps no farther than half
// that beyond them, so the outer taps cannot land where they were aimed);
// a panel that reaches past the controller's range is poor, and its cut-off
// readings named; heavy noise on a wide screen is poor by its worst tap.
struct verdict_case {
    const char *name;
    const char *panel;     // a profile of panels/
    const char *settings;  // KEY=VALUE words on top of it
    const char *screen;
    bool poor;
    const char *cut_off;  // the readings it names as cut off
};

// Named in gtest's messages by its name, not its bytes.
void PrintTo(const verdict_case &c, std::ostream *os)
{
    *os << c.name;
}

class JudgedRun : public ::testing::TestWithParam<verdict_case> {};

TEST_P(JudgedRun, PoorWhenTheTapsLandFarOrTheReadingsAreCutOff)
{
    const verdict_case &c = GetParam();
    sim::scenario sc{};
    sim::run_record run;
    ASSERT_NO_FATAL_FAILURE(
        operate(std::string("verdict-") + c.name, c.screen, c.panel, c.settings, &sc, &run));
    sim::accuracy_result acc;
    std::string error;
    ASSERT_TRUE(sim::compute_accuracy(run, &acc, &error)) << error;
    const sim::calibration_verdict &v = acc.verdict;
    std::string figures;
    char buf[160];
    std::snprintf(buf, sizeof buf, "mean %.2f px, max %.2f px against %.2f and %.2f px",
                  acc.stats.mean, acc.stats.max, v.mean_limit, v.worst_limit);
    figures = buf;
    std::string cut_off;
    for (const std::string &r : v.cut_off) {
        cut_off += (cut_off.empty() ? "" : ", ") + r;
    }
    EXPECT_TRUE(v.judged);
    EXPECT_EQ(v.poor, c.poor) << figures << "; cut off: " << cut_off;
    EXPECT_EQ(cut_off, c.cut_off);

    // The summary's verdict line and the sentence say the same, with the
    // figures.
    const std::string summary = sim::accuracy_summary(run, acc);
    const std::string sentence = sim::verdict_sentence(acc);
    EXPECT_NE(summary.find(c.poor ? "\n  verdict:    POOR: " : "\n  verdict:    good: "),
              std::string::npos)
        << summary;
    EXPECT_TRUE(
        sentence.starts_with(c.poor ? "The calibration is poor: " : "The calibration is good: "))
        << sentence;
    std::snprintf(buf, sizeof buf, " %.2f px from where they were aimed on average and %.2f px",
                  acc.stats.mean, acc.stats.max);
    EXPECT_NE(sentence.find(buf), std::string::npos) << sentence;
    if (!v.cut_off.empty()) {
        EXPECT_NE(sentence.find(v.cut_off.front()), std::string::npos) << sentence;
        EXPECT_NE(summary.find(v.cut_off.front()), std::string::npos) << summary;
    }
    std::printf("verdict %-22s %-9s %s  %s%s\n", c.name, c.screen, c.poor ? "poor" : "good",
                figures.c_str(), cut_off.empty() ? "" : ("; cut off: " + cut_off).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, JudgedRun,
    ::testing::Values(verdict_case{"default", "default", "", "800x480 bpp=32", false, ""},
                      verdict_case{"identity", "identity", "", "800x480 bpp=32", false, ""},
                      verdict_case{"keystoned", "keystoned", "", "800x480 bpp=32", false, ""},
                      verdict_case{"mirror_x", "mirror-x", "", "800x480 bpp=32", false, ""},
                      verdict_case{"mirror_y", "mirror-y", "", "800x480 bpp=32", false, ""},
                      verdict_case{"noisy", "noisy", "", "800x480 bpp=32", false, ""},
                      verdict_case{"quarter_turn", "quarter-turn", "", "800x480 bpp=32", false, ""},
                      verdict_case{"rotated", "rotated", "", "800x480 bpp=32", false, ""},
                      verdict_case{"swapped", "swapped", "", "800x480 bpp=32", false, ""},
                      verdict_case{"default_smallest", "default", "", "70x70 bpp=32", true, ""},
                      verdict_case{"identity_smallest", "identity", "", "70x70 bpp=16", true, ""},
                      verdict_case{"swapped_smallest", "swapped", "", "70x70 bpp=24", true, ""},
                      verdict_case{"identity_100", "identity", "", "100x100 bpp=32", false, ""},
                      verdict_case{"default_small", "default", "", "320x240 bpp=16", false, ""},
                      verdict_case{"noisy_wide", "noisy", "", "1280x400 bpp=16", true, ""},
                      verdict_case{"beyond_x", "default", "x_scale=4200", "800x480 bpp=32", true,
                                   "TR x 4095, BR x 4095"},
                      verdict_case{"beyond_y", "identity", "y_offset=-300", "800x480 bpp=32", true,
                                   "TL y 0, TR y 0"},
                      verdict_case{"beyond_swapped", "swapped", "y_scale=4600", "320x240 bpp=16",
                                   true, "TR y 4095, BR y 4095"}),
    [](const ::testing::TestParamInfo<verdict_case> &p) { return std::string(p.param.name); });

}  // namespace

namespace {

// The run behind the README's demo command: the runner prints the report
// after the run, shoots the screen at every line but the per-report trace
// lines, and draws the accuracy picture.
TEST(DemoRun, ShowsKeyScreensTheReportAndThePicture)
{
    const std::string base = std::string(SIM_TEST_OUT) + "/operator-demo";
    ASSERT_TRUE(sim_test::make_folders(SIM_TEST_OUT));
    const std::string command =
        runner_command(std::string(SIM_OPERATOR_DIR) + "/demo.scn", base, "--screenshots key") +
        " > " + quoted(base + ".txt") + " 2> " + quoted(base + ".err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 99);

    std::string printed, status_stream, written;
    sim::read_text_file(base + ".txt", &printed);
    sim::read_text_file(base + ".err", &status_stream);
    sim::read_text_file(base + "/stderr.txt", &written);
    EXPECT_EQ(status_stream, written);  // the transcript, passed on whole
    EXPECT_NE(printed.find("\naccuracy: 25 grid taps, 75 reports;"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n  touchcal:   mean "), std::string::npos);
    EXPECT_NE(printed.find("\n  affine fit: mean "), std::string::npos);
    EXPECT_NE(printed.find("\nkernel attribute 1-0026/calibration received: \""),
              std::string::npos);
    EXPECT_NE(printed.find("accuracy picture: " + base + "/accuracy.png"), std::string::npos);
    std::string report;
    sim::read_text_file(base + "/accuracy.txt", &report);
    EXPECT_NE(printed.find(report), std::string::npos);

    sim::scenario sc{};
    sim::run_record run;
    std::string error;
    ASSERT_TRUE(sim::load_scenario(std::string(SIM_OPERATOR_DIR) + "/demo.scn", &sc, &error));
    ASSERT_TRUE(sim::read_run(base, sc, &run, &error)) << error;
    std::string events;
    sim::read_text_file(base + "/events.log", &events);
    int shots = 0;
    for (std::size_t i = 0; i < run.status_lines.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "screen-%04zu.png", i + 1);
        const bool trace = run.status_lines[i].find("-> screen=") != std::string::npos;
        FILE *f = std::fopen((base + "/" + name).c_str(), "rb");
        EXPECT_EQ(f == nullptr, trace) << name << " for " << run.status_lines[i];
        if (f != nullptr) {
            std::fclose(f);
            ++shots;
        }
    }
    EXPECT_EQ(shots, 17);

    // Every aimed grid point is circled in the picture.
    sim::image img;
    ASSERT_TRUE(sim::read_png(base + "/accuracy.png", &img, &error)) << error;
    EXPECT_EQ(img.width, 800U);
    ASSERT_EQ(img.height, sim::accuracy_picture_height(800, 480));
    ASSERT_GT(img.height, 480U + 5U * 14U);  // five lines of the legend's text at scale 2
    // Below the screen, the legend: a symbol in each of the four colours and
    // the figures written in touchcal's red and the fit's blue.
    const auto count_below_screen = [&img](sim::rgb colour) {
        int n = 0;
        for (unsigned y = 481; y < img.height; ++y) {
            for (unsigned x = 0; x < img.width; ++x) {
                const sim::rgb p = sim::image_pixel(img, x, y);
                n += p.r == colour.r && p.g == colour.g && p.b == colour.b ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_GT(count_below_screen({40, 220, 60}), 10);     // aimed point
    EXPECT_GT(count_below_screen({255, 210, 0}), 10);     // marker
    EXPECT_GT(count_below_screen({255, 60, 40}), 400);    // touchcal: its symbol and figures
    EXPECT_GT(count_below_screen({70, 140, 255}), 400);   // affine fit: likewise
    EXPECT_GT(count_below_screen({230, 230, 230}), 400);  // the words
    for (const sim::aimed_report &r : sim::reports_of(run, sim::aim_kind::grid)) {
        int green = 0;
        for (int dy = -7; dy <= 7; ++dy) {
            for (int dx = -7; dx <= 7; ++dx) {
                const sim::rgb p = sim::image_pixel(img, static_cast<unsigned>(r.aim_x + dx),
                                                    static_cast<unsigned>(r.aim_y + dy));
                green += p.r == 40 && p.g == 220 && p.b == 60 ? 1 : 0;
            }
        }
        EXPECT_GT(green, 10) << "tap " << r.label;
    }
}

// At a depth touchcal does not draw the operator finds no cross, and the
// runner says so, not just that a cap was reached.
TEST(DemoRun, SaysWhyTheOperatorGaveUp)
{
    const std::string base = std::string(SIM_TEST_OUT) + "/operator-8bpp";
    ASSERT_TRUE(sim_test::make_folders(SIM_TEST_OUT));
    const std::string scenario = base + ".scn";
    if (FILE *f = std::fopen(scenario.c_str(), "w")) {
        std::fputs("screen 320x240 bpp=8\nsysfs 1-0026 calibration\noperator\n", f);
        std::fclose(f);
    }
    const std::string command = runner_command(scenario, base, "--quiet --screenshots none") +
                                " > " + quoted(base + ".txt") + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 98);
    std::string printed;
    sim::read_text_file(base + ".txt", &printed);
    EXPECT_NE(printed.find(" ended with status 98 (safety cap reached: operator gave up: no cross "
                           "on the screen for \"TL\") after "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("/: stderr.txt, events.log, fb-final.raw, sysfs/\n"), std::string::npos)
        << printed;
}

}  // namespace
