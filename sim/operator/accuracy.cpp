/*
 * Measures how closely the run's printed grid-tap positions match the points the operator aimed
 * at, and compares that with a least-squares affine map fitted through the captured calibration
 * markers. compute_accuracy collects the printed grid reports and their errors, computes the
 * statistics and verdict, and fits and applies the affine map. accuracy_summary and
 * verdict_sentence turn that result into text. draw_accuracy paints the error vectors over the
 * dimmed final screen, with a legend strip below. write_accuracy_report runs these steps in order
 * for one run folder and writes accuracy.txt and accuracy.png there.
 */
#include "accuracy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "glyphs.h"
#include "run_folder.h"
#include "screen.h"
#include "text_files.h"

namespace sim {

namespace {

std::string px(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f px", v);
    return buf;
}

// Escapes only newline, double quote and backslash, and wraps the result in quotes; other bytes
// pass through unchanged.
std::string quoted_text(const std::string &s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Solves the 3x3 system m x = v by elimination with partial pivoting.
bool solve3(double m[3][3], double v[3], double x[3])
{
    // Each column picks the remaining row with the largest magnitude there, which keeps the
    // division below from using a tiny pivot; a pivot under 1e-12 counts as singular. Example:
    // three collinear points give such a pivot, so the fit fails. Rows of m and v are swapped and
    // eliminated in place, so the caller's arrays are overwritten.
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r) {
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) {
                pivot = r;
            }
        }
        if (std::fabs(m[pivot][col]) < 1e-12) {
            return false;
        }
        std::swap(m[col], m[pivot]);
        std::swap(v[col], v[pivot]);
        for (int r = col + 1; r < 3; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 3; ++c) {
                m[r][c] -= f * m[col][c];
            }
            v[r] -= f * v[col];
        }
    }
    // Back substitution on the now upper-triangular m, from the last row up.
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c) {
            s -= m[r][c] * x[c];
        }
        x[r] = s / m[r][r];
    }
    return true;
}

std::string worst_text(const aimed_report &r, double x, double y)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "tap %s aimed at (%.0f,%.0f) landed at (%.1f,%.1f), raw (%d,%d)",
                  r.label.c_str(), r.aim_x, r.aim_y, x, y, r.raw_x, r.raw_y);
    return buf;
}

std::string stats_text(const error_stats &s)
{
    return "mean " + px(s.mean) + ", p95 " + px(s.p95) + ", max " + px(s.max);
}

// Drawing on an RGB image.
struct canvas {
    image *img;
};

// Pixels outside the image are dropped, so shapes may run off the edges. Pixels are stored as
// interleaved RGB bytes, row by row.
void plot(canvas c, int x, int y, rgb colour)
{
    if (x < 0 || y < 0 || x >= static_cast<int>(c.img->width) ||
        y >= static_cast<int>(c.img->height)) {
        return;
    }
    const std::size_t i =
        (static_cast<std::size_t>(y) * c.img->width + static_cast<std::size_t>(x)) * 3U;
    c.img->rgb[i] = colour.r;
    c.img->rgb[i + 1] = colour.g;
    c.img->rgb[i + 2] = colour.b;
}

void line(canvas c, double x0, double y0, double x1, double y1, rgb colour)
{
    // One point per pixel along the longer axis, so the line has no gaps. Example: (0,0) to (10,3)
    // plots 11 points; a zero-length line plots one.
    const double steps = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    const int n = static_cast<int>(std::ceil(steps));
    for (int i = 0; i <= n; ++i) {
        const double f = n > 0 ? static_cast<double>(i) / n : 0.0;
        plot(c, static_cast<int>(std::lround(x0 + f * (x1 - x0))),
             static_cast<int>(std::lround(y0 + f * (y1 - y0))), colour);
    }
}

void ring(canvas c, double cx, double cy, double r, rgb colour)
{
    // At least 8 points per pixel of radius, which is more than the circumference of about 6.28 r,
    // so neighbouring points touch. Example: r = 6 gives 48 points; small rings get at least 16.
    const int n = std::max(16, static_cast<int>(8 * r));
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / n;
        plot(c, static_cast<int>(std::lround(cx + r * std::cos(a))),
             static_cast<int>(std::lround(cy + r * std::sin(a))), colour);
    }
}

