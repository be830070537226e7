// The calibration procedure: start-up, then the phases in their fixed order.
#pragma once

#include <cstdint>

#include "calibration/touch_cal.h"
#include "display/fb_canvas.h"
#include "touch/touch_link.h"

// Every loop that polls the controller sleeps this long after each read
// that does not end the loop.
constexpr unsigned POLL_INTERVAL_US = 20000;
// Polls taken while the finger rests on a marker.
constexpr int SAMPLE_COUNT = 25;
// Pause after each marker, so the operator can move on.
constexpr unsigned MARKER_PAUSE_S = 1;
constexpr int MARKER_COUNT = 5;
// What a closed standard descriptor is given at start-up.
constexpr const char *NULL_DEVICE = "/dev/null";

// What the phases share for the whole run. It lives as long as the process;
// the devices are released only by the process ending.
struct procedure_state {
    touch_link link;
    fb_canvas canvas;
    touch_cal cal;
};

// One calibration target: a cross on the screen and the two fields of the
// record that receive the averaged raw reading (null for none).
struct marker {
    const char *name;
    std::int32_t x;
    std::int32_t y;
    std::int32_t touch_cal::*dest_x;
    std::int32_t touch_cal::*dest_y;
};

enum class swipe_direction { horizontal, vertical };

// The five markers in capture order for a screen of width by height.
void marker_table(std::uint32_t width, std::uint32_t height, marker table[MARKER_COUNT]);

// Runs one marker: cross, prompt, wait for a finger, sample, wait for the
// lift, print and store the average, pause. report persists across markers.
void capture_marker(procedure_state *state, const marker *target, touch_report *report);

// The marker capture phase: all five markers in order.
void capture_markers(procedure_state *state);

// Traces one guided swipe; returns when the finger lifts after touching.
void swipe_test(procedure_state *state, swipe_direction direction);

// Paints every stroke through the calibration until the process is killed.
[[noreturn]] void free_draw(procedure_state *state);

// Gives each closed descriptor of 0, 1 and 2 the null device, read-write,
// so that no device opened later takes one of them. False (with the
// diagnostic printed) when the null device cannot be opened.
bool open_standard_descriptors();

// Makes sure the standard descriptors are open, then opens the touch link,
// zeroes the record and opens the canvas. On failure the diagnostic is
// already printed and false is returned.
bool procedure_start(procedure_state *state);

// The whole program: returns only after a start-up failure, with the exit
// status.
int run_procedure();
