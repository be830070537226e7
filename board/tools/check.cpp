/*
 * Judges a finished case by reading what the guest left under share/out in the work folder and
 * comparing it with what the case and its touch script predict. check_case loads the results and
 * then takes one of two paths. The start-up-failure path expects one diagnostic line, status 1, an
 * unchanged screen and a silent driver. The whole-run path models the script with model_run and
 * checks the transcript line by line; the screen positions printed there feed both the
 * near-intended check and the rendering of each expected snapshot and final picture. Every problem
 * is added to one findings list, which becomes the bullet report; an empty list means the case
 * passed.
 */
#include "check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "board_screen.h"
#include "png_io.h"
#include "run_model.h"

namespace {

constexpr int NEAR_PIXELS = 2;       // calibrated points may miss the intended ones by this much
constexpr int KILLED_STATUS = 137;   // the shell's status for a process ended by SIGKILL
constexpr int WHITE_FLOOR = 0xF0;    // a screendump pixel this bright in every channel is white
constexpr int BLACK_CEILING = 0x0F;  // and this dark in every channel is black

// Reads the whole file as raw bytes; it fails only when the file cannot be opened, so an empty
// file succeeds with an empty text.
bool read_file(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

// Strips trailing newlines and blanks only, so a status file holding "137\n" compares equal to
// "137"; leading and inner blanks stay.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// Splits with getline, so a final newline adds no empty line and a text without one still yields
// its last line; check_transcript reports the missing newline separately.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The framebuffer the scenario's "screen" line asks the board for.
struct expected_screen {
    int width;
    int height;
    int bpp;
    int line_length;
};

// Collects one readable message per problem; most checks carry on after a finding, so one report
// lists them all.
struct findings {
    std::vector<std::string> items;
    void add(const std::string &what) { items.push_back(what); }
};

// stop holds how the guest ended the program and is compared with "exited" and "reads" below;
// dmesg stays empty when the guest left none.
struct results {
    std::string out;  // share/out
    std::string transcript;
    std::string status;
    std::string stop;
    std::string dmesg;
};

// status, stop and transcript are required: without any of them nothing can be judged and
// check_case skips every check. dmesg is optional. Any output on standard output is a finding, yet
// the results still count as loaded.
bool load_results(const std::string &work_dir, results *r, findings *f)
{
    r->out = work_dir + "/share/out";
    if (!read_file(r->out + "/status", &r->status) || !read_file(r->out + "/stop", &r->stop) ||
        !read_file(r->out + "/transcript", &r->transcript)) {
        f->add("the guest left no results in " + r->out + " (see serial.log there)");
        return false;
    }
    r->status = trimmed(r->status);
    r->stop = trimmed(r->stop);
    read_file(r->out + "/dmesg", &r->dmesg);
    std::string stdout_text;
    if (read_file(r->out + "/stdout", &stdout_text) && !stdout_text.empty()) {
        f->add("the program wrote to standard output: " + trimmed(stdout_text));
    }
    return true;
}

// Lines the stand-in driver logged about the calibration attribute.
std::vector<std::string> driver_log(const std::string &dmesg)
{
    std::vector<std::string> found;
    for (const std::string &line : split_lines(dmesg)) {
        const std::size_t at = line.find("board_touch ");
        if (at != std::string::npos && line.find(": calibration", at) != std::string::npos) {
            found.push_back(line.substr(line.find(": calibration", at) + 2));
        }
    }
    return found;
}

void check_startup_failure(const board_case &c, const results &r, findings *f)
{
    // The transcript must be exactly the one diagnostic line followed by its newline, nothing
    // more.
    const std::string expected = c.startup_failure + "\n";
    if (r.transcript != expected) {
        f->add("transcript differs:\n  expected: " + trimmed(expected) +
               "\n  got:      " + trimmed(r.transcript));
    }
    if (r.stop != "exited" || r.status != "1") {
        f->add("expected exit status 1, got " +
               (r.stop == "exited" ? "status " + r.status
                                   : "a program stopped by the guest (" + r.stop + ")"));
    }
    // The unchanged-screen rule applies only when both captures exist; a missing capture is not
    // itself a finding on this path.
    std::string before, after;
    if (read_file(r.out + "/fb0-before.raw", &before) && read_file(r.out + "/fb0.raw", &after) &&
        before != after) {
        f->add("the screen changed although start-up failed");
    }
    // Any calibration line at all, accepted or refused, counts as the driver having been reached.
    if (!driver_log(r.dmesg).empty()) {
        f->add("the touch driver received a calibration line although start-up failed");
    }
}

// The transcript against the model: every line exact, the screen positions
// of traces read from the transcript itself.
bool check_transcript(const board_case &c, const expected_screen &scr, const run_model &m,
                      const std::string &transcript, std::vector<int> *screen_x,
                      std::vector<int> *screen_y, findings *f)
{
    char geometry[120];
    std::snprintf(geometry, sizeof geometry, "fb: %dx%d, %dbpp, line_length=%d", scr.width,
                  scr.height, scr.bpp, scr.line_length);
    std::vector<std::string> got = split_lines(transcript);
    if (!transcript.empty() && transcript.back() != '\n') {
        f->add("the transcript's last line is not ended by a newline");
    }
    // Reports a differing line by its 1-based number and, when one exists, shows the transcript
    // line just before it for context.
    auto mismatch = [&](std::size_t n, const std::string &want) {
        std::string what = "transcript line " + std::to_string(n + 1) +
                           " differs:\n  expected: " + want +
                           "\n  got:      " + (n < got.size() ? got[n] : "(end of transcript)");
        if (n > 0 && n - 1 < got.size()) {
            what += "\n  after:    " + got[n - 1];
        }
        f->add(what);
    };
    if (got.empty() || got[0] != geometry) {
        mismatch(0, geometry);
        return false;
    }
    // Model lines that are not traces keep -1 in both coordinates.
    screen_x->assign(m.lines.size(), -1);
    screen_y->assign(m.lines.size(), -1);
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        const expected_line &e = m.lines[i];
        const std::size_t n = i + 1;
        int sx = -1, sy = -1;
        // The screen position of a trace cannot be predicted from its raw values, so it is read
        // back from the line itself and the whole line is then rebuilt and compared. A trace line
        // without the arrow keeps -1,-1, and the rebuilt text then cannot match.
        if (n < got.size() && (e.kind == line_kind::trace || e.kind == line_kind::draw_trace)) {
            const std::size_t arrow = got[n].find("-> screen=(");
            if (arrow != std::string::npos) {
                std::sscanf(got[n].c_str() + arrow, "-> screen=(%d,%d)", &sx, &sy);
            }
        }
        const std::string want = line_text(e, c.outcome, sx, sy);
        // Stops at the first mismatch, because every later line would be shifted and its screen
        // position unknown.
        if (n >= got.size() || got[n] != want) {
            mismatch(n, want);
            return false;
        }
        (*screen_x)[i] = sx;
        (*screen_y)[i] = sy;
    }
    // got holds the geometry line plus one line per model line, so any index past lines.size() is
    // extra output.
    if (got.size() > m.lines.size() + 1) {
        f->add("the transcript goes on after the script's last line, line " +
               std::to_string(m.lines.size() + 2) + ": " + got[m.lines.size() + 1]);
        return false;
    }
    return true;
}

// The scenario's author placed every touch through the panel model; with
// corners measured through the same model the program must map each raw
// point back to about where it was meant to be.
void check_near_intended(const board_case &c, const expected_screen &scr, const run_model &m,
                         const std::vector<int> &sx, const std::vector<int> &sy, findings *f)
{
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        const expected_line &e = m.lines[i];
        if (e.kind != line_kind::trace && e.kind != line_kind::draw_trace) {
            continue;
        }
        // Inverts the panel model to find the intended pixel: x0=200, x_step=5 and raw_x=1200 give
        // 200. The result is rounded, clamped to the screen, and may then differ from the printed
        // position by at most NEAR_PIXELS on each axis.
        const double fx = (e.raw_x - c.panel.x0) / c.panel.x_step;
        const double fy = (e.raw_y - c.panel.y0) / c.panel.y_step;
        const int ix = std::clamp(static_cast<int>(std::lround(fx)), 0, scr.width - 1);
        const int iy = std::clamp(static_cast<int>(std::lround(fy)), 0, scr.height - 1);
        if (std::abs(sx[i] - ix) > NEAR_PIXELS || std::abs(sy[i] - iy) > NEAR_PIXELS) {
            char buf[200];
            std::snprintf(buf, sizeof buf,
                          "raw (%d,%d) was meant for screen (%d,%d) but was mapped to (%d,%d)",
                          e.raw_x, e.raw_y, ix, iy, sx[i], sy[i]);
            f->add(buf);
        }
    }
}