// A 3x3 square marks the tip of an error vector.
void blob(canvas c, double cx, double cy, rgb colour)
{
    const int x = static_cast<int>(std::lround(cx));
    const int y = static_cast<int>(std::lround(cy));
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            plot(c, x + dx, y + dy, colour);
        }
    }
}

constexpr rgb AIM_COLOUR{40, 220, 60};
constexpr rgb PROGRAM_COLOUR{255, 60, 40};
constexpr rgb AFFINE_COLOUR{70, 140, 255};
constexpr rgb MARKER_COLOUR{255, 210, 0};
constexpr rgb LEGEND_TEXT{230, 230, 230};

// Text and symbols at twice the size on screens wide enough for it.
int legend_scale(unsigned width)
{
    // Both the legend's layout and legend_height use this, so the two always agree.
    return width >= 640 ? 2 : 1;
}

std::string figures_text(const error_stats &s)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "mean %.2f  p95 %.2f  max %.2f px", s.mean, s.p95, s.max);
    return buf;
}

// The key to the picture, in a strip below the screen: what each colour
// is, how much longer the vectors are drawn, and the headline figures.
void draw_legend(canvas c, unsigned top, const accuracy_result &acc, int vector_scale)
{
    // The layout is two rows of symbol and words, then three text rows, five in all, which
    // legend_height reserves room for.
    const int s = legend_scale(c.img->width);
    const int row = (GLYPH_HEIGHT + 5) * s;
    const int sym = 8 * s;  // room for a symbol before its words
    int x = 4 * s;
    int y = static_cast<int>(top) + 4 * s;
    // Draws the words after a symbol's slot and returns the x for the next symbol: past the slot,
    // past what draw_text returns, and three slots of gap.
    const auto symbol_text = [&](int at, const std::string &text) {
        return at + sym + draw_text(c.img, at + sym, y, s, text, LEGEND_TEXT) + 3 * sym;
    };
    const double mid = y + GLYPH_HEIGHT * s / 2.0;
    ring(c, x + 3 * s, mid, 3.0 * s, AIM_COLOUR);
    x = symbol_text(x, "aimed point");
    ring(c, x + 3 * s, mid, 2.0 * s, MARKER_COLOUR);
    symbol_text(x, "marker as seen");
    y += row;
    x = 4 * s;
    const double mid2 = y + GLYPH_HEIGHT * s / 2.0;
    line(c, x, mid2, x + 5 * s, mid2, PROGRAM_COLOUR);
    blob(c, x + 5 * s, mid2, PROGRAM_COLOUR);
    x = symbol_text(x, "touchcal error");
    line(c, x, mid2, x + 5 * s, mid2, AFFINE_COLOUR);
    blob(c, x + 5 * s, mid2, AFFINE_COLOUR);
    symbol_text(x, "affine fit error");
    y += row;
    draw_text(c.img, 4 * s, y, s,
              "error vectors drawn " + std::to_string(vector_scale) + "x longer", LEGEND_TEXT);
    y += row;
    draw_text(c.img, 4 * s, y, s, "touchcal:   " + figures_text(acc.stats), PROGRAM_COLOUR);
    y += row;
    draw_text(c.img, 4 * s, y, s,
              "affine fit: " +
                  (acc.have_affine ? figures_text(acc.affine_stats) : std::string("not possible")),
              AFFINE_COLOUR);
}

// "A, B and C".
std::string listed(const std::vector<std::string> &items)
{
    // Example: {"A"} gives "A", {"A","B"} gives "A and B", and an empty list gives "".
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            s += i + 1 == items.size() ? " and " : ", ";
        }
        s += items[i];
    }
    return s;
}

std::string share_text(double share)
{
    // Example: 0.02 prints as "2%".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g%%", share * 100.0);
    return buf;
}

