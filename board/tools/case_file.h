// One emulated-board case: how the board is put together and what the
// program must do on it.
#pragma once

#include <istream>
#include <string>
#include <vector>

// raw = x0 + x_step * screen x, raw = y0 + y_step * screen y: how the
// script's author placed the touches, used to check that the calibrated
// points land where they were meant to.
struct panel_model {
    double x0 = 0;
    double x_step = 1;
    double y0 = 0;
    double y_step = 1;
};

struct board_case {
    std::string title;
    std::vector<std::string> device_tree;  // fragments under board/dts, without ".dtsi"
    std::string driver = "none";           // load | refuse | none
    bool screendump = false;               // host-side screendump of QEMU's display
    std::string scenario;                  // script path, relative to the case file
    int run_limit = 150;                   // seconds the program may run in the guest

    // A start-up failure: the one diagnostic line; exit status 1.
    std::string startup_failure;

    // A whole run.
    bool has_panel = false;
    panel_model panel;
    int width = 0, height = 0, bpp = 0, line_length = 0;
    std::string outcome;
    std::string kernel_log = "none";  // calibration | refused | none
};

bool parse_case(std::istream &in, board_case *out, std::string *error);
