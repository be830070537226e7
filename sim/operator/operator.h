// The simulated operator: a person at the board who reads the program's
// status lines, looks at the screen and answers each controller read with
// what their finger does on the simulated panel at that moment.
//
// It knows only what a person is told: a "touch the NAME marker" prompt
// means pressing the cross on the screen until the press has lasted long
// enough; a "swipe ... along the line" prompt means following the line
// on the screen end to end in the direction the prompt names; "touch
// anywhere to draw" means it is free to tap and draw. The cross, the line
// and everything it aims at are found on the screen or derived from the
// screen size, never taken from the program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "panel.h"
#include "scenario.h"
#include "settings.h"
#include "vision.h"

namespace sim {

// Timing in polls: one poll is one controller read.
struct operator_profile {
    long idle_polls = 4;              // no finger before each press (reaction time)
    long hold_polls = 45;             // a press on a marker
    long swipe_polls = 40;            // one swipe, end to end
    double swipe_margin_percent = 3;  // a swipe starts and ends this far in from the line's ends
    long grid_columns = 5;            // taps in free drawing, an odd count takes in the centre
    long grid_rows = 5;
    double grid_margin_percent = 6;  // outermost taps this far in from the screen edges
    long tap_polls = 3;              // one tap
    long stroke_polls = 48;          // one drawn stroke
    long patience_polls = 500;       // with nothing to do for this long, give up
};

bool apply_operator_settings(const std::vector<setting> &settings, operator_profile *out,
                             std::string *error);

// The operator and panel a scenario names, files read and settings applied
// on top of the built-in values.
bool load_operator_setup(const scenario &sc, operator_profile *op, panel_profile *panel,
                         std::string *error);

struct planned_step {
    bool touched;
    double x;  // screen point aimed at
    double y;
    std::string note;
};

enum class operator_act { lift, touch, done, give_up };

struct operator_answer {
    operator_act act;
    int raw_x;
    int raw_y;
    std::string note;  // what the operator is doing, for the event log
};

struct operator_run {
    operator_profile profile;
    panel_profile panel;
    noise_source noise;
    unsigned width;
    unsigned height;
    std::vector<planned_step> plan;
    std::size_t next;
    bool press_ends_on_news;  // a marker press: a status line during it lifts the finger
    bool finger_down;
    bool done_after_plan;
    long idle_reads;
    std::string last_line;
    std::string trouble;             // why the operator has nothing to do, if it is stuck
    std::vector<std::string> notes;  // perceptions for the event log, taken by the caller
};

void operator_start(operator_run *run, const operator_profile &profile, const panel_profile &panel,
                    unsigned width, unsigned height);

// One completed status line, with the screen as it is at that moment.
void operator_hears(operator_run *run, const std::string &line, const screen_view &screen);

// The answer to one controller read.
operator_answer operator_next(operator_run *run);

// The free-drawing plan on a W x H screen: grid taps, then strokes.
std::vector<planned_step> drawing_plan(const operator_profile &profile, unsigned width,
                                       unsigned height);

// Grid positions along one axis of `size` pixels: `count` points from the
// margin to size - 1 - margin, rounded to whole pixels.
std::vector<int> grid_positions(long count, double margin_percent, unsigned size);

}  // namespace sim
