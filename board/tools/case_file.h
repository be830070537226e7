// One emulated-board case: how the board is put together and what the
// program must do on it.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "run_model.h"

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
    // The board: armhf (vexpress-a9) or arm64 (virt); and the build of the
    // program that runs on it: armhf or aarch64 (arm64 board only).
    std::string board = "armhf";
    std::string program = "armhf";
    // arm64: the touch driver's device on bus 1 ("0x27"), "" for none.
    std::string touch_device;
    std::vector<std::string> device_tree;  // armhf: fragments under board/dts, without ".dtsi"
    std::string driver = "none";           // load | refuse | none
    bool screendump = false;               // host-side screendump of QEMU's display
    bool driver_selftest = false;          // offer the driver good and bad lines afterwards
    std::string scenario;                  // script path, relative to the case file; empty
                                           // when the case file has a [scenario] section
    bool inline_script = false;            // the case file's own [scenario] section
    int run_limit = 1200;                  // seconds the program may run in the guest: a hang guard

    // A start-up failure: the one diagnostic line; exit status 1.
    std::string startup_failure;

    // A whole run; the screen it must find is the scenario's "screen" line.
    bool has_panel = false;
    panel_model panel;
    std::string outcome;
    std::string kernel_log = "none";  // calibration | refused | none
    std::vector<snapshot_request> snapshots;
};

bool parse_case(std::istream &in, board_case *out, std::string *error);

// The file holding the case's touch script, or "" when it has none.
std::string script_path(const board_case &c, const std::string &case_path);
