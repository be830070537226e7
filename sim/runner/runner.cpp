// touchcal-sim: runs a program on the stand-in board and collects what it
// did, or runs a system-test case and checks it.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "accuracy.h"
#include "case_check.h"
#include "isolation.h"
#include "launch.h"
#include "operator.h"
#include "preflight.h"
#include "scenario.h"
#include "sim_common.h"
#include "text_files.h"

namespace {

using namespace sim;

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

const char USAGE[] =
    "usage: touchcal-sim SCENARIO [options] -- PROGRAM [ARGS...]\n"
    "       touchcal-sim --case CASE [options] -- PROGRAM [ARGS...]\n"
    "options:\n"
    "  --out DIR           output folder (default: out/<scenario name>)\n"
    "  --screenshots WHEN  each (every status line, the default), key (all but the\n"
    "                      per-report trace lines), final or none\n"
    "  --timeout SECONDS   wall-clock limit for the whole run (default 600)\n"
    "  --start-timeout SECONDS  how long the program may take to load the stand-in\n"
    "                      library before it counts as not served (default 120)\n"
    "  --preload LIB       the stand-in library (default: the one built alongside)\n"
    "  --quiet             print only the summary (or, for a case, the verdict)\n"
    "Exit status: the program's own, 128+N when killed by signal N, 99 when the\n"
    "scenario ran out, 98 at a safety cap, 97 when the stand-in could not start,\n"
    "96 after the wall-clock timeout; for --case 0 when the case passes, else 1.\n";

struct options {
    std::string scenario_path;
    bool is_case;
    std::string out_dir;
    std::string shots;
    double timeout_s;
    double start_timeout_s;
    std::string preload;
    bool quiet;
    bool help;
    std::vector<std::string> command;
    std::vector<int> closed_fds;  // standard descriptors the program starts without
};

// A number of seconds: finite, above 0 and at most a year.
bool parse_seconds_option(const char *text, double *seconds)
{
    constexpr double MAX_S = 365.0 * 24 * 3600;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || !(v > 0) || v > MAX_S) {
        return false;
    }
    *seconds = v;
    return true;
}

