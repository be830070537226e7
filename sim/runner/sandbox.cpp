#include "sandbox.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim {

namespace {

const char HOW_TO_ALLOW[] =
    "the stand-in needs bubblewrap (apt-get install bubblewrap) and a user namespace for this "
    "user: run it as root, or allow them (sysctl user.max_user_namespaces=15000; "
    "kernel.unprivileged_userns_clone=1 where that setting exists; "
    "kernel.apparmor_restrict_unprivileged_userns=0 where AppArmor restricts them)";

// The first executable NAME in PATH, then in /usr/bin and /bin; empty when
// there is none.
std::string find_in_path(const char *name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin";
    dirs += ":/usr/bin:/bin";
    std::size_t at = 0;
    while (at < dirs.size()) {
        std::size_t end = dirs.find(':', at);
        end = end == std::string::npos ? dirs.size() : end;
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (candidate[0] == '/' && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return "";
}

}  // namespace

bool prepare_sandbox(sandbox *box, std::string *error)
{
    box->filter_fd = -1;
    box->bwrap = find_in_path("bwrap");
    if (box->bwrap.empty()) {
        *error = "cannot keep the program away from this machine's devices: bwrap is missing; " +
                 std::string(HOW_TO_ALLOW);
        return false;
    }
    // Compiled at build time for this machine (seccomp_filter.cpp), whatever
    // the runner is built for: bubblewrap and the emulator are this
    // machine's programs, and so are the calls the filter sees.
    // (TOUCHCAL_SIM_SECCOMP_FILTER names a copy elsewhere: for a runner
    // copied where its build folder cannot be reached.)
    const char *copy = std::getenv("TOUCHCAL_SIM_SECCOMP_FILTER");
    const std::string filter = copy != nullptr && copy[0] != '\0' ? copy : TOUCHCAL_SIM_SECCOMP;
    const int fd = open(filter.c_str(), O_RDONLY | O_CLOEXEC);
    // Far above the descriptors a start hands on (0 to 4).
    constexpr int HIGH_FD = 10;
    box->filter_fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD) : -1;
    if (fd >= 0) {
        close(fd);
    }
    if (box->filter_fd < 0) {
        *error = "cannot read the seccomp filter " + filter + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> sandbox_command(const sandbox &box, const std::string &out_dir,
                                         const std::vector<std::string> &env, int filter_at,
                                         const std::vector<std::string> &command,
                                         const std::string &program)
{
    // Its own session (no controlling terminal), user, mount, PID, IPC,
    // network, UTS and cgroup namespaces, no capability; ended with us.
    std::vector<std::string> w = {box.bwrap,       "--new-session", "--die-with-parent",
                                  "--unshare-all", "--cap-drop",    "ALL"};
    // The machine's tree read-only, with no device node usable in it
    // (bubblewrap mounts it nodev, every mount beneath included) ...
    for (const char *word : {"--ro-bind", "/", "/"}) {
        w.emplace_back(word);
    }
    // ... but a /dev of its own with the harmless few, read-only ...
    for (const char *word : {"--tmpfs", "/dev"}) {
        w.emplace_back(word);
    }
    for (const char *node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string path = std::string("/dev/") + node;
        if (access(path.c_str(), F_OK) == 0) {
            w.insert(w.end(), {"--dev-bind", path, path});
        }
    }
    // A private, writable /dev/shm: POSIX shared memory, and the temporary
    // files of tools such as valgrind (TMPDIR, below), since /tmp is the
    // machine's and read-only.
    for (const char *word : {"--tmpfs", "/dev/shm"}) {
        w.emplace_back(word);
    }
    // Which executable the stand-in serves, where no process of the run
    // can change it (the environment is theirs).
    if (!program.empty()) {
        w.insert(w.end(), {"--ro-bind", program, PROGRAM_MARK});
    }
    for (const char *link : {"fd", "stdin", "stdout", "stderr"}) {
        const std::string target = std::strcmp(link, "fd") == 0       ? "/proc/self/fd"
                                   : std::strcmp(link, "stdin") == 0  ? "/proc/self/fd/0"
                                   : std::strcmp(link, "stdout") == 0 ? "/proc/self/fd/1"
                                                                      : "/proc/self/fd/2";
        w.insert(w.end(), {"--symlink", target, std::string("/dev/") + link});
    }
    // ... an empty /sys, the PID namespace's own /proc with /proc/sys
    // read-only, and the output folder, the only place it may write.
    // (bubblewrap covers /proc/sys only where its folder is writable: its
    // files, core_pattern among them, are covered here for root.)
    for (const char *word : {"--remount-ro", "/dev", "--tmpfs", "/sys", "--remount-ro", "/sys",
                             "--proc", "/proc", "--ro-bind", "/proc/sys", "/proc/sys"}) {
        w.emplace_back(word);
    }
    if (!out_dir.empty()) {
        w.insert(w.end(), {"--bind", out_dir, out_dir});
    }
    if (std::getenv("TMPDIR") == nullptr) {
        w.insert(w.end(), {"--setenv", "TMPDIR", "/dev/shm"});
    }
    for (const std::string &e : env) {
        const std::size_t eq = e.find('=');
        w.insert(w.end(), {"--setenv", e.substr(0, eq), e.substr(eq + 1)});
    }
    if (filter_at >= 0) {
        w.insert(w.end(), {"--seccomp", std::to_string(filter_at)});
    }
    w.emplace_back("--");
    w.insert(w.end(), command.begin(), command.end());
    return w;
}

bool try_sandbox(const sandbox &box, std::string *error)
{
    constexpr int FILTER_AT = 3;
    std::vector<std::string> words =
        sandbox_command(box, "", {}, FILTER_AT, {box.bwrap, "--version"});
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int err_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        *error = "cannot try the sandbox: " + std::string(std::strerror(errno));
        return false;
    }
    lseek(box.filter_fd, 0, SEEK_SET);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_adddup2(&actions, box.filter_fd, FILTER_AT);
    posix_spawn_file_actions_addclosefrom_np(&actions, FILTER_AT + 1);
    pid_t pid = 0;
    const char *const no_env[] = {"PATH=/usr/bin:/bin", nullptr};
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                    const_cast<char *const *>(no_env));
    posix_spawn_file_actions_destroy(&actions);
    close(err_pipe[1]);
    std::string said;
    char buf[512];
    ssize_t got = 0;
    while ((got = read(err_pipe[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
        said.append(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    close(err_pipe[0]);
    int status = 0;
    if (spawned == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    std::string why = spawned != 0 ? std::string(std::strerror(spawned)) : said;
    why = why.substr(0, why.find('\n'));
    if (why.rfind("bwrap: ", 0) == 0) {
        why.erase(0, 7);
    }
    if (why.empty()) {
        why = "it ended with status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    *error = "cannot keep the program away from this machine's devices (" + box.bwrap + ": " + why +
             "); " + HOW_TO_ALLOW;
    return false;
}

void close_sandbox(sandbox *box)
{
    if (box->filter_fd >= 0) {
        close(box->filter_fd);
        box->filter_fd = -1;
    }
}

}  // namespace sim
