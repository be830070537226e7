#include "isolation.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(SYS_landlock_create_ruleset) && __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#define TOUCHCAL_SIM_LANDLOCK 1
#else
#define TOUCHCAL_SIM_LANDLOCK 0
#endif

#include "text_files.h"

namespace sim {

namespace {

const char HOW_TO_ALLOW[] =
    "run it as root, or allow user namespaces (sysctl user.max_user_namespaces=15000; "
    "kernel.unprivileged_userns_clone=1 where that setting exists; "
    "kernel.apparmor_restrict_unprivileged_userns=0 where AppArmor restricts them)";

std::string system_error(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool write_proc_file(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A user namespace, a mount namespace and a PID namespace of our own, root
// included, so the program has no privilege over the machine's mounts and
// devices; the user keeps its own user and group ids there. Where the
// kernel gives no user namespace, root makes the mount namespace alone and
// gives up its privileges below all the same: with a PID namespace
// (`pid_ns`) in a chroot, say, but not in a multi-threaded process (one
// under qemu-user), which the kernel gives no user namespace either and
// which could not safely go on in a forked child.
bool enter_namespace(bool *pid_ns, std::string *error)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    *pid_ns = true;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) == 0) {
        if (!write_proc_file("/proc/self/setgroups", "deny") ||
            !write_proc_file("/proc/self/uid_map",
                             std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_proc_file("/proc/self/gid_map",
                             std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            *error = system_error("cannot map the user in its user namespace");
            return false;
        }
        return true;
    }
    const int why = errno;
    const std::string user_ns =
        system_error("unshare(CLONE_NEWUSER|CLONE_NEWNS|CLONE_NEWPID)") +
        (why == EINVAL ? " (a multi-threaded process, such as one under qemu-user, cannot make one)"
                       : "");
    *pid_ns = why != EINVAL;
    if (unshare(CLONE_NEWNS | (*pid_ns ? CLONE_NEWPID : 0)) != 0) {
        *error = user_ns + "; " + system_error("unshare(CLONE_NEWNS)");
        return false;
    }
    return true;
}

// The rest of the run happens in the first process of the new PID
// namespace, which sees only its own processes in its own /proc: no other
// process's /proc/PID/root or mount namespace is within reach. This process
// stays outside, waits for it and ends as it ended; a signal that would end
// this process ends the run first.
bool enter_pid_namespace(std::string *error)
{
    std::fflush(stdout);
    std::fflush(stderr);
    sigset_t watched, old;
    sigemptyset(&watched);
    for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&watched, sig);
    }
    sigprocmask(SIG_BLOCK, &watched, &old);
    const pid_t child = fork();
    if (child < 0) {
        *error = system_error("cannot start the run in its PID namespace");
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return false;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return true;
    }
    for (;;) {
        const int sig = sigwaitinfo(&watched, nullptr);
        int status = 0;
        if (sig == SIGCHLD && waitpid(child, &status, WNOHANG) == child) {
            if (WIFEXITED(status)) {
                _exit(WEXITSTATUS(status));
            }
            const int ended_by = WTERMSIG(status);
            std::signal(ended_by, SIG_DFL);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            raise(ended_by);
            _exit(128 + ended_by);
        }
        if (sig > 0 && sig != SIGCHLD) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            std::signal(sig, SIG_DFL);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            raise(sig);
            _exit(128 + sig);
        }
    }
}

// The isolation test checks that each layer holds by itself: "first" (the
// namespaces and no capabilities) or "second" (the namespaces and Landlock).
bool test_one_layer(const char *layer)
{
    const char *only = std::getenv("TOUCHCAL_SIM_TEST_ONE_LAYER");
    return only != nullptr && std::strcmp(only, layer) == 0;
}

// No capability left, none to be gained by exec (not even by root, or a
// set-user-id program): no mount, umount, mknod, setns, open_by_handle_at.
bool give_up_privileges(std::string *error)
{
    if (test_one_layer("second")) {
        return true;
    }
    for (int cap = 0; cap <= 63; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL) {
            *error = system_error("cannot empty the capability bounding set");
            return false;
        }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        *error = system_error("cannot clear the ambient capabilities");
        return false;
    }
    if (syscall(SYS_capset, &header, none) != 0) {
        *error = system_error("cannot drop the capabilities");
        return false;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = system_error("cannot set no_new_privs");
        return false;
    }
    return true;
}

#if TOUCHCAL_SIM_LANDLOCK
bool add_landlock_rule(int ruleset, const std::string &path, std::uint64_t access)
{
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return true;  // gone meanwhile: nothing to allow
    }
    // A file (not a folder) takes only the rights a file has.
    struct stat st {};
    constexpr std::uint64_t FILE_RIGHTS =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
    const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    landlock_path_beneath_attr rule{};
    rule.allowed_access = folder ? access : access & FILE_RIGHTS;
    rule.parent_fd = fd;
    const long added =
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close(fd);
    return added == 0;
}
#endif