// TL and BL get x 24, CTR the middle, and any other name w - 25; TL and TR get y 24, CTR the
// middle, and any other name h - 25. For w=800 and h=480, "BR" gives (775,455).
void marker_position(const std::string &name, int w, int h, int *x, int *y)
{
    *x = name == "TL" || name == "BL" ? 24 : name == "CTR" ? w / 2 : w - 25;
    *y = name == "TL" || name == "TR" ? 24 : name == "CTR" ? h / 2 : h - 25;
}

// What the first `count` lines of the run left on the screen.
picture render(const expected_screen &c, const run_model &m, std::size_t count,
               const std::vector<int> &sx, const std::vector<int> &sy)
{
    picture p;
    picture_clear(&p, c.width, c.height);
    // The swipe guide lines run through the centre of the screen.
    const int gx = c.width / 2;
    const int gy = c.height / 2;
    // Swipe traces are drawn against the guide. A continuing horizontal trace joins from the
    // previous x at the guide's y, and a vertical one joins from the guide's x at the previous y.
    bool horizontal = true;
    int px = -1, py = -1;
    for (std::size_t i = 0; i < count && i < m.lines.size(); ++i) {
        const expected_line &e = m.lines[i];
        switch (e.kind) {
        // Every prompt and each marker result clears the picture first, so the expected screen
        // holds only what followed the latest of them.
        case line_kind::marker_prompt: {
            int x = 0, y = 0;
            marker_position(e.marker, c.width, c.height, &x, &y);
            picture_clear(&p, c.width, c.height);
            picture_cross(&p, x, y);
            break;
        }
        case line_kind::marker_result:
        case line_kind::draw_prompt:
            picture_clear(&p, c.width, c.height);
            break;
        case line_kind::hswipe_prompt:
        case line_kind::vswipe_prompt:
            horizontal = e.kind == line_kind::hswipe_prompt;
            picture_clear(&p, c.width, c.height);
            if (horizontal) {
                picture_hline(&p, gy);
            } else {
                picture_vline(&p, gx);
            }
            break;
        // A new stroke is drawn as a single dot; px and py carry the last point forward so the
        // next trace can connect to it.
        case line_kind::trace:
            if (e.new_stroke) {
                picture_dot(&p, sx[i], sy[i]);
            } else if (horizontal) {
                picture_thick_line(&p, px, gy, sx[i], sy[i]);
            } else {
                picture_thick_line(&p, gx, py, sx[i], sy[i]);
            }
            px = sx[i];
            py = sy[i];
            break;
        case line_kind::draw_trace:
            if (e.new_stroke) {
                picture_dot(&p, sx[i], sy[i]);
            } else {
                picture_thick_line(&p, px, py, sx[i], sy[i]);
            }
            px = sx[i];
            py = sy[i];
            break;
        // These lines leave the screen as it is.
        case line_kind::hswipe_done:
        case line_kind::vswipe_done:
        case line_kind::outcome:
            break;
        }
    }
    return p;
}