std::string limits_text(const calibration_verdict &v)
{
    return share_text(MEAN_ERROR_SHARE) + " and " + share_text(WORST_ERROR_SHARE) +
           " of the screen's shorter side, " + std::to_string(v.side) + " px";
}

std::string cut_off_text(const calibration_verdict &v)
{
    return "the marker readings " + listed(v.cut_off) +
           " sit at an end of the controller's range (0 to " + std::to_string(RAW_LIMIT) + ")";
}

std::string fixed2(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

unsigned legend_height(unsigned width)
{
    // Five rows plus six pixels of margin, times the legend's scale.
    return static_cast<unsigned>((5 * (GLYPH_HEIGHT + 5) + 6) * legend_scale(width));
}

}  // namespace

error_stats compute_stats(const std::vector<double> &errors)
{
    // The count is kept even when there are no errors; then mean, p95, max and worst all stay 0.
    error_stats s{errors.size(), 0.0, 0.0, 0.0, 0};
    if (errors.empty()) {
        return s;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        sum += errors[i];
        // A strict comparison keeps the first of equal maxima; with all errors 0, worst stays 0.
        if (errors[i] > s.max) {
            s.max = errors[i];
            s.worst = i;
        }
    }
    s.mean = sum / static_cast<double>(errors.size());
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank. Example: 20 errors give rank ceil(19) = 19, the second largest; 10 errors give
    // ceil(9.5) = 10, the largest; 1 error gives rank 1.
    const auto rank =
        static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size())));
    s.p95 = sorted[std::max<std::size_t>(rank, 1) - 1];
    return s;
}

bool fit_affine(const std::vector<fit_point> &points, affine_map *out)
{
    if (points.size() < 3) {
        return false;
    }
    // Centred raw coordinates keep the normal equations well conditioned.
    double mx = 0.0, my = 0.0;
    for (const fit_point &p : points) {
        mx += p.raw_x;
        my += p.raw_y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    // Normal equations for the rows (raw_x, raw_y, 1): m is the sum of the products of each row
    // with itself, and vx and vy are the rows weighted by the screen coordinates.
    double m[3][3] = {};
    double vx[3] = {};
    double vy[3] = {};
    for (const fit_point &p : points) {
        const double row[3] = {p.raw_x - mx, p.raw_y - my, 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] += row[i] * row[j];
            }
            vx[i] += row[i] * p.screen_x;
            vy[i] += row[i] * p.screen_y;
        }
    }
    // solve3 overwrites its matrix, so the y solve needs its own copy.
    double m2[3][3];
    std::copy(&m[0][0], &m[0][0] + 9, &m2[0][0]);
    double cx[3], cy[3];
    if (!solve3(m, vx, cx) || !solve3(m2, vy, cy)) {
        return false;
    }
    // Back from centred coordinates.
    *out = affine_map{{cx[0], cx[1], cx[2] - cx[0] * mx - cx[1] * my},
                      {cy[0], cy[1], cy[2] - cy[0] * mx - cy[1] * my}};
    return true;
}

void apply_affine(const affine_map &m, double raw_x, double raw_y, double *x, double *y)
{
    *x = m.cx[0] * raw_x + m.cx[1] * raw_y + m.cx[2];
    *y = m.cy[0] * raw_x + m.cy[1] * raw_y + m.cy[2];
}

calibration_verdict judge_calibration(const run_record &run, const error_stats &stats)
{
    // Markers that were not captured are never judged.
    calibration_verdict v{false, false, 0, 0.0, 0.0, false, false, {}};
    for (const marker_record &m : run.markers) {
        if (!m.captured) {
            continue;
        }
        // A reading at 0 or at RAW_LIMIT is treated as cut off; both axes are checked separately,
        // so one marker can add two entries.
        if (m.raw_x <= 0 || m.raw_x >= RAW_LIMIT) {
            v.cut_off.push_back(m.name + " x " + std::to_string(m.raw_x));
        }
        if (m.raw_y <= 0 || m.raw_y >= RAW_LIMIT) {
            v.cut_off.push_back(m.name + " y " + std::to_string(m.raw_y));
        }
    }
    // Example: a 480x272 screen gives side 272, a mean limit of 5.44 px and a worst limit of 13.6
    // px. Without a known size the limits stay 0 and unjudged.
    if (run.screen_width > 0 && run.screen_height > 0) {
        v.judged = true;
        v.side = std::min(run.screen_width, run.screen_height);
        v.mean_limit = MEAN_ERROR_SHARE * v.side;
        v.worst_limit = WORST_ERROR_SHARE * v.side;
        v.mean_over = stats.mean > v.mean_limit;
        v.worst_over = stats.max > v.worst_limit;
    }
    // Cut-off readings alone make the verdict poor, even when the screen size is unknown.
    v.poor = !v.cut_off.empty() || v.mean_over || v.worst_over;
    return v;
}

