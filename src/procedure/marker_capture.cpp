// Marker capture: average the raw readings while the finger rests on each cross.
#include <cstdio>

#include <unistd.h>

#include "procedure/procedure.h"

// Right and bottom markers sit MARKER_INSET + 1 in from the far edge: for a width of 800, right is
// 775, so TL to TR spans 751 pixels, which is 800 - SPAN_MARGIN in the mapping.
void marker_table(std::uint32_t width, std::uint32_t height, marker table[MARKER_COUNT])
{
    const std::int32_t right = screen_coordinate(std::int64_t{width} - MARKER_INSET - 1);
    const std::int32_t bottom = screen_coordinate(std::int64_t{height} - MARKER_INSET - 1);
    table[0] = {"TL", MARKER_INSET, MARKER_INSET, &touch_cal::tl_x, &touch_cal::tl_y};
    table[1] = {"TR", right, MARKER_INSET, &touch_cal::tr_x, &touch_cal::tr_y};
    table[2] = {"BL", MARKER_INSET, bottom, &touch_cal::bl_x, &touch_cal::bl_y};
    table[3] = {"BR", right, bottom, &touch_cal::br_x, &touch_cal::br_y};
    // Half of any 32-bit size is a coordinate.
    table[4] = {"CTR", static_cast<std::int32_t>(width / 2), static_cast<std::int32_t>(height / 2),
                nullptr, nullptr};
}

void capture_marker(procedure_state *state, const marker *target, touch_report *report)
{
    canvas_clear(&state->canvas);
    draw_cross(&state->canvas, target->x, target->y);
    fprintf(stderr, "touch the %s marker and hold still...\n", target->name);

    // Waits for a read that reports a finger down before sampling begins.
    while (touch_read(&state->link, report) == 0 || report->touched == 0) {
        usleep(POLL_INTERVAL_US);
    }

    int count = 0;
    std::int32_t sum_x = 0;
    std::int32_t sum_y = 0;
    // At least half a second of polls; polls without a touch are left out, so count can be below
    // SAMPLE_COUNT.
    for (int poll = 0; poll < SAMPLE_COUNT; ++poll) {
        if (touch_read(&state->link, report) != 0 && report->touched != 0) {
            ++count;
            sum_x += report->raw_x;
            sum_y += report->raw_y;
        }
        usleep(POLL_INTERVAL_US);
    }
    // With no touched sample, the report still holds the touch that ended
    // the wait above.
    const std::int32_t avg_x = count > 0 ? sum_x / count : report->raw_x;
    const std::int32_t avg_y = count > 0 ? sum_y / count : report->raw_y;

    // Waits for the lift, so the next marker does not start on the touch just sampled.
    while (touch_read(&state->link, report) == 0 || report->touched != 0) {
        usleep(POLL_INTERVAL_US);
    }
    canvas_clear(&state->canvas);
    fprintf(stderr, "  %s: raw=(%d,%d)\n", target->name, avg_x, avg_y);
    // The centre marker has no fields in the record: its average is only printed.
    if (target->dest_x != nullptr) {
        state->cal.*(target->dest_x) = avg_x;
        state->cal.*(target->dest_y) = avg_y;
    }
    sleep(MARKER_PAUSE_S);
}

void capture_markers(procedure_state *state)
{
    marker table[MARKER_COUNT];
    marker_table(state->canvas.var.xres, state->canvas.var.yres, table);
    touch_report report{};
    // Markers run in table order, so the four corners are stored before the centre is touched.
    for (const marker &target : table) {
        capture_marker(state, &target, &report);
    }
}