// Width and height come from the scenario, while bpp and stride come from the files the guest
// captured. A pan file without two comma-separated integers counts as offset 0,0.
bool read_layout(const expected_screen &c, const std::string &out, fb_layout *layout, findings *f)
{
    std::string bpp, stride, pan;
    if (!read_file(out + "/fb0.bits_per_pixel", &bpp) || !read_file(out + "/fb0.stride", &stride) ||
        !read_file(out + "/fb0.pan", &pan)) {
        f->add("the guest captured no framebuffer layout");
        return false;
    }
    layout->width = c.width;
    layout->height = c.height;
    layout->bpp = std::atoi(bpp.c_str());
    layout->stride = std::atoi(stride.c_str());
    if (std::sscanf(pan.c_str(), "%d,%d", &layout->xoffset, &layout->yoffset) != 2) {
        layout->xoffset = layout->yoffset = 0;
    }
    return true;
}

// One capture against its expected picture; pictures go to work_dir.
// Returns whether the capture could be decoded at all.
bool check_screen(const std::string &name, const std::string &raw_path, const fb_layout &layout,
                  const picture &expected, const std::string &work_dir, decoded_capture *decoded,
                  findings *f)
{
    std::string raw;
    if (!read_file(raw_path, &raw)) {
        f->add("screen " + name + ": no capture " + raw_path);
        return false;
    }
    // The decoded capture is saved as a PNG whether or not it matches, so every run leaves a
    // picture of each screen it checked.
    const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
    std::string error;
    if (!decode_capture(bytes, layout, decoded, &error)) {
        f->add("screen " + name + ": " + error);
        return false;
    }
    write_png(work_dir + "/screen-" + name + ".png", decoded->width, decoded->height,
              capture_rgb(*decoded));
    std::string report;
    if (compare_capture(expected, *decoded, &report)) {
        return true;
    }
    // The expected picture is a lit mask; it is turned into white-on-black RGB so it can be
    // written as a PNG.
    std::vector<std::uint8_t> want(expected.lit.size() * 3, 0);
    for (std::size_t i = 0; i < expected.lit.size(); ++i) {
        want[3 * i] = want[3 * i + 1] = want[3 * i + 2] = expected.lit[i] != 0 ? 0xFF : 0;
    }
    write_png(work_dir + "/expected-" + name + ".png", expected.width, expected.height, want);
    write_png(work_dir + "/difference-" + name + ".png", decoded->width, decoded->height,
              difference_rgb(expected, *decoded));
    f->add("screen " + name + " differs (see " + work_dir + "/difference-" + name +
           ".png: red = missing, green = unexpected): " + report);
    // Returns true even on a mismatch: the capture was decoded, so check_whole_run may still
    // compare it with the screendump.
    return true;
}

