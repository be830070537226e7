/*
 * Opens a run's output folder and reads or writes the entries in it through descriptors, never
 * through a path string walked by the system. parent_of resolves every name from the folder's
 * descriptor one component at a time, refusing links, and returns the folder that holds the last
 * component. open_run_file is the single gate for file access: it looks at the entry before
 * opening it, opens without following a link or blocking, then looks again through the new
 * descriptor. The reading, writing and picture helpers build on it, and each closes what it opened
 * on every return path.
 */
#include "run_folder.h"

#include "text_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Used for messages after S_ISREG has already failed, so the last return covers whatever kind is
// left.
std::string kind_of(mode_t mode)
{
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "not a plain file";
}

// The folder holding the last part of NAME, opened part by part without
// following a link; `last` gets that part. -1 with `why`.
int parent_of(int dir, const std::string &name, std::string *last, std::string *why)
{
    // A copy, so the loop can close `at` at each step without closing the caller's `dir`; the
    // descriptor returned is the caller's to close.
    int at = dup(dir);
    if (at < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    std::size_t from = 0;
    for (;;) {
        // When no slash is left, `slash - from` wraps and substr takes the rest. For "a/b/c", "a"
        // and then "b" are opened, and "c" comes back in `last` with the descriptor of a/b.
        const std::size_t slash = name.find('/', from);
        const std::string part = name.substr(from, slash - from);
        // An empty part catches a leading, doubled or trailing slash and an empty name.
        if (part.empty() || part == "." || part == "..") {
            close(at);
            *why = "not a name inside the folder";
            return -1;
        }
        if (slash == std::string::npos) {
            *last = part;
            return at;
        }
        const int next = openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first, because close may change errno. O_NOFOLLOW on a link gives ELOOP, and
        // O_DIRECTORY on anything else gives ENOTDIR.
        const int error = errno;
        close(at);
        if (next < 0) {
            *why = error == ELOOP || error == ENOTDIR ? part + " is not a folder"
                                                      : std::strerror(error);
            return -1;
        }
        at = next;
        from = slash + 1;
    }
}

// Refuses what is not a regular file, and for a write one with another
// name as well (a hard link the program made to a file of its own).
bool plain(const struct stat &st, bool writing, std::string *why)
{
    if (!S_ISREG(st.st_mode)) {
        *why = kind_of(st.st_mode) + ", not a regular file";
        return false;
    }
    if (writing && st.st_nlink > 1) {
        *why = "a file with another name, not one of its own";
        return false;
    }
    return true;
}

}  // namespace

int open_run_folder(const std::string &path, std::string *why)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
    }
    return fd;
}

