// The calibration attribute of each device entry under
// /sys/bus/i2c/devices.
//
// On the board, an attribute exists only when its driver made it: sysfs
// never creates a file, whatever the open flags, a read-only attribute
// cannot be opened for writing and a write-only one not for reading
// (EACCES). Each write() reaches
// the driver's store handler separately, and the handler's error is the
// write's (EINVAL for a line it does not accept); a stdio stream writes
// when it flushes. Here a missing attribute is ENOENT whatever the flags,
// and what an accepting attribute receives is kept in the output folder.
#include "stand_in.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim::preload {

namespace {

std::size_t find_entry(const sim_state *s, const std::string &name)
{
    for (std::size_t i = 0; i < s->sc.sysfs.size(); ++i) {
        if (s->sc.sysfs[i].name == name) {
            return i;
        }
    }
    return s->sc.sysfs.size();
}

std::string attribute_backing(const sim_state *s, std::size_t entry)
{
    return out_path(s,
                    std::string(SYSFS_DIR) + "/" + s->sc.sysfs[entry].name + "/" + ATTRIBUTE_NAME);
}

// Checks whether an attribute may be opened with these flags. Under sysfs
// nothing is ever created, whatever the flags: a missing attribute is
// ENOENT. Returns the entry, or sets *error.
std::size_t attribute_for_open(const sim_state *s, const std::string &p, int flags, int *error)
{
    std::string name, rest;
    split_sysfs(p, &name, &rest);
    const std::size_t entry = find_entry(s, name);
    *error = 0;
    if (entry == s->sc.sysfs.size() || rest != ATTRIBUTE_NAME ||
        s->sc.sysfs[entry].attribute == attribute_kind::none) {
        *error = ENOENT;
    } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        *error = EEXIST;
    } else if (s->sc.sysfs[entry].attribute == attribute_kind::readonly &&
               (flags & O_ACCMODE) != O_RDONLY) {
        *error = EACCES;
    } else if (s->sc.sysfs[entry].attribute != attribute_kind::readonly &&
               (flags & O_ACCMODE) != O_WRONLY) {
        // A driver's write-only attribute has nothing to show: sysfs refuses
        // any open that asks to read it, root's included.
        *error = EACCES;
    }
    return entry;
}

}  // namespace

int open_attribute(sim_state *s, const std::string &p, int flags)
{
    const std::string what = "sysfs open " + quoted(p) + " " + open_flags_text(flags);
    int error = 0;
    const std::size_t entry = attribute_for_open(s, p, flags, &error);
    if (error != 0) {
        return fail_with(s, what, error);
    }
    int fd = -1;
    {
        depth_guard guard;
        fd = REAL(open)(attribute_backing(s, entry).c_str(), O_RDONLY | (flags & O_CLOEXEC));
    }
    if (fd < 0) {
        return fail_with(s, "ERROR " + what, EIO);
    }
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    s->devices.push_back(open_device{fd, fd_kind::attribute, entry, writable, 0});
    log_event(s, what + " -> " + std::to_string(fd));
    return fd;
}

