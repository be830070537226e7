// The output folder of a run: made or emptied before the program starts,
// and never someone else's folder. Every failure names the system's reason
// (a full disk, a read-only file system).
#pragma once

#include <string>

#include "scenario.h"

namespace sim {

// Empties (or creates) the folder and marks it as an output folder. A
// non-empty folder without the mark is someone else's and is left alone.
bool prepare_out_dir(const std::string &dir, std::string *error);

// A whole file; false with `error` naming the file and the system's reason.
bool write_file(const std::string &path, const std::string &text, std::string *error);

// The device listing the program walks, as a real folder in the output
// folder: one folder per entry, with an empty attribute file where the
// scenario gives one (sysfs_layout.cpp).
bool lay_out_sysfs(const scenario &sc, const std::string &dir, std::string *error);

}  // namespace sim
