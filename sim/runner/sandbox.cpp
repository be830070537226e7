#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

// The kernel's own file systems, whose files lead elsewhere: a proc's
// /proc/PID/root is another process's whole tree (outside every mount
// made here, devices usable), a sysfs holds the machine's attributes.
bool kernel_file_system(const std::string &type)
{
    static const char *const types[] = {"proc",     "sysfs",    "devtmpfs",    "devpts",
                                        "mqueue",   "debugfs",  "tracefs",     "securityfs",
                                        "configfs", "bpf",      "cgroup",      "cgroup2",
                                        "pstore",   "efivarfs", "binfmt_misc", "fusectl"};
    return std::any_of(std::begin(types), std::end(types),
                       [&type](const char *t) { return type == t; });
}

// A mount point as mountinfo writes it, with blanks and such as \ooo.
std::string unescape(const std::string &field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool inside(const std::string &path, const std::string &top)
{
    return path.compare(0, top.size(), top) == 0 &&
           (path.size() == top.size() || path[top.size()] == '/' || top == "/");
}

// The folders where a kernel file system is mounted in the tree the
// sandbox binds, outside the /proc, /sys and /dev it has of its own, and
// reachable at all (one under a folder this user cannot enter is out of
// the program's reach too); each covered once, the outermost.
std::vector<std::string> kernel_mounts_elsewhere()
{
    std::vector<std::string> points;
    FILE *f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) {
        return points;
    }
    char *line = nullptr;
    std::size_t size = 0;
    while (getline(&line, &size, f) > 0) {
        std::vector<std::string> words;
        char *rest = nullptr;
        for (char *w = strtok_r(line, " \n", &rest); w != nullptr;
             w = strtok_r(nullptr, " \n", &rest)) {
            words.emplace_back(w);
        }
        std::size_t dash = 6;
        while (dash < words.size() && words[dash] != "-") {
            ++dash;
        }
        if (words.size() < 5 || dash + 1 >= words.size() || !kernel_file_system(words[dash + 1])) {
            continue;
        }
        const std::string point = unescape(words[4]);
        struct stat st {};
        if (point == "/" || inside(point, "/proc") || inside(point, "/sys") ||
            inside(point, "/dev") || stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        points.push_back(point);
    }
    std::free(line);
    std::fclose(f);
    std::sort(points.begin(), points.end());
    std::vector<std::string> outermost;
    for (const std::string &p : points) {
        if (outermost.empty() || !inside(p, outermost.back())) {
            outermost.push_back(p);
        }
    }
    return outermost;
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
    // (TOUCHCAL_SIM_INIT_FILE names a copy elsewhere, as
    // TOUCHCAL_SIM_SECCOMP_FILTER does for the filter below.)
    const char *init_copy = std::getenv("TOUCHCAL_SIM_INIT_FILE");
    box->init = init_copy != nullptr && init_copy[0] != '\0' ? init_copy : TOUCHCAL_SIM_INIT;
    if (access(box->init.c_str(), X_OK) != 0) {
        *error =
            "cannot start the sandbox's first process " + box->init + ": " + std::strerror(errno);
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
    // The first process is ours (sandbox_init.cpp), which the program
    // cannot change, so that the end holds whatever the program does.
    std::vector<std::string> w = {box.bwrap,
                                  "--new-session",
                                  "--die-with-parent",
                                  "--unshare-all",
                                  "--as-pid-1",
                                  "--cap-drop",
                                  "ALL"};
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
    // Another proc or sysfs in the tree (a chroot's, a container's) is
    // covered by an empty, read-only folder. Without a user namespace (root
    // where none can be made) a proc's /proc/PID/root led to the devices.
    const std::vector<std::string> covered = kernel_mounts_elsewhere();
    for (const std::string &point : covered) {
        w.insert(w.end(), {"--tmpfs", point});
    }
    for (const std::string &point : covered) {
        w.insert(w.end(), {"--remount-ro", point});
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
    w.push_back(box.init);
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