bool parse_options(int argc, char **argv, options *o, std::string *error)
{
    o->timeout_s = DEFAULT_TIMEOUT_S;
    o->start_timeout_s = DEFAULT_START_TIMEOUT_S;
    o->preload = TOUCHCAL_SIM_PRELOAD;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--case" && has_value) {
            o->is_case = true;
            o->scenario_path = argv[++i];
        } else if (a == "--out" && has_value) {
            o->out_dir = argv[++i];
        } else if (a == "--screenshots" && has_value) {
            o->shots = argv[++i];
            if (o->shots != "each" && o->shots != "key" && o->shots != "final" &&
                o->shots != "none") {
                *error = "--screenshots takes each, key, final or none";
                return false;
            }
        } else if ((a == "--timeout" || a == "--start-timeout") && has_value) {
            if (!parse_seconds_option(argv[++i],
                                      a == "--timeout" ? &o->timeout_s : &o->start_timeout_s)) {
                *error = a + " wants a number of seconds above 0 and at most a year, not '" +
                         argv[i] + "'";
                return false;
            }
        } else if (a == "--preload" && has_value) {
            o->preload = argv[++i];
        } else if (a == "--quiet") {
            o->quiet = true;
        } else if (a == "--help" || a == "-h") {
            o->help = true;
            return true;
        } else if (a[0] != '-' && o->scenario_path.empty()) {
            o->scenario_path = a;
        } else {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    for (; i < argc; ++i) {
        o->command.emplace_back(argv[i]);
    }
    if (o->scenario_path.empty() || o->command.empty()) {
        *error = "a scenario (or --case) and '-- PROGRAM' are needed";
        return false;
    }
    if (o->out_dir.empty()) {
        std::string stem = o->scenario_path.substr(o->scenario_path.rfind('/') + 1);
        stem = stem.substr(0, stem.rfind('.'));
        o->out_dir = "out/" + stem;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The output folder.

bool make_dirs(const std::string &path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

int remove_entry(const char *path, const struct stat * /*st*/, int /*flag*/, FTW *ftw)
{
    if (ftw->level > 0) {
        // Entries of the folder itself; an attribute may have been made
        // read-only, which does not stop its removal.
        return remove(path) == 0 ? 0 : -1;
    }
    return 0;
}

bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Empties (or creates) the folder. A non-empty folder without our marker
// is someone else's and is left alone.
bool prepare_out_dir(const std::string &dir, std::string *error)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = dir + " exists and is not a folder";
            return false;
        }
        const std::string marker = dir + "/" + OUT_MARKER_FILE;
        bool empty = true;
        if (access(marker.c_str(), F_OK) != 0) {
            if (DIR *d = opendir(dir.c_str())) {
                while (const dirent *e = readdir(d)) {
                    empty = empty &&
                            (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
                }
                closedir(d);
            }
            if (!empty) {
                *error = "refusing to empty " + dir + ": it is not a touchcal-sim output folder";
                return false;
            }
        }
        if (nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            *error = "cannot empty " + dir + ": " + std::strerror(errno);
            return false;
        }
    } else if (!make_dirs(dir)) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    if (!write_file(dir + "/" + OUT_MARKER_FILE, "touchcal-sim output folder\n")) {
        *error = "cannot write in " + dir;
        return false;
    }
    return true;
}

// The device listing the program walks, as a real folder: one folder per
// entry, with an empty attribute file where the scenario gives one.
bool lay_out_sysfs(const scenario &sc, const std::string &dir, std::string *error)
{
    const std::string root = dir + "/" + SYSFS_DIR;
    if (mkdir(root.c_str(), 0755) != 0) {
        *error = "cannot create " + root;
        return false;
    }
    std::string failed;
    for (const sysfs_entry &e : sc.sysfs) {
        const std::string entry = root + "/" + e.name;
        if (failed.empty() &&
            (mkdir(entry.c_str(), 0755) != 0 || (e.attribute != attribute_kind::none &&
                                                 !write_file(entry + "/" + ATTRIBUTE_NAME, "")))) {
            failed = entry;
        }
    }
    if (!failed.empty()) {
        *error = "cannot lay out " + failed;
    }
    return failed.empty();
}

// ---------------------------------------------------------------------------
// Running.

std::vector<std::string> child_environment(const options &o, const std::string &preload_lib,
                                           const std::string &scenario_path,
                                           const std::string &shots)
{
    std::vector<std::string> env;
    std::string asan = "verify_asan_link_order=0";
    std::string preload = preload_lib;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) == 0) {
            // Appended piecewise: GCC 12 sees a false overlap in " " + substr.
            preload.append(" ").append(v, 11);
        } else if (v.rfind("ASAN_OPTIONS=", 0) == 0) {
            // A sanitized program must accept a library loaded before its
            // runtime; the other settings stay.
            asan.insert(0, v.substr(13) + ":");
        } else if (v.rfind("TOUCHCAL_SIM_", 0) != 0) {
            env.push_back(v);
        }
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back(std::string(ENV_SCENARIO) + "=" + scenario_path);
    env.push_back(std::string(ENV_OUT) + "=" + o.out_dir);
    env.push_back(std::string(ENV_SHOTS) + "=" + shots);
    env.push_back(std::string(ENV_HANDSHAKE) + "=" + std::to_string(HANDSHAKE_SPAWN_FD));
    return env;
}

double now_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Copies what the program wrote on its status stream so far to the file
// and to our own standard error; false at the end of the stream.
bool pass_on_status(int from, int file)
{
    char buf[4096];
    for (;;) {
        const ssize_t got = read(from, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got < 0 && errno == EAGAIN;
        }
        const auto n = static_cast<std::size_t>(got);
        if (write(file, buf, n) != got) {
            return false;
        }
        std::fwrite(buf, 1, n, stderr);
        std::fflush(stderr);
    }
}