// QEMU's own picture of the display must show the same white pixels.
void check_screendump(const std::string &work_dir, const decoded_capture &final_screen, findings *f)
{
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    std::string error;
    if (!read_png(work_dir + "/screendump.png", &w, &h, &rgb, &error)) {
        f->add("screendump: " + error);
        return;
    }
    if (w != final_screen.width || h != final_screen.height) {
        f->add("screendump is " + std::to_string(w) + "x" + std::to_string(h) +
               ", the framebuffer " + std::to_string(final_screen.width) + "x" +
               std::to_string(final_screen.height));
        return;
    }
    // Counts every pixel that is not clearly white or clearly black as the capture says; colours
    // between the two thresholds always count as different.
    long differ = 0;
    std::string first;
    for (std::size_t i = 0; i < final_screen.pixels.size(); ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const bool white = r >= WHITE_FLOOR && g >= WHITE_FLOOR && b >= WHITE_FLOOR;
        const bool black = r <= BLACK_CEILING && g <= BLACK_CEILING && b <= BLACK_CEILING;
        const pixel_state want = final_screen.pixels[i];
        if ((want == pixel_state::white && white) || (want == pixel_state::black && black)) {
            continue;
        }
        // Only the first differing pixel is described. Since the sizes match, index i maps to (i %
        // w, i / w); for example, index 1603 on an 800-wide picture is (3,2).
        if (differ++ == 0) {
            char buf[120];
            const auto x = static_cast<int>(i % static_cast<std::size_t>(w));
            const auto y = static_cast<int>(i / static_cast<std::size_t>(w));
            std::snprintf(buf, sizeof buf, " first at (%d,%d): shown as #%02x%02x%02x", x, y, r, g,
                          b);
            first = buf;
        }
    }
    if (differ > 0) {
        f->add("the screendump shows " + std::to_string(differ) +
               " pixels differently from the framebuffer capture;" + first);
    }
}

