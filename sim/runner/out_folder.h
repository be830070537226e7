// The output folder of a run: made or emptied before the program starts,
// and never someone else's folder. Every failure names the system's reason
// (a full disk, a read-only file system). What the folder holds after a
// run is the program's: it is read back through run_folder.h.
#pragma once

#include <string>

#include "scenario.h"

namespace sim {

// Refuses, before anything is made, a folder the sandbox would hide from
// the program (in /dev, /proc or /sys, which it has of its own) or one
// that is not a folder; false with a one-line `error`.
bool check_out_dir(const std::string &dir, std::string *error);

// Empties (or creates) the folder and marks it as an output folder. A
// non-empty folder without the mark is someone else's and is left alone.
// Returns the folder's descriptor, which every later access goes through,
// or -1 with `error`.
int prepare_out_dir(const std::string &dir, std::string *error);

// The device listing the program walks, as a real folder in the output
// folder: one folder per entry, with an empty attribute file where the
// scenario gives one (sysfs_layout.cpp).
bool lay_out_sysfs(const scenario &sc, int out_fd, const std::string &dir, std::string *error);

}  // namespace sim
