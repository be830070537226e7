// The stand-in's parsers of the files a user writes: scenarios (and the
// case files holding them) and the operator's and panel's profiles. Any
// text is either refused with a message or gives a scenario the stand-in
// can serve and profiles whose panel reports stay in the raw range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "operator.h"
#include "panel.h"
#include "report.h"
#include "scenario.h"
#include "screen_limits.h"
#include "settings.h"

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void check_scenario(const sim::scenario &sc)
{
    const sim::fb_geometry &fb = sc.fb;
    check(fb.xres >= 1 && fb.yres >= 1);
    check(fb.bits_per_pixel == 8 || fb.bits_per_pixel == 16 || fb.bits_per_pixel == 24 ||
          fb.bits_per_pixel == 32);
    check(fb.smem_len >= 1 && fb.smem_len <= sim::MAX_FB_BYTES);
    check(!sc.operator_profile.given || sim::screen_picturable(fb));
    check(!sc.panel_profile.given || sc.operator_profile.given);
    for (const sim::answer &a : sc.answers) {
        check(a.repeat >= 1);
        check(a.error >= 0 && (a.error == 0 || a.bytes.empty()));
        check(!a.origin.empty());
    }
}

void check_panel(const sim::panel_profile &panel)
{
    sim::noise_source noise = sim::make_noise_source(panel.seed);
    const unsigned sizes[][2] = {{1, 1}, {2, 3}, {800, 480}};
    for (const auto &s : sizes) {
        const double w = s[0] - 1.0;
        const double h = s[1] - 1.0;
        const double points[][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}, {w / 2, h / 2}};
        for (const auto &p : points) {
            int x = -1;
            int y = -1;
            sim::panel_press(panel, &noise, p[0], p[1], s[0], s[1], &x, &y);
            check(x >= 0 && x <= sim::RAW_MAX && y >= 0 && y <= sim::RAW_MAX);
        }
    }
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    // An include reads another file, which could be any file of this
    // machine (a device that never ends, too): included files are texts
    // like this one and are fuzzed as such.
    if (text.find("include") != std::string::npos) {
        return -1;
    }
    sim::scenario sc{};
    std::string error;
    if (sim::parse_scenario(text, "/nonexistent/fuzz.scn", &sc, &error)) {
        check_scenario(sc);
    } else {
        check(!error.empty());
    }

    std::vector<sim::setting> settings;
    error.clear();
    if (!sim::parse_settings_text(text, "fuzz.panel", &settings, &error)) {
        check(!error.empty());
        return 0;
    }
    sim::panel_profile panel;
    if (sim::apply_panel_settings(settings, &panel, &error)) {
        check_panel(panel);
    }
    sim::operator_profile op;
    if (sim::apply_operator_settings(settings, &op, &error)) {
        check(op.idle_polls >= 0 && op.hold_polls >= 1 && op.grid_columns >= 2 &&
              op.grid_rows >= 2);
    }
    return 0;
}
