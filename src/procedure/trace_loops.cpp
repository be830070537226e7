// The swipe tests and free drawing: follow the finger through the calibration.
#include <cstdio>

#include <unistd.h>

#include "procedure/procedure.h"

namespace {

screen_point map_report(const procedure_state *state, const touch_report *report)
{
    return map_to_screen(&state->cal, report->raw_x, report->raw_y, state->canvas.var.xres,
                         state->canvas.var.yres);
}

}  // namespace

void swipe_test(procedure_state *state, swipe_direction direction)
{
    const fb_canvas *canvas = &state->canvas;
    const bool horizontal = direction == swipe_direction::horizontal;
    // Half of any 32-bit size is a coordinate.
    const int guide_y = static_cast<int>(canvas->var.yres / 2);
    const int guide_x = static_cast<int>(canvas->var.xres / 2);

    canvas_clear(canvas);
    if (horizontal) {
        draw_hline(canvas, guide_y);
        fprintf(stderr, "swipe left to right along the line, then lift...\n");
    } else {
        draw_vline(canvas, guide_x);
        fprintf(stderr, "swipe top to bottom along the line, then lift...\n");
    }

    // Each segment starts on the guide at the previous point's position
    // along it, so a swipe that strays shows as a fringe off the line.
    touch_report report{};
    int previous = -1;
    bool seen = false;
    for (;;) {
        if (touch_read(&state->link, &report) != 0) {
            if (report.touched == 0 && seen) {
                break;
            }
            if (report.touched != 0) {
                const screen_point p = map_report(state, &report);
                fprintf(stderr, "swipe raw=(%d,%d) -> screen=(%d,%d)\n", report.raw_x, report.raw_y,
                        p.x, p.y);
                if (previous < 0) {
                    draw_dot(canvas, p.x, p.y);
                } else if (horizontal) {
                    draw_thick_line(canvas, previous, guide_y, p.x, p.y);
                } else {
                    draw_thick_line(canvas, guide_x, previous, p.x, p.y);
                }
                previous = horizontal ? p.x : p.y;
                seen = true;
            }
        }
        usleep(POLL_INTERVAL_US);
    }
    fputs(horizontal ? "horizontal swipe test done\n" : "vertical swipe test done\n", stderr);
}

void free_draw(procedure_state *state)
{
    const fb_canvas *canvas = &state->canvas;
    canvas_clear(canvas);
    fprintf(stderr, "calibration done -- touch anywhere to draw\n");

    touch_report report{};
    screen_point previous{-1, -1};
    for (;;) {
        if (touch_read(&state->link, &report) != 0) {
            if (report.touched == 0) {
                // A lift ends the stroke: the next touch starts a new one.
                previous = {-1, -1};
            } else {
                const screen_point p = map_report(state, &report);
                fprintf(stderr, "raw=(%d,%d) -> screen=(%d,%d)\n", report.raw_x, report.raw_y, p.x,
                        p.y);
                if (previous.x < 0) {
                    draw_dot(canvas, p.x, p.y);
                } else {
                    draw_thick_line(canvas, previous.x, previous.y, p.x, p.y);
                }
                previous = p;
            }
        }
        usleep(POLL_INTERVAL_US);
    }
}
