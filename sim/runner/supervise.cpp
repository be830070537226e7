#include "supervise.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_folder.h"
#include "sim_common.h"

namespace sim {

namespace {

// What the program's environment adds to bubblewrap's own (the caller's
// without any preload or stand-in setting): set inside the sandbox only,
// so bubblewrap itself runs without the library.
std::vector<std::string> child_environment(const options &o, const std::string &preload_lib,
                                           const std::string &scenario_path,
                                           const std::string &shots)
{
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
        }
    }
    return {"LD_PRELOAD=" + preload,
            "ASAN_OPTIONS=" + asan,
            std::string(ENV_SCENARIO) + "=" + scenario_path,
            std::string(ENV_OUT) + "=" + o.out_dir,
            std::string(ENV_SHOTS) + "=" + shots,
            std::string(ENV_HANDSHAKE) + "=" + std::to_string(HANDSHAKE_SPAWN_FD)};
}

// Bubblewrap's own environment: the caller's, without a preload (a cross
// build's library would not even load into it) or a stand-in setting.
std::vector<std::string> sandbox_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("TOUCHCAL_SIM_", 0) != 0) {
            env.push_back(v);
        }
    }
    return env;
}

double now_s()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Copies what the program wrote on its status stream so far to the file
// and to our own standard error; false at the end of the stream. A file
// that cannot take it (a full disk) is named once, and the stream still
// flows, so the program is not stopped by a broken pipe.
bool pass_on_status(int from, int file, const std::string &file_name, std::string *write_error)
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
        if (write_error->empty() && write(file, buf, n) != got) {
            *write_error = file_name + ": " + std::strerror(errno == 0 ? ENOSPC : errno);
        }
        std::fwrite(buf, 1, n, stderr);
        std::fflush(stderr);
    }
}

// Ends the run at once when the runner is told to end (kill PID, ^C, a
// closed terminal): the sandbox goes with bubblewrap, and the runner then
// ends by the same signal.
[[noreturn]] void end_with(pid_t pid, int sig)
{
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Waits for the sandbox, passing on the status stream and serving the
// handshake, until it ends, the wall clock runs out, the program says
// nothing in time, or the runner is told to end.
void watch_program(const options &o, pid_t pid, int stream, int err_fd, int signals, handshake *hs,
                   run_outcome *outcome, supervision *watch, int *status)
{
    const std::string err_file = o.out_dir + "/" + STDERR_FILE;
    const double started = now_s();
    const double deadline = started + o.timeout_s;
    const double confirm_deadline = started + std::min(o.timeout_s, o.start_timeout_s);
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
            watch->wall_clock_ran_out = now >= deadline;
            watch->start_limit_ran_out = !watch->wall_clock_ran_out;
            return;
        }
        const double left = std::min(deadline, waiting ? confirm_deadline : deadline) - now;
        // Wake for output, the stand-in's word or a signal, and now and
        // then to see whether the sandbox ended.
        constexpr double POLL_S = 0.05;
        pollfd p[3] = {{stream, POLLIN, 0}, {hs->fd, POLLIN, 0}, {signals, POLLIN, 0}};
        poll(p, 3, static_cast<int>(std::min(left, POLL_S) * 1000.0) + 1);
        signalfd_siginfo info{};
        if ((p[2].revents & POLLIN) != 0 && read(signals, &info, sizeof info) == sizeof info) {
            end_with(pid, static_cast<int>(info.ssi_signo));
        }
        serve_handshake(hs);
        if (hs->failed) {
            // The program never ran; the process waits (so we could see
            // what it runs) until the run ends, and the run ends now.
            kill(pid, SIGKILL);
            waitpid(pid, status, 0);
            return;
        }
        if (stream >= 0 && !pass_on_status(stream, err_fd, err_file, &watch->write_error)) {
            close(stream);
            stream = -1;
        }
    }
}

}  // namespace

