/*
 * Checks an output folder and readies it for a run. check_out_dir resolves the part of the path
 * that exists and refuses one in /dev, /proc or /sys (except /dev/shm), the root, or a non-folder.
 * prepare_out_dir then creates what is missing, opens the folder with open_run_folder, and empties
 * an existing one only when it carries the marker file or is already empty, before writing the
 * marker. Emptying works through descriptors relative to the opened folder, and the returned
 * descriptor is the caller's for all later access.
 */
#include "out_folder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_folder.h"
#include "sim_common.h"

namespace sim {

namespace {

bool make_dirs(const std::string &path)
{
    // Each prefix ending at a '/' and the full path is created: "a/b/c" makes "a", "a/b", "a/b/c".
    // Starting at 1 skips the empty prefix of an absolute path; EEXIST is accepted.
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

// Empties the folder `dir` (a previous run's: the program's files). A link
// is removed, never followed; a folder is opened without following one.
bool empty_folder(int dir)
{
    // closedir closes its descriptor, so a duplicate is handed to fdopendir and the caller keeps
    // `dir`.
    const int again = dup(dir);
    DIR *d = again >= 0 ? fdopendir(again) : nullptr;
    if (d == nullptr) {
        if (again >= 0) {
            close(again);
        }
        return false;
    }
    bool ok = true;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        // unlinkat without AT_REMOVEDIR removes files and links themselves; a folder fails with
        // EISDIR and is handled below.
        if (unlinkat(dir, e->d_name, 0) == 0) {
            continue;
        }
        if (errno != EISDIR) {
            ok = false;
            break;
        }
        // O_NOFOLLOW makes a link swapped in for the folder fail to open instead of being
        // followed.
        const int inner = openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = inner >= 0 && empty_folder(inner);
        if (inner >= 0) {
            close(inner);
        }
        if (!ok || unlinkat(dir, e->d_name, AT_REMOVEDIR) != 0) {
            ok = false;
            break;
        }
    }
    // errno is saved across closedir so the caller's message reports the failure that stopped the
    // loop.
    const int error = errno;
    closedir(d);
    errno = error;
    return ok;
}

// The part of PATH that exists, resolved; the rest is what would be made.
std::string existing_part(const std::string &path)
{
    // Parts are dropped from the end until realpath succeeds: for "out/new/run" with only "out"
    // present, it resolves "out". A path without '/' falls back to ".".
    std::string at = path.empty() ? "." : path;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(at.c_str(), resolved) != nullptr) {
            return resolved;
        }
        const std::size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) {
            at = ".";
        } else if (slash == 0) {
            at = "/";
        } else {
            at.resize(slash);
        }
    }
}

bool under(const std::string &path, const char *top)
{
    const std::size_t n = std::strlen(top);
    // The match must end at a component boundary: "/dev" and "/dev/x" are under "/dev", "/devices"
    // is not.
    return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

}  // namespace

bool check_out_dir(const std::string &dir, std::string *error)
{
    struct stat st {};
    // A path that does not exist yet passes here; only an existing non-folder is refused.
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        *error = "--out " + dir + ": it exists and is not a folder";
        return false;
    }
    // The sandbox mounts its own /dev, /proc and /sys over the machine's:
    // a folder there would be hidden from the program, and made among the
    // machine's devices. (/dev/shm holds files, and the folder is bound
    // into the sandbox's own.)
    const std::string real = existing_part(dir);
    for (const char *top : {"/dev", "/proc", "/sys"}) {
        if (under(real, top) && !under(real, "/dev/shm")) {
            *error = "--out " + dir + ": an output folder cannot be in " + top +
                     ", which the program's sandbox has of its own";
            return false;
        }
    }
    if (real == "/") {
        *error = "--out " + dir + ": the output folder cannot be the root folder";
        return false;
    }
    return true;
}

int prepare_out_dir(const std::string &dir, std::string *error)
{
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    const bool existed = stat(dir.c_str(), &st) == 0;
    if (existed && !S_ISDIR(st.st_mode)) {
        *error = dir + " exists and is not a folder";
        return -1;
    }
    if (!existed && !make_dirs(dir)) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return -1;
    }
    std::string why;
    const int fd = open_run_folder(dir, &why);
    if (fd < 0) {
        *error = "cannot open " + dir + ": " + why;
        return -1;
    }
    if (existed) {
        bool empty = true;
        // An existing folder is emptied only when it has the marker, or holds nothing but "." and
        // "..".
        if (!run_entry_exists(fd, OUT_MARKER_FILE)) {
            const int again = dup(fd);
            if (DIR *d = again >= 0 ? fdopendir(again) : nullptr) {
                while (const dirent *e = readdir(d)) {
                    empty = empty &&
                            (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
                }
                closedir(d);
            }
            if (!empty) {
                *error = "refusing to empty " + dir + ": it is not a touchcal-sim output folder";
                close(fd);
                return -1;
            }
        }
        if (!empty_folder(fd)) {
            *error = "cannot empty " + dir + ": " + std::strerror(errno);
            close(fd);
            return -1;
        }
    }
    // The marker is written after emptying, since empty_folder removed any earlier one.
    if (!write_run_file(fd, OUT_MARKER_FILE, "touchcal-sim output folder\n", run_access::replace,
                        &why)) {
        *error = "cannot write " + dir + "/" + OUT_MARKER_FILE + ": " + why;
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace sim
