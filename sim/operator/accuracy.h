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
};

// False when the run has no printed grid taps.
bool compute_accuracy(const run_record &run, accuracy_result *out, std::string *error);

// The text summary: the figures, the worst points, what the attribute got.
std::string accuracy_summary(const run_record &run, const accuracy_result &acc);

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