bool run_program(const options &o, const sandbox &box, int out_fd, const std::string &preload_lib,
                 const std::string &scenario_path, const std::string &shots,
                 const std::string &program_file, bool live, run_outcome *outcome, handshake *hs,
                 supervision *watch, std::string *error)
{
    std::vector<std::string> env_text = sandbox_environment();
    std::vector<char *> env;
    env.reserve(env_text.size() + 1);
    for (std::string &v : env_text) {
        env.push_back(v.data());
    }
    env.push_back(nullptr);
    constexpr int FILTER_FD = HANDSHAKE_SPAWN_FD + 1;
    std::vector<std::string> args =
        sandbox_command(box, o.out_dir, child_environment(o, preload_lib, scenario_path, shots),
                        FILTER_FD, o.command, program_file);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const std::string err_file = o.out_dir + "/" + STDERR_FILE;
    int status_pipe[2] = {-1, -1};
    int hs_pair[2] = {-1, -1};
    // The program's standard output and error, made by us in the folder
    // just emptied.
    std::string why;
    const int out_file = open_run_file(out_fd, STDOUT_FILE, run_access::replace, &why);
    const int err_fd =
        out_file < 0 ? -1 : open_run_file(out_fd, STDERR_FILE, run_access::replace, &why);
    if (err_fd < 0) {
        if (out_file >= 0) {
            close(out_file);
        }
        *error = "cannot start the program: " + why;
        return false;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hs_pair) != 0 ||
        !hear_senders(hs_pair[0]) || (live && pipe2(status_pipe, O_CLOEXEC) != 0)) {
        *error = "cannot start the program: " + std::string(std::strerror(errno));
        close(out_file);
        close(err_fd);
        return false;
    }
    lseek(box.filter_fd, 0, SEEK_SET);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_file, 1);
    posix_spawn_file_actions_adddup2(&actions, live ? status_pipe[1] : err_fd, 2);
    // The handshake comes in as descriptor 3, which the stand-in moves out
    // of the way before main, and the filter as 4, which bubblewrap closes;
    // no other descriptor reaches the sandbox, so the program numbers its
    // devices from 3 as on the board.
    posix_spawn_file_actions_adddup2(&actions, hs_pair[1], HANDSHAKE_SPAWN_FD);
    posix_spawn_file_actions_adddup2(&actions, box.filter_fd, FILTER_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, FILTER_FD + 1);
    // Closed only now, so the output files exist (empty) all the same.
    for (const int fd : o.closed_fds) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }

    // SIGCHLD stays blocked here so the wait below can time out, and the
    // signals that end the runner come through a descriptor; the child
    // gets an empty mask.
    sigset_t watched, old_set, empty_set;
    sigemptyset(&watched);
    sigemptyset(&empty_set);
    for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&watched, sig);
    }
    sigprocmask(SIG_BLOCK, &watched, &old_set);
    sigset_t ending = watched;
    sigdelset(&ending, SIGCHLD);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &empty_set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(hs_pair[1]);
    close(out_file);
    *hs = handshake{
        hs_pair[0], false, false, false, "", "", handshake_token(), file_identity(program_file),
        {}};
    fcntl(hs->fd, F_SETFL, O_NONBLOCK);
    if (live) {
        close(status_pipe[1]);
        fcntl(status_pipe[0], F_SETFL, O_NONBLOCK);
    }
    int stream = status_pipe[0];
    if (spawned != 0 || signals < 0) {
        if (live) {
            close(stream);
        }
        close(err_fd);
        close(hs->fd);
        hs->fd = -1;
        sigprocmask(SIG_SETMASK, &old_set, nullptr);
        *error = "cannot start " + box.bwrap + ": " + std::strerror(spawned != 0 ? spawned : errno);
        return false;
    }
    int status = 0;
    *outcome = run_outcome{};
    *watch = supervision{};
    watch_program(o, pid, stream, err_fd, signals, hs, outcome, watch, &status);
    close(signals);
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    // The sandbox has ended; whatever was written last is still in the pipes.
    if (serve_handshake(hs)) {
        close(hs->fd);
        hs->fd = -1;
    }
    if (stream >= 0) {
        fcntl(stream, F_SETFL, 0);
        pass_on_status(stream, err_fd, err_file, &watch->write_error);
        close(stream);
    }
    if (err_fd >= 0 && close(err_fd) != 0 && watch->write_error.empty()) {
        watch->write_error = err_file + ": " + std::strerror(errno);
    }
    // Bubblewrap ends with the started command's status, or 128+N when a
    // signal N ended it; killed itself, it was the runner's doing.
    constexpr int LAST_SIGNAL = 64;
    if (outcome->timed_out) {
        outcome->status = EXIT_WALL_TIMEOUT;
    } else if (WIFSIGNALED(status)) {
        outcome->signaled = true;
        outcome->status = 128 + WTERMSIG(status);
    } else {
        outcome->status = WEXITSTATUS(status);
        outcome->signaled = outcome->status > 128 && outcome->status <= 128 + LAST_SIGNAL;
    }
    return true;
}

}  // namespace sim