// The second layer, where the kernel has Landlock: files are reached only
// beneath the top-level folders of this namespace's tree (the stand-in's
// /dev among them), /proc read-only, /sys not at all. A path that leads to
// another tree's /dev or /sys (another process's /proc/PID/root, a link to
// it, a descriptor of it) is refused whatever privileges are left. Device
// nodes cannot be made anywhere.
bool restrict_paths(std::string *error)
{
#if TOUCHCAL_SIM_LANDLOCK
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1 || test_one_layer("first")) {
        return true;  // no Landlock in this kernel (or emulator): the first layer stands alone
    }
    constexpr std::uint64_t READ =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    constexpr std::uint64_t ALL = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    constexpr std::uint64_t FILES =
        ALL & ~(LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK);
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = ALL;
    const int ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0) {
        *error = system_error("cannot make a Landlock rule set");
        return false;
    }
    bool ok = add_landlock_rule(ruleset, "/proc", READ);
    if (DIR *root = opendir("/")) {
        while (const dirent *e = readdir(root)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != "proc" && name != "sys") {
                ok = ok && add_landlock_rule(ruleset, "/" + name, FILES);
            }
        }
        closedir(root);
    }
    if (!ok || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
        *error = system_error("cannot apply the Landlock rule set");
        ok = false;
    }
    close(ruleset);
    return ok;
#else
    (void)error;
    return true;
#endif
}

bool is_under(const std::string &path, const std::string &root)
{
    return path == root || path.rfind(root + "/", 0) == 0;
}

// A mount point as /proc/self/mountinfo writes it, blanks and such as \NNN.
std::string unescape_mount_point(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool cover_with_empty(const std::string &where, std::string *error)
{
    struct stat st {};
    if (stat(where.c_str(), &st) != 0) {
        return true;  // already hidden under another cover
    }
    const bool ok =
        S_ISDIR(st.st_mode)
            ? mount("tmpfs", where.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    "mode=0555,size=4k") == 0
            : mount("/dev/null", where.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!ok) {
        *error = system_error("cannot cover " + where);
    }
    return ok;
}

// A /dev with only what a program needs besides the devices the stand-in
// serves. The nodes are bound from the machine's /dev through descriptors
// taken before it is covered.
bool replace_dev(std::string *error)
{
    struct node {
        const char *name;
        bool needed;
        int fd;
    };
    node nodes[] = {{"null", true, -1},    {"zero", true, -1},  {"urandom", true, -1},
                    {"random", false, -1}, {"full", false, -1}, {"shm", false, -1}};
    bool ok = true;
    for (node &n : nodes) {
        n.fd = open((std::string("/dev/") + n.name).c_str(), O_PATH | O_CLOEXEC);
        if (n.fd < 0 && n.needed) {
            *error = system_error(std::string("cannot find /dev/") + n.name);
            ok = false;
        }
    }
    if (ok && mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        *error = system_error("cannot mount an empty /dev");
        ok = false;
    }
    for (node &n : nodes) {
        if (ok && n.fd >= 0) {
            const std::string target = std::string("/dev/") + n.name;
            struct stat st {};
            const bool dir = fstat(n.fd, &st) == 0 && S_ISDIR(st.st_mode);
            const int made =
                dir ? mkdir(target.c_str(), 0755)
                    : close(open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            const std::string source = "/proc/self/fd/" + std::to_string(n.fd);
            if (made != 0 ||
                mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                *error = system_error("cannot bind " + target);
                ok = false;
            }
        }
        if (n.fd >= 0) {
            close(n.fd);
        }
    }
    const char *const links[][2] = {{"/proc/self/fd", "/dev/fd"},
                                    {"/proc/self/fd/0", "/dev/stdin"},
                                    {"/proc/self/fd/1", "/dev/stdout"},
                                    {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto &l : links) {
        if (ok && symlink(l[0], l[1]) != 0) {
            *error = system_error(std::string("cannot link ") + l[1]);
            ok = false;
        }
    }
    // Nothing can be created in it afterwards, not even by root.
    if (ok && mount(nullptr, "/dev", nullptr,
                    MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr) != 0) {
        *error = system_error("cannot make /dev read-only");
        ok = false;
    }
    return ok;
}

// Other places where this machine's devices or sysfs are mounted (a
// chroot's /dev, a second sysfs) are covered as well.
bool cover_other_device_mounts(std::string *error)
{
    std::string text;
    if (!read_text_file("/proc/self/mountinfo", &text)) {
        *error = system_error("cannot read /proc/self/mountinfo");
        return false;
    }
    const char *const kinds[] = {"devtmpfs", "sysfs",      "devpts",   "debugfs",
                                 "tracefs",  "securityfs", "configfs", "fusectl"};
    std::vector<std::string> targets;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t end = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        std::size_t dash = 6;
        while (dash < words.size() && words[dash] != "-") {
            ++dash;
        }
        if (words.size() < 5 || dash + 1 >= words.size()) {
            continue;
        }
        const std::string point = unescape_mount_point(words[4]);
        bool device_kind = false;
        for (const char *k : kinds) {
            device_kind = device_kind || words[dash + 1] == k;
        }
        if (device_kind && !is_under(point, "/dev") && !is_under(point, "/sys")) {
            targets.push_back(point);
        }
    }
    for (const std::string &t : targets) {
        if (!cover_with_empty(t, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool isolate_from_devices(std::string *error)
{
    std::string why;
    bool pid_ns = false;
    bool ok = enter_namespace(&pid_ns, &why);
    ok = ok && (!pid_ns || enter_pid_namespace(&why));
    if (ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = system_error("cannot make the mounts private");
        ok = false;
    }
    if (ok && pid_ns &&
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        why = system_error("cannot mount the PID namespace's own /proc");
        ok = false;
    }
    ok = ok && replace_dev(&why) && cover_with_empty("/sys", &why) &&
         cover_other_device_mounts(&why) && give_up_privileges(&why) && restrict_paths(&why);
    if (!ok) {
        *error = "cannot keep the program away from this machine's devices (" + why +
                 "); the stand-in needs a private mount namespace: " + HOW_TO_ALLOW;
    }
    return ok;
}

}  // namespace sim