// Waits for the child, passing on its status stream and serving the
// handshake, until it ends, the wall clock runs out, or it goes on without
// the stand-in.
void watch_program(const options &o, pid_t pid, int stream, int err_fd, handshake *hs,
                   run_outcome *outcome, int *status)
{
    const double started = now_s();
    const double deadline = started + o.timeout_s;
    const double confirm_deadline = started + std::min(o.timeout_s, o.start_timeout_s);
    sigset_t child_set;
    sigemptyset(&child_set);
    sigaddset(&child_set, SIGCHLD);
    for (;;) {
        if (waitpid(pid, status, WNOHANG) == pid) {
            return;
        }
        const double now = now_s();
        // Once the library has begun to start in the program, only the
        // wall clock limits it: reading a long scenario takes its time.
        const bool waiting = !hs->confirmed && !hs->started;
        if (now >= deadline || (waiting && now >= confirm_deadline)) {
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            outcome->timed_out = hs->confirmed;
            return;
        }
        const double left = std::min(deadline, waiting ? confirm_deadline : deadline) - now;
        if (stream < 0 && hs->fd < 0) {
            timespec wait{};
            wait.tv_sec = static_cast<time_t>(left);
            wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
            sigtimedwait(&child_set, nullptr, &wait);
            continue;
        }
        // Wake for output or the stand-in's word, and now and then to see
        // whether the child ended.
        constexpr double POLL_S = 0.05;
        pollfd p[2] = {{stream, POLLIN, 0}, {hs->fd, POLLIN, 0}};
        poll(p, 2, static_cast<int>(std::min(left, POLL_S) * 1000.0) + 1);
        serve_handshake(hs);
        if (hs->failed) {
            // The stand-in ends the process itself; the program never ran.
            waitpid(pid, status, 0);
            return;
        }
        if (stream >= 0 && !pass_on_status(stream, err_fd)) {
            close(stream);
            stream = -1;
        }
    }
}