int open_run_file(int dir, const std::string &name, run_access how, std::string *why)
{
    // Cleared so that the check after fstat can tell whether plain already gave a reason.
    why->clear();
    std::string last;
    const int parent = parent_of(dir, name, &last, why);
    if (parent < 0) {
        return -1;
    }
    const bool writing = how != run_access::read;
    // Looked at before it is opened, so neither a device nor a FIFO is
    // ever opened; then looked at again through the descriptor.
    struct stat before {};
    // With AT_SYMLINK_NOFOLLOW a link is seen as a link, and plain refuses it.
    if (fstatat(parent, last.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!plain(before, writing, why)) {
            close(parent);
            return -1;
        }
    } else if (errno != ENOENT || !writing) {
        *why = std::strerror(errno);
        close(parent);
        return -1;
    }
    // O_NONBLOCK keeps an open from hanging if a FIFO is swapped in after the first look. O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // `replace` has no O_TRUNC: the file is emptied only after the second look shows a regular
    // file with one name.
    flags |= how == run_access::read     ? O_RDONLY
             : how == run_access::append ? O_WRONLY | O_CREAT | O_APPEND
                                         : O_WRONLY | O_CREAT;
    const int fd = openat(parent, last.c_str(), flags, 0644);
    const int error = errno;
    close(parent);
    if (fd < 0) {
        *why = error == ELOOP ? "a symbolic link, not a regular file" : std::strerror(error);
        return -1;
    }
    struct stat st {};
    // This second look catches an entry that was replaced between fstatat and openat.
    if (fstat(fd, &st) != 0 || !plain(st, writing, why) ||
        (how == run_access::replace && ftruncate(fd, 0) != 0)) {
        // fstat and ftruncate report only through errno.
        if (why->empty()) {
            *why = std::strerror(errno);
        }
        close(fd);
        return -1;
    }
    // A regular file does not wait anyway; the flag would show in the
    // program's standard output and error, which are opened here.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int open_run_subfolder(int dir, const std::string &name, std::string *why)
{
    std::string last;
    const int parent = parent_of(dir, name, &last, why);
    if (parent < 0) {
        return -1;
    }
    const int fd = openat(parent, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(parent);
    if (fd < 0) {
        *why = error == ELOOP || error == ENOTDIR ? "not a folder" : std::strerror(error);
    }
    return fd;
}

bool read_run_file(int dir, const std::string &name, std::size_t limit, std::string *text,
                   std::string *why)
{
    text->clear();
    why->clear();
    const int fd = open_run_file(dir, name, run_access::read, why);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // The size is checked before reading; read_bounded is still given the limit in case the file
    // grows.
    bool ok = fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) <= limit;
    if (!ok) {
        *why = "larger than " + std::to_string(limit) + " bytes";
    }
    ok = ok && read_bounded(fd, limit, text, why);
    close(fd);
    return ok;
}

bool write_run_file(int dir, const std::string &name, const std::string &bytes, run_access how,
                    std::string *why)
{
    why->clear();
    const int fd = open_run_file(dir, name, how, why);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted before anything was written is retried.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes would loop forever, so it is reported as ENOSPC.
        if (put <= 0) {
            *why = std::strerror(put < 0 ? errno : ENOSPC);
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    // close can report an error from the writes, so its result counts.
    if (close(fd) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

std::FILE *open_stream(int dir, const std::string &name, run_access how, std::string *error)
{
    std::string why;
    const int fd = open_run_file(dir, name, how, &why);
    struct stat st {};
    // Only a read is bounded here, by MAX_RUN_FILE_BYTES; the picture reader then works on the
    // stream.
    if (fd >= 0 && how == run_access::read &&
        (fstat(fd, &st) != 0 || static_cast<unsigned long long>(st.st_size) > MAX_RUN_FILE_BYTES)) {
        why = "larger than " + std::to_string(MAX_RUN_FILE_BYTES) + " bytes";
        close(fd);
        *error = name + ": " + why;
        return nullptr;
    }
    // Once fdopen succeeds, the stream owns the descriptor, and fclose closes it.
    std::FILE *f = fd < 0 ? nullptr : fdopen(fd, how == run_access::read ? "rb" : "wb");
    if (f == nullptr) {
        // With fd < 0, `why` already holds open_run_file's reason.
        if (fd >= 0) {
            why = std::strerror(errno);
            close(fd);
        }
        *error = name + ": " + why;
    }
    return f;
}

}  // namespace

bool read_run_png(int dir, const std::string &name, image *img, std::string *error)
{
    std::FILE *f = open_stream(dir, name, run_access::read, error);
    if (f == nullptr) {
        return false;
    }
    const bool ok = read_png_from(f, name, img, error);
    std::fclose(f);
    return ok;
}

bool write_run_png(int dir, const std::string &name, const image &img, std::string *error)
{
    std::FILE *f = open_stream(dir, name, run_access::replace, error);
    if (f == nullptr) {
        return false;
    }
    const bool ok = write_png_to(f, name, img, error);
    // A close error is reported only when the write itself succeeded, so the first reason is kept.
    if (std::fclose(f) != 0 && ok) {
        *error = name + ": " + std::strerror(errno);
        return false;
    }
    return ok;
}

// A name that cannot be resolved, such as one with ".." or a missing folder on the way, counts as
// absent.
bool run_entry_exists(int dir, const std::string &name)
{
    std::string last;
    std::string why;
    const int parent = parent_of(dir, name, &last, &why);
    if (parent < 0) {
        return false;
    }
    struct stat st {};
    const bool there = fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(parent);
    return there;
}

}  // namespace sim
