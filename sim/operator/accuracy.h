// How well the calibration maps the operator's grid taps: the distance
// from each point aimed at to the screen point the program printed for
// it, beside what a least-squares affine fit through the captured markers
// would have given for the same raw reports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run_record.h"
#include "scenario.h"

namespace sim {

struct error_stats {
    std::size_t count;
    double mean;
    double p95;  // nearest rank: the smallest error that 95% of the errors do not exceed
    double max;
    std::size_t worst;  // index of the largest error (the first of equals)
};

error_stats compute_stats(const std::vector<double> &errors);

// raw -> screen: x = cx[0] raw_x + cx[1] raw_y + cx[2], y likewise with cy.
struct affine_map {
    double cx[3];
    double cy[3];
};

struct fit_point {
    double raw_x;
    double raw_y;
    double screen_x;
    double screen_y;
};

// Least squares through three or more points not all on one line.
bool fit_affine(const std::vector<fit_point> &points, affine_map *out);

void apply_affine(const affine_map &m, double raw_x, double raw_y, double *x, double *y);

// The controller's raw coordinates run from 0 to this; a position beyond
// the range is read at its nearer end.
constexpr int RAW_LIMIT = 4095;

// The most a calibration fit for use is off, as shares of the screen's
// shorter side: on average over the operator's grid taps, and at the worst
// tap (a corner out of reach spoils a calibration that is good on average).
// The panel's flaws (noise, skew, keystone) are shares of its span, which
// covers the screen, and a screen's controls scale with it: so one share
// judges every screen size alike.
constexpr double MEAN_ERROR_SHARE = 0.02;
constexpr double WORST_ERROR_SHARE = 0.05;

// Whether the calibration maps the operator's taps well enough to use.
struct calibration_verdict {
    bool judged;  // the screen's size was known, and with it the limits
    bool poor;
    unsigned side;       // the screen's shorter side, pixels
    double mean_limit;   // pixels
    double worst_limit;  // pixels
    bool mean_over;
    bool worst_over;
    // Captured marker readings at an end of the controller's range, e.g.
    // "TR x 4095": the panel reaches beyond the range there, and the
    // calibration is built on cut-off numbers.
    std::vector<std::string> cut_off;
};

// Judges touchcal's figures on the run's screen, and its markers' readings.
calibration_verdict judge_calibration(const run_record &run, const error_stats &stats);

struct accuracy_result {
    std::vector<aimed_report> taps;  // the grid reports, printed ones only
    std::size_t unprinted;           // grid reports the program printed nothing for
    std::size_t tap_count;           // distinct grid taps
    std::vector<double> errors;      // per report: |printed - aimed|
    error_stats stats;
    bool have_affine;
    std::size_t fit_markers;
    affine_map affine;
    std::vector<double> affine_errors;  // per report: |affine(raw) - aimed|
    std::vector<double> affine_x;
    std::vector<double> affine_y;
    error_stats affine_stats;
    calibration_verdict verdict;  // on `stats`
};

// False when the run has no printed grid taps.
bool compute_accuracy(const run_record &run, accuracy_result *out, std::string *error);

// The text summary: the figures, the worst points, the verdict, what the
// attribute got.
std::string accuracy_summary(const run_record &run, const accuracy_result &acc);

// The verdict in a sentence or two, with its figures, for a person: starts
// "The calibration is poor: " or "The calibration is good: ".
std::string verdict_sentence(const accuracy_result &acc);

// The picture: the final screen dimmed, each aimed point circled, and the
// error vectors drawn `scale` times longer from it (touchcal's red, the
// affine fit's blue), written as `png_name` in the run's folder `out_fd`.
// Returns the scale used, 0 with `error`.
int draw_accuracy(const scenario &sc, int out_fd, const run_record &run, const accuracy_result &acc,
                  const std::string &png_name, std::string *error);

// The picture's height: the screen's and the legend's below it.
unsigned accuracy_picture_height(unsigned width, unsigned height);

// Everything for one run folder (`out_dir`, open as `out_fd`): reads it,
// writes accuracy.txt and accuracy.png there, and returns the summary
// text. What the program left there is read and replaced only as regular
// files (run_folder.h).
bool write_accuracy_report(int out_fd, const std::string &out_dir, const scenario &sc,
                           std::string *summary, std::string *error);

}  // namespace sim