namespace {

// ---------------------------------------------------------------------------
// Attribute writes, from write() or from a stdio stream's flush.

ssize_t attribute_write(sim_state *s, std::size_t entry, const void *data, std::size_t n)
{
    const sysfs_entry &e = s->sc.sysfs[entry];
    const std::string what = "sysfs write " + e.name + " " + quoted(data, n);
    if (e.attribute == attribute_kind::refuses) {
        return fail_with(s, what, EINVAL);
    }
    bool kept = false;
    {
        depth_guard guard;
        const int fd =
            REAL(open)(attribute_backing(s, entry).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        kept = fd >= 0 && write_all(fd, data, n);
        const int error = errno;
        if ((fd >= 0 && REAL(close)(fd) != 0) || !kept) {
            output_failure(attribute_backing(s, entry), kept ? errno : error);
        }
    }
    log_event(s, what + " -> " + std::to_string(n));
    return static_cast<ssize_t>(n);
}

ssize_t attribute_cookie_write(void *cookie, const char *data, size_t n)
{
    const auto *c = static_cast<attribute_cookie *>(cookie);
    return attribute_write(g_state, c->entry, data, n);
}

ssize_t attribute_cookie_read(void *cookie, char * /*data*/, size_t /*n*/)
{
    const auto *c = static_cast<attribute_cookie *>(cookie);
    log_event(g_state, "sysfs read " + g_state->sc.sysfs[c->entry].name + " -> 0");
    return 0;
}

int attribute_cookie_close(void *cookie)
{
    auto *c = static_cast<attribute_cookie *>(cookie);
    sim_state *s = g_state;
    for (std::size_t i = 0; i < s->cookies.size(); ++i) {
        if (s->cookies[i] == c) {
            s->cookies.erase(s->cookies.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    log_event(s, "sysfs close " + s->sc.sysfs[c->entry].name + " -> 0");
    delete c;
    return 0;
}

int mode_flags(const char *mode)
{
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    for (const char *m = mode + 1; *m != '\0' && *m != ','; ++m) {
        if (*m == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*m == 'x') {
            flags |= O_EXCL;
        } else if (*m == 'e') {
            flags |= O_CLOEXEC;
        }
    }
    return flags;
}

FILE *attribute_stream(sim_state *s, std::size_t entry, const char *mode)
{
    auto *c = new attribute_cookie{entry, nullptr};
    cookie_io_functions_t io{};
    io.read = attribute_cookie_read;
    io.write = attribute_cookie_write;
    io.close = attribute_cookie_close;
    FILE *stream = nullptr;
    {
        depth_guard guard;
        stream = fopencookie(c, mode, io);
    }
    if (stream == nullptr) {
        delete c;
        return nullptr;
    }
    c->stream = stream;
    s->cookies.push_back(c);
    return stream;
}

}  // namespace

// A stdio stream on an attribute; nullptr when it cannot be opened.
FILE *fopen_attribute(sim_state *s, const std::string &p, const char *mode)
{
    const std::string what = "sysfs fopen " + quoted(p) + " " + quoted(mode, std::strlen(mode));
    const int flags = mode_flags(mode);
    int error = EINVAL;
    const std::size_t entry = flags < 0 ? 0 : attribute_for_open(s, p, flags, &error);
    if (error != 0) {
        fail_with(s, what, error);
        return nullptr;
    }
    FILE *stream = attribute_stream(s, entry, mode);
    if (stream == nullptr) {
        fail_with(s, "ERROR " + what, errno);
        return nullptr;
    }
    log_event(s, what + " -> stream");
    return stream;
}

// An attribute reads as empty.
ssize_t attribute_read(sim_state *s, const open_device *d)
{
    log_event(s, "sysfs read " + s->sc.sysfs[d->entry].name + " -> 0");
    return 0;
}

ssize_t attribute_fd_write(sim_state *s, const open_device *d, const void *buf, std::size_t n)
{
    if (!d->writable) {
        return fail_with(s, "sysfs write " + s->sc.sysfs[d->entry].name + " " + quoted(buf, n),
                         EBADF);
    }
    return attribute_write(s, d->entry, buf, n);
}

// The stream takes over the descriptor: writes go to the attribute and
// closing the stream closes it.
FILE *attribute_fdopen(sim_state *s, open_device *d, const char *mode)
{
    const std::size_t entry = d->entry;
    REAL(close)(d->fd);
    s->devices.erase(s->devices.begin() + (d - s->devices.data()));
    FILE *stream = attribute_stream(s, entry, mode);
    log_event(s, "sysfs fdopen " + s->sc.sysfs[entry].name + " -> stream");
    return stream;
}

attribute_cookie *find_cookie(sim_state *s, FILE *stream)
{
    for (attribute_cookie *c : s->cookies) {
        if (c->stream == stream) {
            return c;
        }
    }
    return nullptr;
}

int attribute_fclose(sim_state *s, const attribute_cookie *c, FILE *stream)
{
    const std::string name = s->sc.sysfs[c->entry].name;
    const int result = REAL(fclose)(stream);  // flushes through the cookie, then closes it
    const int error = errno;
    log_event(s, "sysfs fclose " + name + " -> " + result_text(result, error));
    errno = error;
    return result;
}

}  // namespace sim::preload
