// Judges one finished case from what the guest and the host left in its
// work folder.
#pragma once

#include <string>

#include "case_file.h"

// Checks the results in work_dir (share/out/..., screendump.png) against the
// case. Returns true when everything matches; otherwise *report says what
// differs: the transcript, a screen, the exit, or the kernel log. Writes
// PNG pictures of every captured screen (and, on a difference, the expected
// one and a difference picture) into work_dir.
bool check_case(const board_case &c, const std::string &case_path, const std::string &work_dir,
                std::string *report);
