// Starting the program under the preload library and watching it until it
// ends: its status stream passed on as it is written, the handshake
// served, the wall-clock limits kept.
#pragma once

#include <string>

#include "case_check.h"
#include "launch.h"
#include "options.h"

namespace sim {

// How the watch ended, beside the run's outcome.
struct supervision {
    bool wall_clock_ran_out;  // --timeout ran out (before the start or after it)
    std::string write_error;  // the status stream could not be kept, and why
};

// Starts the command and waits for it. With `live`, the status stream
// reaches our standard error as it is written (and the file as well),
// rather than after the run. False with `error` when it cannot be started.
bool run_program(const options &o, const std::string &preload_lib, const std::string &scenario_path,
                 const std::string &shots, bool live, run_outcome *outcome, handshake *hs,
                 supervision *watch, std::string *error);

}  // namespace sim