bool compute_accuracy(const run_record &run, accuracy_result *out, std::string *error)
{
    *out = accuracy_result{};
    // Counts the distinct labels of every grid report, printed or not. The taps and errors lists
    // hold printed reports only, and their indices match.
    std::set<std::string> taps;
    for (const aimed_report &r : reports_of(run, aim_kind::grid)) {
        taps.insert(r.label);
        if (!r.printed) {
            ++out->unprinted;
            continue;
        }
        out->taps.push_back(r);
        out->errors.push_back(std::hypot(r.screen_x - r.aim_x, r.screen_y - r.aim_y));
    }
    out->tap_count = taps.size();
    // This guarantees non-empty taps, which accuracy_summary and draw_accuracy rely on when they
    // index by the worst error.
    if (out->taps.empty()) {
        *error = "the run has no grid taps with a trace line";
        return false;
    }
    out->stats = compute_stats(out->errors);
    out->verdict = judge_calibration(run, out->stats);
    std::vector<fit_point> fit;
    // The affine fit uses each captured marker's raw reading and its screen position; it needs
    // three markers that are not all on one line.
    for (const marker_record &m : run.markers) {
        if (m.captured) {
            fit.push_back({static_cast<double>(m.raw_x), static_cast<double>(m.raw_y),
                           static_cast<double>(m.screen_x), static_cast<double>(m.screen_y)});
        }
    }
    out->fit_markers = fit.size();
    out->have_affine = fit_affine(fit, &out->affine);
    if (out->have_affine) {
        // affine_x, affine_y and affine_errors are filled only when the fit worked, with indices
        // parallel to taps.
        for (const aimed_report &r : out->taps) {
            double x = 0.0, y = 0.0;
            apply_affine(out->affine, r.raw_x, r.raw_y, &x, &y);
            out->affine_x.push_back(x);
            out->affine_y.push_back(y);
            out->affine_errors.push_back(std::hypot(x - r.aim_x, y - r.aim_y));
        }
        out->affine_stats = compute_stats(out->affine_errors);
    }
    return true;
}