// With `live`, the status stream reaches our standard error as it is
// written (and the file as well), rather than after the run.
bool run_program(const options &o, const std::string &preload_lib, const std::string &scenario_path,
                 const std::string &shots, bool live, run_outcome *outcome, handshake *hs,
                 std::string *error)
{
    std::vector<std::string> env_text = child_environment(o, preload_lib, scenario_path, shots);
    std::vector<char *> env;
    env.reserve(env_text.size() + 1);
    for (std::string &v : env_text) {
        env.push_back(v.data());
    }
    env.push_back(nullptr);
    std::vector<std::string> args = o.command;
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const std::string out_file = o.out_dir + "/" + STDOUT_FILE;
    const std::string err_file = o.out_dir + "/" + STDERR_FILE;
    int status_pipe[2] = {-1, -1};
    int hs_pair[2] = {-1, -1};
    int err_fd = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hs_pair) != 0 ||
        (live &&
         (pipe2(status_pipe, O_CLOEXEC) != 0 ||
          (err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0))) {
        *error = "cannot start the program: " + std::string(std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (live) {
        posix_spawn_file_actions_adddup2(&actions, status_pipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // The handshake comes in as descriptor 3, which the stand-in moves out
    // of the way before main; the runner's other descriptors stay out, so
    // the program numbers its devices from 3 as on the board.
    posix_spawn_file_actions_adddup2(&actions, hs_pair[1], HANDSHAKE_SPAWN_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, HANDSHAKE_SPAWN_FD + 1);
    // Closed only now, so the output files exist (empty) all the same.
    for (const int fd : o.closed_fds) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }

    // SIGCHLD stays blocked here so the wait below can time out; the child
    // gets an empty mask.
    sigset_t child_set, old_set, empty_set;
    sigemptyset(&child_set);
    sigemptyset(&empty_set);
    sigaddset(&child_set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_set, &old_set);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &empty_set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(hs_pair[1]);
    *hs = handshake{hs_pair[0], static_cast<int>(pid), "", false, false, false, ""};
    fcntl(hs->fd, F_SETFL, O_NONBLOCK);
    if (live) {
        close(status_pipe[1]);
        fcntl(status_pipe[0], F_SETFL, O_NONBLOCK);
    }
    int stream = status_pipe[0];
    if (spawned != 0) {
        if (live) {
            close(stream);
            close(err_fd);
        }
        close(hs->fd);
        hs->fd = -1;
        sigprocmask(SIG_SETMASK, &old_set, nullptr);
        *error = "cannot start " + o.command[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    *outcome = run_outcome{};
    watch_program(o, pid, stream, err_fd, hs, outcome, &status);
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    // The child has ended; whatever it wrote last is still in the pipes.
    if (serve_handshake(hs)) {
        close(hs->fd);  // a process the program left behind may hold the other end
        hs->fd = -1;
    }
    if (stream >= 0) {
        fcntl(stream, F_SETFL, 0);
        pass_on_status(stream, err_fd);
        close(stream);
    }
    if (err_fd >= 0) {
        close(err_fd);
    }
    if (outcome->timed_out) {
        outcome->status = EXIT_WALL_TIMEOUT;
    } else if (WIFSIGNALED(status)) {
        outcome->signaled = true;
        outcome->status = 128 + WTERMSIG(status);
    } else {
        outcome->status = WEXITSTATUS(status);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reporting.

struct log_summary {
    std::string last_time;
    long long reads;
    long long lines;
    std::string end;      // why the stand-in ended the run ("cap virtual-time"), if it did
    bool ended;           // the stand-in saw the run end (an "end" line)
    std::string trouble;  // why the operator gave up, if it did
    std::vector<std::string> failed_shots;  // screenshots that could not be written, and why
};

log_summary summarize_log(const std::string &path)
{
    std::string text;
    read_text_file(path, &text);
    log_summary s{"0.000000", 0, 0, "", false, "", {}};
    const std::string gave_up = " -> operator gives up: ";
    const std::string shot_failed = " ERROR screenshot ";
    for (const std::string &line : split_lines(text)) {
        ++s.lines;
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            s.last_time = line.substr(0, space);
            s.reads += line.compare(space, 9, " read fd ") == 0 ? 1 : 0;
            if (line.compare(space, 5, " end ") == 0) {
                s.end = line.substr(space + 5);
                s.ended = true;
            }
            if (line.compare(space, shot_failed.size(), shot_failed) == 0) {
                s.failed_shots.push_back(line.substr(space + shot_failed.size()));
            }
        }
        const auto why = line.find(gave_up);
        if (why != std::string::npos) {
            s.trouble = line.substr(why + gave_up.size());
        }
    }
    return s;
}

void append_exit_line(const options &o, const run_outcome &r, const log_summary &s)
{
    std::string line = s.last_time + " exit ";
    if (r.timed_out) {
        line += "wall-clock timeout";
    } else if (r.signaled) {
        line += "signal " + std::to_string(r.status - 128);
    } else {
        line += "status " + std::to_string(r.status);
    }
    const std::string path = o.out_dir + "/" + EVENTS_FILE;
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

unsigned count_shots(const std::string &dir)
{
    unsigned n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            n += name.rfind("screen-", 0) == 0 && name != FINAL_SHOT_FILE ? 1U : 0U;
        }
        closedir(d);
    }
    return n;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The outputs the run left, and only those.
std::string output_list(const std::string &dir)
{
    std::string list;
    const auto add = [&list](const std::string &item) {
        list += (list.empty() ? "" : ", ") + item;
    };
    for (const char *name : {STDERR_FILE, EVENTS_FILE}) {
        if (exists(dir + "/" + name)) {
            add(name);
        }
    }
    if (const unsigned shots = count_shots(dir)) {
        add("screen-NNNN.png (" + std::to_string(shots) + ", NNNN = status line)");
    }
    for (const char *name : {FINAL_SHOT_FILE, FB_DUMP_FILE}) {
        if (exists(dir + "/" + name)) {
            add(name);
        }
    }
    if (exists(dir + "/" + SYSFS_DIR)) {
        add(std::string(SYSFS_DIR) + "/");
    }
    return list;
}

void print_summary(const options &o, const run_outcome &r, const log_summary &s)
{
    std::string how;
    if (r.timed_out) {
        how = "was killed after the wall-clock timeout";
    } else if (r.signaled) {
        how = "was killed by signal " + std::to_string(r.status - 128);
    } else {
        how = "ended with status " + std::to_string(r.status);
        if (const char *meaning = exit_meaning(r.status)) {
            how += std::string(" (") + meaning;
            // A cap says which one, and why the operator gave up.
            if (r.status == EXIT_CAP && s.end.rfind("cap ", 0) == 0) {
                how += ": " + s.end.substr(4) + (s.trouble.empty() ? "" : ": " + s.trouble);
            }
            how += ")";
        }
    }
    std::printf("touchcal-sim: %s %s after %lld reads, %s s of virtual time\n",
                o.command[0].c_str(), how.c_str(), s.reads, s.last_time.c_str());
    std::printf("touchcal-sim: outputs in %s/: %s\n", o.out_dir.c_str(),
                output_list(o.out_dir).c_str());
    for (const std::string &failed : s.failed_shots) {
        std::printf("touchcal-sim: screenshot not written: %s\n", failed.c_str());
    }
}

void print_file(const std::string &path, FILE *to)
{
    std::string text;
    read_text_file(path, &text);
    std::fwrite(text.data(), 1, text.size(), to);
}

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

// Says why the program did not run, or ran without the stand-in; true when
// it ran on the stand-in.
bool stand_in_served(const options &o, const std::string &library, const handshake &hs,
                     const run_outcome &outcome, const log_summary &summary)
{
    if (hs.failed) {
        std::fprintf(stderr,
                     "touchcal-sim: the stand-in could not start: %s; %s was stopped before "
                     "its main\n",
                     hs.why.c_str(), o.command[0].c_str());
        return false;
    }
    if (hs.confirmed && (summary.ended || outcome.signaled || outcome.timed_out)) {
        return true;
    }
    if (hs.confirmed) {
        // The stand-in notes every ordinary end of a process it serves. The
        // program's process became another program without it (a wrapper
        // that cleared LD_PRELOAD, or started a static program).
        std::fprintf(stderr,
                     "touchcal-sim: the stand-in was not active in %s when it ended (status "
                     "%d): it became a program that runs without the stand-in library, "
                     "which saw none of this machine's devices (see %s/%s)\n",
                     o.command[0].c_str(), outcome.status, o.out_dir.c_str(), STDERR_FILE);
        return false;
    }
    if (hs.started) {
        std::fprintf(stderr,
                     "touchcal-sim: the stand-in was still starting in %s when the wall-clock "
                     "limit ran out, so it was stopped before its main\n",
                     o.command[0].c_str());
        return false;
    }
    std::string how = outcome.signaled ? "killed by signal " + std::to_string(outcome.status - 128)
                                       : "status " + std::to_string(outcome.status);
    std::fprintf(stderr,
                 "touchcal-sim: the stand-in was not active in %s: %s never said it was "
                 "serving it, so it was stopped (%s); it saw none of this machine's devices. "
                 "Does the library load (see %s/%s)?\n",
                 o.command[0].c_str(), library.c_str(), how.c_str(), o.out_dir.c_str(),
                 STDERR_FILE);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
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
    if (!check_servable(o.command, o.preload, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    // The preload library reads the scenario from an absolute path, since
    // the program may change its working folder.
    char resolved[PATH_MAX];
    if (realpath(o.scenario_path.c_str(), resolved) == nullptr ||
        !prepare_out_dir(o.out_dir, &error) || !lay_out_sysfs(sc, o.out_dir, &error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n",
                     error.empty() ? std::strerror(errno) : error.c_str());
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    char out_resolved[PATH_MAX];
    if (realpath(o.out_dir.c_str(), out_resolved) != nullptr) {
        o.out_dir = out_resolved;
    }
    std::string shots = o.shots.empty() ? (o.is_case ? shots_for_case(tc) : "each") : o.shots;
    // From here on, the kernel keeps the program away from this machine's
    // own devices, whatever the program does with the library.
    if (!isolate_from_devices(&error)) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        remove_preload_link(link_dir);
        return EXIT_SETUP;
    }
    run_outcome outcome{};
    handshake hs{-1, -1, "", false, false, false, ""};
    const bool live = !o.quiet && !o.is_case;
    const bool ran = run_program(o, library, resolved, shots, live, &outcome, &hs, &error);
    remove_preload_link(link_dir);
    if (!ran) {
        std::fprintf(stderr, "touchcal-sim: %s\n", error.c_str());
        return EXIT_SETUP;
    }
    const log_summary summary = summarize_log(o.out_dir + "/" + EVENTS_FILE);
    if (!stand_in_served(o, o.preload, hs, outcome, summary)) {
        return EXIT_SETUP;
    }
    append_exit_line(o, outcome, summary);
    if (!o.quiet && !live) {
        std::fflush(stdout);
        print_file(o.out_dir + "/" + STDERR_FILE, stderr);
        std::fflush(stderr);
    }
    if (!o.is_case) {
        print_summary(o, outcome, summary);
        if (sc.operator_profile.given) {
            std::string report;
            if (write_accuracy_report(o.out_dir, sc, &report, &error)) {
                std::fputs(report.c_str(), stdout);
            } else {
                std::printf("touchcal-sim: no accuracy report: %s\n", error.c_str());
            }
        }
        return outcome.status;
    }
    std::string report;
    const bool passed = check_case(tc, sc, outcome, o.out_dir, &report);
    if (!o.quiet || !passed) {
        print_summary(o, outcome, summary);
    }
    std::printf("%scase %s: %s\n", report.c_str(), tc.name.c_str(), passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