// kernel_log chooses the rule. "calibration" wants exactly one line carrying the eight corner
// values from the model. "refused" wants at least one line, with every line starting "calibration
// refused". Any other value wants no calibration line at all.
void check_kernel_log(const board_case &c, const run_model &m, const std::string &dmesg,
                      findings *f)
{
    const std::vector<std::string> log = driver_log(dmesg);
    // Every logged line is listed in the finding, so the report shows what the driver actually
    // said.
    std::string all;
    for (const std::string &line : log) {
        all += "\n  " + line;
    }
    if (c.kernel_log == "calibration") {
        char want[120];
        std::snprintf(want, sizeof want, "calibration %d %d %d %d %d %d %d %d", m.corners[0],
                      m.corners[1], m.corners[2], m.corners[3], m.corners[4], m.corners[5],
                      m.corners[6], m.corners[7]);
        if (log.size() != 1 || log[0] != want) {
            f->add(std::string("kernel log: expected exactly \"") + want +
                   "\" from the touch driver, found:" + (all.empty() ? " nothing" : all));
        }
    } else if (c.kernel_log == "refused") {
        bool refused = !log.empty();
        for (const std::string &line : log) {
            refused = refused && line.rfind("calibration refused", 0) == 0;
        }
        if (!refused) {
            f->add("kernel log: expected only refusals from the touch driver, found:" +
                   (all.empty() ? std::string(" nothing") : all));
        }
    } else if (!log.empty()) {
        f->add("kernel log: expected nothing from the touch driver, found:" + all);
    }
}

void check_whole_run(const board_case &c, const std::string &case_path, const std::string &work_dir,
                     const results &r, findings *f)
{
    board_script s;
    run_model m;
    std::string error;
    // If the script cannot be modelled, there is nothing to judge the results against.
    if (!load_script(script_path(c, case_path), &s, &error) ||
        !model_run(s, c.snapshots, &m, &error)) {
        f->add("scenario: " + error);
        return;
    }
    const expected_screen scr{static_cast<int>(s.screen.width), static_cast<int>(s.screen.height),
                              static_cast<int>(s.screen.bpp),
                              static_cast<int>(s.screen.line_length)};
    // A whole run must end with the guest killing the program after it has read the script (stop
    // "reads", status KILLED_STATUS). An exit of its own or any other stop reason is a finding,
    // but the transcript is still compared.
    if (r.stop != "reads" || r.status != std::to_string(KILLED_STATUS)) {
        if (r.stop == "exited") {
            f->add("the program ended by itself with status " + r.status +
                   " (it must run until it is stopped)");
        } else {
            f->add("the guest stopped the program because " + r.stop +
                   " (it should have read the whole script)");
        }
    }
    std::vector<int> sx, sy;
    const bool transcript_ok = check_transcript(c, scr, m, r.transcript, &sx, &sy, f);
    // The kernel log is checked even when the transcript is wrong, because it does not depend on
    // the screen positions.
    check_kernel_log(c, m, r.dmesg, f);
    if (!transcript_ok) {
        return;  // the screens follow the transcript; nothing to compare them with
    }
    check_near_intended(c, scr, m, sx, sy, f);
    fb_layout layout;
    if (!read_layout(scr, r.out, &layout, f)) {
        return;
    }
    // A snapshot is compared only when its read count lies inside the window model_run computed;
    // outside it, the capture could show a later state of the screen.
    for (const snapshot_window &w : m.snapshots) {
        std::string reads_text;
        if (!read_file(r.out + "/snap-" + w.name + ".reads", &reads_text)) {
            f->add("snapshot " + w.name + " was not taken");
            continue;
        }
        const long reads = std::atol(reads_text.c_str());
        if (reads < static_cast<long>(w.min_reads) || reads > static_cast<long>(w.max_reads)) {
            f->add("snapshot " + w.name + " was taken after " + std::to_string(reads) +
                   " reads, outside its window of " + std::to_string(w.min_reads) + " to " +
                   std::to_string(w.max_reads) + " (the guest was too slow to stop the program)");
            continue;
        }
        decoded_capture snap;
        // The expected picture is what the lines printed before the snapshot's window left on the
        // screen.
        check_screen(w.name, r.out + "/snap-" + w.name + ".raw", layout,
                     render(scr, m, w.lines_before, sx, sy), work_dir, &snap, f);
    }
    decoded_capture final_screen;
    // The screendump is compared only against a final capture that could be decoded, and only when
    // the case asks for one.
    if (check_screen("final", r.out + "/fb0.raw", layout, render(scr, m, m.lines.size(), sx, sy),
                     work_dir, &final_screen, f) &&
        c.screendump) {
        check_screendump(work_dir, final_screen, f);
    }
}

