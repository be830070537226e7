#include "isolation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A mount namespace of our own; an unprivileged user gets one inside a user
// namespace where it keeps its own user and group ids.
bool enter_namespace(std::string *error)
{
    if (unshare(CLONE_NEWNS) == 0) {
        return true;
    }
    const std::string direct = system_error("unshare(CLONE_NEWNS)");
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        const int why = errno;
        *error = direct + "; " + system_error("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
        if (why == EINVAL) {
            // The kernel gives a user namespace only to a single-threaded
            // process; an emulator such as qemu-user runs threads of its own.
            *error += " (a multi-threaded process, such as one under qemu-user, cannot make one)";
        }
        return false;
    }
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
    bool ok = enter_namespace(&why);
    if (ok && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = system_error("cannot make the mounts private");
        ok = false;
    }
    ok = ok && replace_dev(&why) && cover_with_empty("/sys", &why) &&
         cover_other_device_mounts(&why);
    if (!ok) {
        *error = "cannot keep the program away from this machine's devices (" + why +
                 "); the stand-in needs a private mount namespace: " + HOW_TO_ALLOW;
    }
    return ok;
}

}  // namespace sim
