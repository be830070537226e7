// What a whole run of the program must print, derived from the touch
// script alone: which report the program reads when, which lines that
// produces, and which reads leave the screen alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "board_script.h"

enum class line_kind {
    marker_prompt,  // "touch the %s marker and hold still..."
    marker_result,  // "  %s: raw=(%d,%d)"
    hswipe_prompt,
    vswipe_prompt,
    trace,  // "swipe raw=(%d,%d) -> screen=(%d,%d)" in a swipe test
    hswipe_done,
    vswipe_done,
    outcome,      // the hand-off's outcome line; its text comes from the case
    draw_prompt,  // "calibration done -- touch anywhere to draw"
    draw_trace,   // "raw=(%d,%d) -> screen=(%d,%d)" in free drawing
};

struct expected_line {
    line_kind kind;
    std::string marker;  // marker lines: TL, TR, BL, BR, CTR
    int raw_x = 0;       // marker results and traces
    int raw_y = 0;
    bool new_stroke = false;  // traces: the first point of a stroke
};

// A screen to capture mid-run: the one the program shows once status line
// `line` (counted from 1, the geometry line included) has been printed.
struct snapshot_request {
    std::string name;
    std::size_t line;
};

// Where the guest captures it, with the program stopped: valid when the
// program had issued between min_reads and max_reads reads, because then the
// screen is exactly what the first lines_before lines after the geometry
// line drew.
struct snapshot_window {
    std::string name;
    std::size_t min_reads;
    std::size_t max_reads;
    std::size_t lines_before;
};

struct run_model {
    std::vector<expected_line> lines;  // everything after the geometry line
    int corners[8] = {};               // tl_x, tl_y, tr_x, tr_y, bl_x, bl_y, br_x, br_y
    std::vector<snapshot_window> snapshots;
    std::size_t stop_reads = 0;  // once this many reads were issued, all is drawn
};

constexpr int SAMPLE_POLLS = 25;
constexpr const char *MARKER_NAMES[5] = {"TL", "TR", "BL", "BR", "CTR"};

// Follows the program through the script. Fails when the script ends before
// free drawing or draws nothing there, or when a snapshot's screen lasts
// through no read.
bool model_run(const board_script &s, const std::vector<snapshot_request> &snapshots,
               run_model *out, std::string *error);

// The exact text of a line; traces need the screen position the program
// printed, which the model cannot know.
std::string line_text(const expected_line &line, const std::string &outcome, int screen_x,
                      int screen_y);