std::string accuracy_summary(const run_record &run, const accuracy_result &acc)
{
    std::string s = "accuracy: " + std::to_string(acc.tap_count) + " grid taps, " +
                    std::to_string(acc.taps.size()) + " reports";
    if (acc.unprinted > 0) {
        s += " (" + std::to_string(acc.unprinted) + " more without a trace line)";
    }
    s += "; panel: " + run.panel + "\n";
    // Valid because compute_accuracy returns false when no printed tap exists.
    const aimed_report &w = acc.taps[acc.stats.worst];
    s += "  touchcal:   " + stats_text(acc.stats) + "\n";
    s += "              worst " + worst_text(w, w.screen_x, w.screen_y) + "\n";
    if (acc.have_affine) {
        const std::size_t i = acc.affine_stats.worst;
        s += "  affine fit: " + stats_text(acc.affine_stats) + "  (least squares through " +
             std::to_string(acc.fit_markers) + " captured markers)\n";
        s += "              worst " + worst_text(acc.taps[i], acc.affine_x[i], acc.affine_y[i]) +
             "\n";
    } else {
        s += "  affine fit: not possible with " + std::to_string(acc.fit_markers) +
             " captured markers\n";
    }
    const calibration_verdict &v = acc.verdict;
    // POOR outranks the other two, so cut-off readings show as POOR even when the size is unknown.
    s += std::string("  verdict:    ") + (v.poor ? "POOR" : v.judged ? "good" : "not judged");
    std::string why;
    if (!v.cut_off.empty()) {
        why = cut_off_text(v);
    }
    // The reasons are joined with "; ": the cut-off readings first, then either the two limits or
    // the missing screen size.
    if (v.judged) {
        why += (why.empty() ? "" : "; ") + std::string("mean ") +
               (v.mean_over ? px(acc.stats.mean) + " over its limit " : "within its limit ") +
               px(v.mean_limit) + ", max " +
               (v.worst_over ? px(acc.stats.max) + " over " : "within ") + px(v.worst_limit) +
               " (" + limits_text(v) + ")";
    } else {
        why += (why.empty() ? "" : "; ") + std::string("the screen's size is unknown");
    }
    s += ": " + why + "\n";
    // Each attribute line shows the text quoted and escaped, or "nothing" when it is empty.
    for (const attribute_record &a : run.attributes) {
        s += "kernel attribute " + a.entry + "/calibration received: " +
             (a.text.empty() ? std::string("nothing") : quoted_text(a.text)) + "\n";
    }
    return s;
}

std::string verdict_sentence(const accuracy_result &acc)
{
    const calibration_verdict &v = acc.verdict;
    std::string s = v.poor ? "The calibration is poor: " : "The calibration is good: ";
    if (!v.cut_off.empty()) {
        s += cut_off_text(v) +
             ": the panel reaches beyond what the controller can report there, and the "
             "calibration is built on cut-off readings. ";
    }
    // The clause is capitalised when a cut-off sentence came before it.
    s += std::string(v.cut_off.empty() ? "the" : "The") + " operator's taps land " +
         px(acc.stats.mean) + " from where they were aimed on average and " + px(acc.stats.max) +
         " at worst";
    if (v.judged) {
        s += "; a calibration fit for use stays within " + fixed2(v.mean_limit) + " and " +
             px(v.worst_limit) + " (" + limits_text(v) + ")";
    }
    // The affine comparison is added only for a poor verdict, and only when the fit worked.
    if (v.poor && acc.have_affine) {
        s += "; the affine fit through the same " + std::to_string(acc.fit_markers) +
             " markers is off by " + fixed2(acc.affine_stats.mean) + " and " +
             px(acc.affine_stats.max);
    }
    return s + ".";
}

