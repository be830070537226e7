#include "procedure/procedure.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "calibration/kernel_cal.h"

bool open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is taken, and those below are open,
        // so this fills exactly the closed one.
        if (open(NULL_DEVICE, O_RDWR) < 0) {
            perror("open /dev/null");
            return false;
        }
    }
    return true;
}

bool procedure_start(procedure_state *state)
{
    // Started with a standard descriptor closed, a device would take its
    // number, and the status lines would go to the touch controller.
    if (!open_standard_descriptors() || !touch_open(&state->link)) {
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
