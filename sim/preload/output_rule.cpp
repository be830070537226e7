// Only the program writes a run's outputs. A program is often started
// through a shell, a pipeline or beside a background job, and every one of
// those processes carries the library. Each is served, but what it logs is
// held back until it is known whose run it is. Only a process running the
// program's executable has the stand-in at all (a shell, a probe or a
// launcher around it sees no device); the first of them to use one of the
// stand-in's devices claims the run (a file made with O_EXCL in the output
// folder), and when none did, the first to end claims it. A forked child
// of the program never does. The claimant alone writes the event log, the screenshots,
// the framebuffer dump, the attributes and the end line. Any other process
// writes what it logged to other-processes.log when it ends; one that
// reaches for the devices after another claimed the run gets no stand-in
// from then on, and the kernel keeps it off the machine's devices.
#include "stand_in.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handshake.h"
#include "sim_common.h"

namespace sim::preload {

namespace {

// Made once, holding our process id; a process that exec'd keeps its claim.
bool claim_run(const sim_state *s)
{
    depth_guard guard;
    const std::string path = out_path(s, PROGRAM_CLAIM_FILE);
    const std::string me = std::to_string(getpid());
    const int made = REAL(open)(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
        const bool ok = write_all(made, me.data(), me.size());
        REAL(close)(made);
        if (!ok) {
            output_failure(path, errno);
        }
        return true;
    }
    if (errno != EEXIST) {
        output_failure(path, errno);
    }
    const int fd = REAL(open)(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[32] = {};
    const ssize_t got = fd >= 0 ? REAL(read)(fd, buf, sizeof buf - 1) : -1;
    if (fd >= 0) {
        REAL(close)(fd);
    }
    return got > 0 && me == std::string(buf, static_cast<std::size_t>(got));
}

void write_held_lines(sim_state *s, int fd, const std::string &prefix, const std::string &name)
{
    for (const std::string &line : s->held_lines) {
        const std::string text = prefix + line;
        if (!write_all(fd, text.data(), text.size())) {
            output_failure(out_path(s, name), errno);
        }
    }
    s->held_lines.clear();
}

}  // namespace

bool runs_program()
{
    // The runner's mark first: where it is there, nothing in the
    // environment counts. (Loaded by hand, without any setting, the
    // library serves every process.)
    depth_guard guard;
    struct stat want {};
    std::string want_id;
    if (stat(PROGRAM_MARK, &want) == 0) {
        want_id = std::to_string(want.st_dev) + ":" + std::to_string(want.st_ino);
    } else if (const char *named = std::getenv(ENV_PROGRAM)) {
        want_id = named;
    } else {
        return true;
    }
    // The path, not /proc/self/exe itself: an emulator answers for its
    // program's path, and the kernel for the emulator.
    char path[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    struct stat st {};
    if (want_id.empty() || n <= 0 || stat(path, &st) != 0) {
        return false;
    }
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == want_id;
}

void forked_child(sim_state *s)
{
    s->held_lines.clear();
    s->held_shots.clear();
    if (s->role == run_role::program && s->log_fd >= 0) {
        REAL(close)(s->log_fd);
        s->log_fd = -1;
    }
    s->role = run_role::other;
}

bool settle_role(sim_state *s)
{
    if (s->role != run_role::undecided) {
        return s->role == run_role::program;
    }
    // A process of the program claims the run when it first reaches for a
    // device, or as it ends when none did; a fork of it never does.
    if (getpid() != s->own_pid || !claim_run(s)) {
        s->role = run_role::other;
        return false;
    }
    s->role = run_role::program;
    depth_guard guard;
    s->log_fd = move_out_of_the_way(REAL(open)(out_path(s, EVENTS_FILE).c_str(),
                                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (s->log_fd < 0) {
        output_failure(out_path(s, EVENTS_FILE), errno);
    }
    write_held_lines(s, s->log_fd, "", EVENTS_FILE);
    // The screen has not changed since: the framebuffer is mapped only
    // after a device was opened, which settled the claim.
    for (const std::string &name : s->held_shots) {
        take_shot(s, name);
    }
    s->held_shots.clear();
    return true;
}

void write_other_log(sim_state *s)
{
    depth_guard guard;
    const int fd = REAL(open)(out_path(s, OTHERS_FILE).c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        output_failure(out_path(s, OTHERS_FILE), errno);
    }
    write_held_lines(s, fd, "pid " + std::to_string(getpid()) + " ", OTHERS_FILE);
    REAL(close)(fd);
}

sim_state *device_user(sim_state *s)
{
    if (settle_role(s)) {
        return s;
    }
    log_line(s, "devices not served: another process of the run claimed it (see " +
                    std::string(PROGRAM_CLAIM_FILE) + ")");
    write_other_log(s);
    s->active = false;
    return nullptr;
}

void output_failure(const std::string &path, int error)
{
    const std::string why = path + ": " + std::strerror(error);
    if (!handshake_output_error(why)) {
        const std::string line = "touchcal-sim: cannot write " + why + "\n";
        write_all(STDERR_FILENO, line.data(), line.size());
    }
    _exit(EXIT_SETUP);
}

}  // namespace sim::preload