int draw_accuracy(const scenario &sc, int out_fd, const run_record &run, const accuracy_result &acc,
                  const std::string &png_name, std::string *error)
{
    const fb_geometry &fb = sc.fb;
    std::string raw;
    std::string why;
    // (A dump that is not a regular file leaves the screen black.)
    read_run_file(out_fd, "fb-final.raw", MAX_RUN_FILE_BYTES, &raw, &why);
    image img{fb.xres, fb.yres,
              render_visible(fb, reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size())};
    // Dividing by 3 dims the program's own drawing so the coloured marks stand out.
    for (std::uint8_t &v : img.rgb) {
        v = static_cast<std::uint8_t>(v / 3);  // the program's drawing, dimmed
    }
    // The legend's strip below the screen, black.
    img.height = accuracy_picture_height(fb.xres, fb.yres);
    img.rgb.resize(static_cast<std::size_t>(img.width) * img.height * 3U, 0);
    // Error vectors are drawn long enough to see: the largest one about a
    // third of the way to the next tap.
    double spacing = static_cast<double>(std::min(fb.xres, fb.yres));
    // Taps closer together than half a pixel are treated as the same point, as with several
    // reports of one tap, so they do not shrink the spacing to zero. With one tap the spacing
    // stays the screen's shorter side.
    for (std::size_t i = 0; i < acc.taps.size(); ++i) {
        for (std::size_t j = i + 1; j < acc.taps.size(); ++j) {
            const double d = std::hypot(acc.taps[i].aim_x - acc.taps[j].aim_x,
                                        acc.taps[i].aim_y - acc.taps[j].aim_y);
            if (d > 0.5) {
                spacing = std::min(spacing, d);
            }
        }
    }
    // The 0.1 px floor keeps the division finite when every error is 0.
    const double largest =
        std::max({acc.stats.max, acc.have_affine ? acc.affine_stats.max : 0.0, 0.1});
    // Example: a spacing of 100 px and a largest error of 2 px give 100 / 3 / 2 = 16.7, so the
    // scale is 16. The clamp keeps the scale between 1 and 50, so 0 can only mean failure.
    const int scale = std::clamp(static_cast<int>(spacing / 3.0 / largest), 1, 50);
    const canvas c{&img};
    // Every marker is circled, whether captured or not.
    for (const marker_record &m : run.markers) {
        ring(c, m.screen_x, m.screen_y, 4.0, MARKER_COLOUR);
    }
    for (std::size_t i = 0; i < acc.taps.size(); ++i) {
        const aimed_report &r = acc.taps[i];
        ring(c, r.aim_x, r.aim_y, 6.0, AIM_COLOUR);
        // The affine vector is drawn first, so the red touchcal vector lies on top where the two
        // overlap.
        if (acc.have_affine) {
            const double ex = r.aim_x + scale * (acc.affine_x[i] - r.aim_x);
            const double ey = r.aim_y + scale * (acc.affine_y[i] - r.aim_y);
            line(c, r.aim_x, r.aim_y, ex, ey, AFFINE_COLOUR);
            blob(c, ex, ey, AFFINE_COLOUR);
        }
        const double ex = r.aim_x + scale * (r.screen_x - r.aim_x);
        const double ey = r.aim_y + scale * (r.screen_y - r.aim_y);
        line(c, r.aim_x, r.aim_y, ex, ey, PROGRAM_COLOUR);
        blob(c, ex, ey, PROGRAM_COLOUR);
    }
    // Vectors stay on the screen's part of the picture; a grey rule sets
    // the legend off.
    const std::size_t strip = static_cast<std::size_t>(fb.yres) * img.width * 3U;
    // This must come after the vectors are drawn and before the legend, or vectors running off the
    // bottom of the screen would cover the legend.
    std::fill(img.rgb.begin() + static_cast<std::ptrdiff_t>(strip), img.rgb.end(), 0);
    std::fill_n(img.rgb.begin() + static_cast<std::ptrdiff_t>(strip), img.width * 3U, 90);
    draw_legend(c, fb.yres + 1, acc, scale);
    // The picture is written only after all drawing is done; on failure, 0 tells the caller that
    // `error` holds the reason.
    if (!write_run_png(out_fd, png_name, img, error)) {
        return 0;
    }
    return scale;
}

unsigned accuracy_picture_height(unsigned width, unsigned height)
{
    return height + legend_height(width);
}

bool write_accuracy_report(int out_fd, const std::string &out_dir, const scenario &sc,
                           std::string *summary, std::string *error)
{
    run_record run;
    accuracy_result acc;
    // The run is read and measured before anything is written, so a run with no printed taps
    // leaves both files unwritten.
    if (!read_run(out_fd, out_dir, sc, &run, error) || !compute_accuracy(run, &acc, error)) {
        return false;
    }
    *summary = accuracy_summary(run, acc);
    const std::string png = out_dir + "/accuracy.png";
    const int scale = draw_accuracy(sc, out_fd, run, acc, "accuracy.png", error);
    // The error from draw_accuracy names only the file, so the folder is prefixed here.
    if (scale == 0) {
        *error = out_dir + "/" + *error;
        return false;
    }
    *summary += "accuracy picture: " + png +
                " (aimed points green, markers yellow; error vectors " + std::to_string(scale) +
                "x longer: touchcal red, affine fit blue)\n";
    std::string why;
    // The text file repeats the summary, including the picture line added above.
    if (!write_run_file(out_fd, "accuracy.txt", *summary, run_access::replace, &why)) {
        *error = "cannot write " + out_dir + "/accuracy.txt: " + why;
        return false;
    }
    return true;
}

}  // namespace sim
