// A finished run told as the operator lived it: each line the program
// printed for a person (a prompt, an outcome), with the screenshot taken at
// it and the reports the operator sent until the next such line. The
// per-report trace lines are counted, not told.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

struct story_step {
    unsigned line;                   // the status line's number in the stream
    std::string text;                // the line as printed, without its newline
    std::string phase;               // "start", "marker", "swipe", "handoff", "drawing" or "other"
    std::string name;                // the step's file name stem, e.g. "marker-TL-prompt"
    std::string shot;                // the screenshot's file name in the run folder, or empty
    bool blank;                      // the screenshot shows a black screen only
    long touched;                    // reports with a finger until the next step
    long traced;                     // trace lines printed until the next step
    std::vector<std::string> trace;  // those trace lines
    bool cross_seen;                 // the operator saw a marker's cross on this screen
    int cross_x;                     // and where its centre is
    int cross_y;
    std::string cross_shot;  // a crop of the screen around that cross, or empty
    std::string same_as;     // the previous step's picture when this screen did not change
};

// The crop around a marker's cross: this many pixels either side of its
// centre.
constexpr int CROSS_CROP_REACH = 20;

struct run_story {
    std::vector<story_step> steps;
    long reads;       // controller reads answered
    long touched;     // of those, reports with a finger
    std::string end;  // the stand-in's "end ..." reason
};

// The name stem for a status line: its phase and step ("marker-TL-prompt",
// "swipe-horizontal-done", ...); `phase` gets the phase.
std::string step_name(const std::string &text, std::string *phase);

// Reads events.log text into `out`.
bool parse_story(const std::string &events, run_story *out, std::string *error);

// Looks at each step's screenshot in `dir`: marks black ones and ones
// identical to the step before, removes them, and renames the rest
// "NN-NAME.png" (NN the step's place in the run); writes "NN-NAME-cross.png",
// a crop around the cross, for each screen the operator saw a cross on; and
// renames the final screen "NN-drawing-final.png". Returns the final
// screen's new name in *final_shot (empty if none).
bool name_screenshots(const std::string &dir, run_story *story, std::string *final_shot,
                      std::string *error);

// The story for the terminal: one line per step, with the reports each
// phase traced.
std::string story_text(const run_story &story);

}  // namespace sim
