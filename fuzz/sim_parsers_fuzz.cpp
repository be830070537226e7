// The stand-in's parsers of the files a user writes: scenarios (and the
// case files holding them) and the operator's and panel's profiles. Any
// text is either refused with a message or gives a scenario the stand-in
// can serve and profiles whose panel reports stay in the raw range. A
// scenario's includes reach the files of a folder made for the run: plain
// scenarios, the text itself, a FIFO without a writer, a link to a device
// that never ends, a folder and a file over the size limit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "operator.h"
#include "panel.h"
#include "report.h"
#include "scenario.h"
#include "screen_limits.h"
#include "settings.h"
#include "text_files.h"

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

void write_text(const std::string &path, const std::string &text)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

int remove_entry(const char *path, const struct stat * /*st*/, int /*flag*/, FTW * /*ftw*/)
{
    return std::remove(path);
}

std::string &include_dir()
{
    static std::string dir;
    return dir;
}

void remove_include_dir()
{
    nftw(include_dir().c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

// The folder the fuzzed scenarios' includes are relative to, made once.
const std::string &make_include_dir()
{
    std::string &dir = include_dir();
    if (!dir.empty()) {
        return dir;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/sim_parsers_fuzz.XXXXXX";
    check(mkdtemp(name.data()) != nullptr);
    dir = name;
    write_text(dir + "/small.scn", "touch 1 2 x3\nlift\n");
    write_text(dir + "/other.scn", "[scenario]\nscreen 16x8 bpp=16\ninclude small.scn\n");
    check(mkfifo((dir + "/fifo.scn").c_str(), 0600) == 0);
    check(symlink("/dev/zero", (dir + "/zero.scn").c_str()) == 0);
    check(mkdir((dir + "/folder").c_str(), 0700) == 0);
    const int big = open((dir + "/big.scn").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    check(big >= 0 && ftruncate(big, static_cast<off_t>(sim::MAX_INPUT_BYTES) + 1) == 0);
    close(big);
    std::atexit(remove_include_dir);
    return dir;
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
    const std::string &dir = make_include_dir();
    // "include self.scn" reads this text again, to the nesting limit.
    write_text(dir + "/self.scn", text);
    sim::scenario sc{};
    std::string error;
    if (sim::parse_scenario(text, dir + "/fuzz.scn", &sc, &error)) {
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
