// The calibration procedure: start-up, then the phases in their fixed order.
#pragma once

#include "calibration/touch_cal.h"
#include "display/fb_canvas.h"
#include "touch/touch_link.h"

// What the phases share for the whole run. It lives as long as the process;
// the devices are released only by the process ending.
struct procedure_state {
    touch_link link;
    fb_canvas canvas;
    touch_cal cal;
};

// Opens the touch link, zeroes the record and opens the canvas. On failure
// the diagnostic is already printed and false is returned.
bool procedure_start(procedure_state *state);

// The whole program: returns the exit status.
int run_procedure();
