// System-test cases: a scenario plus what the run must show (transcript,
// exit status, event log, screen pixels, sysfs writes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scenario.h"

namespace sim {

enum class check_kind { pixel, rect, lit, log, no_log, log_count, attr, fb_bytes };

enum class colour_test { white, black, lit, exact };

struct check {
    check_kind kind;
    std::string where;  // case file:line
    int x0, y0, x1, y1;
    colour_test colour;
    std::uint8_t r, g, b;
    unsigned shot;  // status line whose screenshot is checked, 0 for the final screen
    long long count;
    std::string pattern;
    std::string entry;
    std::vector<std::string> texts;
    unsigned long long offset;
    std::vector<std::uint8_t> bytes;
};

struct test_case {
    std::string name;
    std::vector<std::string> args;
    std::vector<int> closed_fds;  // 0, 1 or 2: started with that descriptor closed
    int exit_status;
    bool has_stderr;
    bool stderr_prefix_only;
    std::string stderr_text;
    bool has_stdout;
    std::string stdout_text;
    std::vector<check> checks;
};

// How the run ended, as the runner saw it.
struct run_outcome {
    int status;  // exit status, 128 + signal, or EXIT_WALL_TIMEOUT
    bool signaled;
    bool timed_out;
};

bool parse_case(const std::string &path, test_case *out, std::string *error);

// Status lines whose screenshots the checks need.
std::vector<unsigned> needed_shots(const test_case &tc);

// Checks a finished run, whose output folder `out_dir` is open as `out_fd`;
// returns true when every expectation holds, else `report` explains each
// failure.
bool check_case(const test_case &tc, const scenario &sc, const run_outcome &outcome, int out_fd,
                const std::string &out_dir, std::string *report);

// Helpers shared with the runner and its tests.
bool glob_match(const std::string &pattern, const std::string &text);
std::string line_diff(const std::string &expected, const std::string &actual);
std::vector<std::string> split_lines(const std::string &text);

}  // namespace sim
