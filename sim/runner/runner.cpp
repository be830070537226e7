// touchcal-sim: runs a program on the stand-in board and collects what it
// did, or runs a system-test case and checks it. The parts, in the order a
// run takes them: options.cpp (the command line), preflight.cpp (a program
// and library the dynamic loader can serve), sandbox.cpp (the machine's
// devices, processes and terminals out of reach), out_folder.cpp and sysfs_layout.cpp
// (the output folder), supervise.cpp (the program's start and end), and
// summary.cpp (what is said about the run). Which process writes the
// outputs is the preload library's output_rule.cpp.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "accuracy.h"
#include "case_check.h"
#include "launch.h"
#include "operator.h"
#include "options.h"
#include "out_folder.h"
#include "preflight.h"
#include "sandbox.h"
#include "scenario.h"
#include "sim_common.h"
#include "summary.h"
#include "supervise.h"

namespace {

using namespace sim;

std::string shots_for_case(const test_case &tc)
{
    std::string list = "list:";
    for (const unsigned n : needed_shots(tc)) {
        list += std::to_string(n) + ",";
    }
    if (list.back() == ',') {
        list.pop_back();
    }
    return list;
}

// Which executable is the program, as DEVICE:INODE; empty when it cannot
// be found (the start then reports it).
std::string identity(const std::string &path)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return "";
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Where the program chosen for a command starts among its words (the
// first word after its wrappers), so the checks of what the dynamic loader
// can serve look at it.
std::size_t wrapped_at(const std::vector<std::string> &command, const std::string &program)
{
    const std::string want = identity(program);
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (identity(loaded_program({command.begin() + static_cast<long>(i), command.end()})) ==
            want) {
            return i;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Nothing the caller left open (a device, a terminal, a socket) stays
    // with the runner, let alone reaches the program.
    close_range(3, ~0U, 0);
    ensure_standard_descriptors();
    options o{};
    std::string error;
    if (!parse_options(argc, argv, &o, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    if (o.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (!check_out_dir(o.out_dir, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    scenario sc{};
    test_case tc{};
    if (o.is_case && !parse_case(o.scenario_path, &tc, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    if (!load_scenario(o.scenario_path, &sc, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    // The operator's and the panel's profiles are read here too, so a
    // mistake in them is reported before the output folder is touched.
    if (sc.operator_profile.given) {
        operator_profile op;
        panel_profile panel;
        if (!load_operator_setup(sc, &op, &panel, &error)) {
            std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
            return EXIT_SETUP;
        }
    }
    std::string library;
    std::string link_dir;
    if (!preload_path(o.preload, &library, &link_dir, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    for (const std::string &a : tc.args) {
        o.command.push_back(a);
    }
    o.closed_fds = tc.closed_fds;
    // Which program the stand-in serves: the one --program names, or the
    // one the command runs as a user would take it; a command that runs
    // a script is refused, since any program of it could be the one.
    std::string program_file = o.program;
    std::size_t program_at = 0;
    if (o.program.empty()) {
        bool missing = false;
        if (!choose_program(o.command, &program_file, &missing, &error)) {
            std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
            remove_preload_link(link_dir);
            return missing ? EXIT_SETUP : EXIT_USAGE;
        }
        program_at = wrapped_at(o.command, program_file);
    } else if (identity(o.program).empty()) {
        std::fprintf(stderr, "touchcal-sim: --program %s: %s\n", o.program.c_str(),
                     std::strerror(errno));
        remove_preload_link(link_dir);
        return EXIT_USAGE;
    }
    if (!check_servable(std::vector<std::string>(o.command.begin() + static_cast<long>(program_at),
                                                 o.command.end()),
                        o.preload, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    // The preload library reads the scenario from an absolute path, since
    // the program may change its working folder.
    char resolved[PATH_MAX];
    if (realpath(o.scenario_path.c_str(), resolved) == nullptr) {
        std::fprintf(stderr, "touchcal-sim: %s: %s\n", o.scenario_path.c_str(),
                     std::strerror(errno));
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    // The program runs in a sandbox where this machine's devices,
    // processes and terminals are out of its reach, whatever it does with
    // the library. A machine where the sandbox cannot be made refuses the
    // run before the output folder is touched, so the previous run's
    // outputs stay as they were.
    sandbox box{};
    if (!prepare_sandbox(&box, &error) || !try_sandbox(box, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    // A launcher of another program (--program): when it ends by itself,
    // its status is the run's. A program found through a wrapper is the
    // run's program, which must be served.
    const bool launched =
        !o.program.empty() && identity(o.program) != identity(loaded_program(o.command));
    // The folder is opened once; everything in it is reached through that
    // descriptor, never by a path the program could have redirected.
    const int out_fd = prepare_out_dir(o.out_dir, &error);
    if (out_fd < 0 || !lay_out_sysfs(sc, out_fd, o.out_dir, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    char out_resolved[PATH_MAX];
    if (realpath(o.out_dir.c_str(), out_resolved) != nullptr) {
        o.out_dir = out_resolved;
    }
    std::string shots = o.shots.empty() ? (o.is_case ? shots_for_case(tc) : "each") : o.shots;
    run_outcome outcome{};
    handshake hs{-1, false, false, false, "", "", "", "", {}};
    supervision watch{};
    const bool live = !o.quiet && !o.is_case;
    const bool ran = run_program(o, box, out_fd, library, resolved, shots, program_file, live,
                                 &outcome, &hs, &watch, &error);
    remove_preload_link(link_dir);
    close_sandbox(&box);
    if (!ran) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    // From here on the folder holds what the program left: its files are
    // its words, read and written only as regular files (run_folder.h).
    std::string refused;
    const log_summary summary = summarize_log(out_fd, &refused);
    if (!stand_in_served(o, o.preload, launched, hs, outcome, watch, summary)) {
        return EXIT_SETUP;
    }
    if (!append_exit_line(o, out_fd, outcome, summary, &error)) {
        std::fprintf(stderr, "touchcal-sim: cannot write the run's outputs: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    if (!refused.empty()) {
        std::fprintf(stderr, "touchcal-sim: not read: %s/%s\n", o.out_dir.c_str(), refused.c_str());
    }
    if (!o.quiet && !live) {
        std::fflush(stdout);
        if (!print_run_file(out_fd, STDERR_FILE, stderr, &error)) {
            std::fprintf(stderr, "touchcal-sim: not shown: %s/%s: %s\n", o.out_dir.c_str(),
                         STDERR_FILE, error.c_str());
        }
        std::fflush(stderr);
    }
    if (!o.is_case) {
        print_summary(o, out_fd, outcome, summary);
        if (sc.operator_profile.given) {
            std::string report;
            if (write_accuracy_report(out_fd, o.out_dir, sc, &report, &error)) {
                std::fputs(report.c_str(), stdout);
            } else {
                std::printf("touchcal-sim: no accuracy report: %s\n", error.c_str());
            }
        }
        return outcome.status;
    }
    std::string report;
    const bool passed = check_case(tc, sc, outcome, out_fd, o.out_dir, &report);
    if (!o.quiet || !passed) {
        print_summary(o, out_fd, outcome, summary);
    }
    std::printf("%scase %s: %s\n", report.c_str(), tc.name.c_str(), passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
