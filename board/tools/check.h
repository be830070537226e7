// Judges one finished case from what the guest and the host left in its
// work folder.
#pragma once

#include <cstddef>
#include <string>

#include "case_file.h"

// Checks the results in work_dir (share/out/..., screendump.png) against the
// case. Returns true when everything matches; otherwise *report says what
// differs: the transcript, a screen, the exit, or the kernel log. Writes
// PNG pictures of every captured screen (and, on a difference, the expected
// one and a difference picture) into work_dir.
// Lines offered to the stand-in driver by a driver self-test, and whether
// it must take each: eight integers from 0 to 4095, blank-separated.
struct driver_line {
    const char *text;
    bool accepted;
};
extern const driver_line DRIVER_SELFTEST_LINES[];
extern const std::size_t DRIVER_SELFTEST_COUNT;

bool check_case(const board_case &c, const std::string &case_path, const std::string &work_dir,
                std::string *report);
