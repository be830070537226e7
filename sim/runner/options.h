// The runner's command line.
#pragma once

#include <string>
#include <vector>

namespace sim {

constexpr int EXIT_USAGE = 2;
// Both limits only stop a program that hangs: far above any run's time
// even on a busy machine, under an emulator or under valgrind, so that a
// slow run is never taken for a stuck one.
constexpr double DEFAULT_TIMEOUT_S = 600.0;
// How long a program may take to load the stand-in (a loaded machine, an
// emulator or valgrind start slowly) before the library says it is
// starting; its reading of the scenario after that is not counted. A
// program that says nothing in this time runs without the stand-in and is
// stopped.
constexpr double DEFAULT_START_TIMEOUT_S = 120.0;

extern const char USAGE[];

struct options {
    std::string scenario_path;
    bool is_case;
    std::string out_dir;
    std::string shots;
    double timeout_s;
    double start_timeout_s;
    std::string preload;
    std::string program;  // the executable that is the program (default: the command's)
    bool quiet;
    bool help;
    std::vector<std::string> command;
    std::vector<int> closed_fds;  // standard descriptors the program starts without
};

// False with `error` for words the runner does not take.
bool parse_options(int argc, char **argv, options *o, std::string *error);

}  // namespace sim
