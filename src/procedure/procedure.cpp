#include "procedure/procedure.h"

#include "calibration/kernel_cal.h"

bool procedure_start(procedure_state *state)
{
    if (!touch_open(&state->link)) {
        return false;
    }
    state->cal = touch_cal{};
    // A canvas failure leaves the touch descriptor to the process end.
    return canvas_open(&state->canvas);
}

int run_procedure()
{
    procedure_state state{};
    if (!procedure_start(&state)) {
        return 1;
    }
    capture_markers(&state);
    swipe_test(&state, swipe_direction::horizontal);
    swipe_test(&state, swipe_direction::vertical);
    hand_off_calibration(&state.cal);
    free_draw(&state);
}
