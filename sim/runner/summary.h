// What the runner says about a finished run: the summary of the program's
// event log, the exit line it adds, the outputs it lists, and, when the
// stand-in did not serve the program, why not.
#pragma once

#include <string>
#include <vector>

#include "case_check.h"
#include "launch.h"
#include "options.h"
#include "supervise.h"

namespace sim {

struct log_summary {
    std::string last_time;
    long long reads;
    long long lines;
    std::string end;      // why the stand-in ended the run ("cap virtual-time"), if it did
    bool ended;           // the stand-in saw the run end (an "end" line)
    std::string trouble;  // why the operator gave up, if it did
    std::vector<std::string> failed_shots;  // screenshots that could not be written, and why
};

// The program's event log in the output folder `out_fd`; only the program
// writes it. One that cannot be read (not a regular file, too large) is
// summarized as empty, and `refused` says why.
log_summary summarize_log(int out_fd, std::string *refused);

// Adds the runner's "exit" line to the event log; false with `error`.
bool append_exit_line(const options &o, int out_fd, const run_outcome &r, const log_summary &s,
                      std::string *error);

void print_summary(const options &o, int out_fd, const run_outcome &r, const log_summary &s);

// A file of the output folder, as much of it as is read back; false with
// `error` when it is not a regular file or cannot be read.
bool print_run_file(int out_fd, const std::string &name, FILE *to, std::string *error);

// Says why the program did not run, or ran without the stand-in, or why
// its outputs are not whole; true when it ran on the stand-in, or when
// the command (`launched`: a launcher of another program) ended by itself
// without starting the program.
bool stand_in_served(const options &o, const std::string &library, bool launched,
                     const handshake &hs, const run_outcome &outcome, const supervision &watch,
                     const log_summary &summary);

}  // namespace sim
