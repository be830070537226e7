// Starting the program under the preload library and watching it until it
// ends: its status stream passed on as it is written, the handshake
// served, the wall-clock limits kept.
#pragma once

#include <string>

#include "case_check.h"
#include "launch.h"
#include "options.h"
#include "sandbox.h"

namespace sim {

// How the watch ended, beside the run's outcome.
struct supervision {
    bool wall_clock_ran_out;   // --timeout ran out (before the start or after it)
    bool start_limit_ran_out;  // --start-timeout ran out before the program said anything
    std::string write_error;   // the status stream could not be kept, and why
};

// Starts the command in the sandbox and waits for the sandbox to end: then
// no process of the run is left (sandbox.h). The output folder is open as
// `out_fd`. `program_file` is the executable that is the program: only a
// process running it takes the run. With `live`, the status stream reaches
// our standard error as it is written (and the file as well), rather than
// after the run. False with `error` when it cannot be started.
bool run_program(const options &o, const sandbox &box, int out_fd, const std::string &preload_lib,
                 const std::string &scenario_path, const std::string &shots,
                 const std::string &program_file, bool live, run_outcome *outcome, handshake *hs,
                 supervision *watch, std::string *error);

}  // namespace sim