// Each verdict line must read "accepted <text>" or "refused <text>", in the table's order; a
// missing line is reported as "nothing".
void check_driver_selftest(const results &r, findings *f)
{
    std::string verdicts, log;
    if (!read_file(r.out + "/driver-selftest", &verdicts) ||
        !read_file(r.out + "/dmesg-selftest", &log)) {
        f->add("the guest did not run the driver self-test");
        return;
    }
    const std::vector<std::string> got = split_lines(verdicts);
    std::vector<std::string> logged_want;
    for (std::size_t i = 0; i < DRIVER_SELFTEST_COUNT; ++i) {
        const driver_line &d = DRIVER_SELFTEST_LINES[i];
        const std::string want = std::string(d.accepted ? "accepted " : "refused ") + d.text;
        if (i >= got.size() || got[i] != want) {
            f->add("driver self-test: expected \"" + want + "\", got \"" +
                   (i < got.size() ? got[i] : std::string("nothing")) + "\"");
        }
        if (d.accepted) {
            logged_want.push_back(std::string("calibration ") + d.text);
        }
    }
    // Refusals are dropped from the self-test's kernel log. What remains must be exactly the
    // "calibration <text>" lines of the accepted entries, in the same order.
    std::vector<std::string> logged;
    for (const std::string &line : driver_log(log)) {
        if (line.rfind("calibration refused", 0) != 0) {
            logged.push_back(line);
        }
    }
    if (logged != logged_want) {
        f->add("driver self-test: the driver logged other lines than the ones it accepted");
    }
}

}  // namespace

// The first two lines must be taken. The rest must be refused: seven or nine numbers, values
// outside 0 to 4095, a non-number, a doubled or trailing blank, and an empty line.
const driver_line DRIVER_SELFTEST_LINES[] = {
    {"0 0 4095 4095 1 2 3 4", true}, {"219 291 3974 291 220 3740 3975 3740", true},
    {"1 2 3 4 5 6 7", false},        {"1 2 3 4 5 6 7 8 9", false},
    {"4096 0 0 0 0 0 0 0", false},   {"-1 0 0 0 0 0 0 0", false},
    {"1 2 3 4 5 6 7 x", false},      {"1  2 3 4 5 6 7 8", false},
    {"1 2 3 4 5 6 7 8 ", false},     {"", false},
};
// Counted from the table itself, so entries can be added without updating a separate count.
const std::size_t DRIVER_SELFTEST_COUNT = std::size(DRIVER_SELFTEST_LINES);

// Clears *report, then writes one "- " line per finding. The driver self-test runs after either
// path, but nothing is checked when the results are missing.
bool check_case(const board_case &c, const std::string &case_path, const std::string &work_dir,
                std::string *report)
{
    findings f;
    results r;
    if (load_results(work_dir, &r, &f)) {
        if (!c.startup_failure.empty()) {
            check_startup_failure(c, r, &f);
        } else {
            check_whole_run(c, case_path, work_dir, r, &f);
        }
        if (c.driver_selftest) {
            check_driver_selftest(r, &f);
        }
    }
    report->clear();
    for (const std::string &item : f.items) {
        *report += "- " + item + "\n";
    }
    return f.items.empty();
}
