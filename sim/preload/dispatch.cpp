// Which model a call of the program belongs to: by path for the open
// calls, by descriptor for the rest. A device path the stand-in does not
// model, or a request it does not model on one of its devices, fails
// loudly (UNHANDLED in the event log) and never reaches the real system.
#include "stand_in.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim::preload {

std::string normalize(const char *path)
{
    std::string out;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += *p;
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

namespace {

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// The null device is the machine's own: the program may give it to a
// closed standard descriptor, and it reaches no hardware.
bool is_device_path(const std::string &p)
{
    if (p == "/dev/null") {
        return false;
    }
    return p == "/dev" || p == "/sys" || starts_with(p, "/dev/") || starts_with(p, "/sys/");
}

// Splits "/sys/bus/i2c/devices/NAME/REST".
bool split_sysfs(const std::string &p, std::string *name, std::string *rest)
{
    const std::string prefix = std::string(I2C_DEVICES_PATH) + "/";
    if (!starts_with(p, prefix)) {
        return false;
    }
    const std::string tail = p.substr(prefix.size());
    const auto slash = tail.find('/');
    *name = tail.substr(0, slash);
    *rest = slash == std::string::npos ? "" : tail.substr(slash + 1);
    return true;
}

open_device *find_device(sim_state *s, int fd)
{
    for (open_device &d : s->devices) {
        if (d.fd == fd) {
            return &d;
        }
    }
    return nullptr;
}

const char *device_name(fd_kind kind)
{
    switch (kind) {
    case fd_kind::i2c:
        return I2C_PATH;
    case fd_kind::fb:
        return FB_PATH;
    default:
        return "sysfs attribute";
    }
}

// True when the path is the stand-in's business; *result is then what the
// call returns.
bool handle_open(const char *fn, const char *path, int flags, int *result)
{
    sim_state *s = active_state();
    if (s == nullptr || path == nullptr) {
        return false;
    }
    const std::string p = normalize(path);
    const std::string what = "open " + quoted(p) + " " + open_flags_text(flags);
    std::string name, rest;
    if (p == I2C_PATH || p == FB_PATH || (split_sysfs(p, &name, &rest) && !rest.empty())) {
        s = device_user(s);
        if (s == nullptr) {
            return false;
        }
    }
    if (p == I2C_PATH) {
        *result = open_i2c(s, what, flags);
    } else if (p == FB_PATH) {
        *result = open_fb(s, what, flags);
    } else if (split_sysfs(p, &name, &rest) && !rest.empty()) {
        *result = open_attribute(s, p, flags);
    } else if (p == "/dev/null" && s->sc.faults.null_open != 0) {
        *result = fail_with(s, what, s->sc.faults.null_open);
    } else if (is_device_path(p)) {
        *result =
            unhandled(s, std::string(fn) + " " + quoted(p) + " " + open_flags_text(flags), ENOENT);
    } else {
        return false;
    }
    return true;
}

// True when the path is the stand-in's business; *result is then the stream.
bool handle_fopen(const char *fn, const char *path, const char *mode, FILE **result)
{
    sim_state *s = active_state();
    if (s == nullptr || path == nullptr || mode == nullptr) {
        return false;
    }
    const std::string p = normalize(path);
    std::string name, rest;
    *result = nullptr;
    if (split_sysfs(p, &name, &rest) && !rest.empty()) {
        s = device_user(s);
        if (s == nullptr) {
            return false;
        }
        *result = fopen_attribute(s, p, mode);
        return true;
    }
    if (is_device_path(p)) {
        unhandled(s, std::string(fn) + " " + quoted(p) + " " + quoted(mode, std::strlen(mode)),
                  ENOENT);
        return true;
    }
    return false;
}

ssize_t device_read(sim_state *s, open_device *d, void *buf, std::size_t n)
{
    switch (d->kind) {
    case fd_kind::i2c:
        return controller_read(s, d, buf, n);
    case fd_kind::attribute:
        return attribute_read(s, d);
    default:
        return unhandled(s, "read fd " + std::to_string(d->fd) + " " + FB_PATH, EINVAL);
    }
}

ssize_t device_write(sim_state *s, open_device *d, const void *buf, std::size_t n)
{
    switch (d->kind) {
    case fd_kind::i2c:
        return controller_write(s, d, buf, n);
    case fd_kind::attribute:
        return attribute_fd_write(s, d, buf, n);
    default:
        return unhandled(s, "write fd " + std::to_string(d->fd) + " " + FB_PATH, EINVAL);
    }
}

ssize_t unmodelled_io(sim_state *s, const char *fn, const open_device *d)
{
    return unhandled(
        s, std::string(fn) + " fd " + std::to_string(d->fd) + " " + device_name(d->kind), ESPIPE);
}

int device_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg)
{
    switch (d->kind) {
    case fd_kind::i2c:
        return i2c_ioctl(s, d, request, arg);
    case fd_kind::fb:
        return fb_ioctl(s, d, request, arg);
    default:
        return unhandled(s,
                         "ioctl fd " + std::to_string(d->fd) + " " + hex_text(request) +
                             " on a sysfs attribute",
                         ENOTTY);
    }
}

// Closes a device's descriptor; false when it is none of ours.
bool close_device(sim_state *s, int fd)
{
    for (std::size_t i = 0; i < s->devices.size(); ++i) {
        const open_device d = s->devices[i];
        if (d.fd != fd) {
            continue;
        }
        s->devices.erase(s->devices.begin() + static_cast<std::ptrdiff_t>(i));
        REAL(close)(fd);
        if (d.kind == fd_kind::attribute) {
            log_event(s, "sysfs close " + s->sc.sysfs[d.entry].name + " -> 0");
        } else {
            log_event(s, "close fd " + std::to_string(fd) + " " + device_name(d.kind) + " -> 0");
        }
        return true;
    }
    return false;
}

// stat() and access() on device paths are not modelled: loud, never real.
bool device_query(const char *fn, const char *path, int *result)
{
    sim_state *s = active_state();
    if (s == nullptr || path == nullptr) {
        return false;
    }
    const std::string p = normalize(path);
    if (!is_device_path(p)) {
        return false;
    }
    *result = unhandled(s, std::string(fn) + " " + quoted(p), ENOENT);
    return true;
}

}  // namespace sim::preload
