// The touch controller on /dev/i2c-1.
//
// On the board, i2c-dev gives a descriptor for the bus; I2C_SLAVE selects
// the address later reads go to (EBUSY when a kernel driver holds it, and
// address 0 until then), and each read() is one bus transfer of that many
// bytes, failing (EREMOTEIO or ENXIO, by adapter) when nobody answers. The
// controller at 0x26 answers each read with its latest 43-byte report.
// Here the reports come from the scenario or the simulated operator, one
// per read; any address but 0x26 is refused at once (EINVAL), and a write
// to the controller is accepted but marked as a fault of the program.
#include "stand_in.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/mman.h>

#include "sim_common.h"

namespace sim::preload {

int open_i2c(sim_state *s, const std::string &what, int flags)
{
    if (s->sc.faults.i2c_open != 0) {
        return fail_with(s, what, s->sc.faults.i2c_open);
    }
    const int fd = memfd_create("touchcal-sim-i2c-1", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
    if (fd < 0) {
        return fail_with(s, "ERROR " + what, errno);
    }
    s->devices.push_back(open_device{fd, fd_kind::i2c, 0, true, 0});
    log_event(s, what + " -> " + std::to_string(fd));
    return fd;
}

ssize_t controller_read(sim_state *s, open_device *d, void *buf, std::size_t n)
{
    if (s->sc.usage_every > 0 && s->reads > 0 && s->reads % s->sc.usage_every == 0) {
        log_usage(s);
    }
    ++s->reads;
    const std::string what = "read fd " + std::to_string(d->fd) + " " + std::to_string(n);
    if (d->slave != CONTROLLER_ADDRESS) {
        // Nobody answers at address 0 on the bus.
        return fail_with(s, what + " (no slave selected)", EREMOTEIO);
    }
    if (s->op != nullptr) {
        return operator_read(s, buf, n, what);
    }
    if (s->answer_index >= s->sc.answers.size()) {
        log_line(s, what + " -> scenario ran out");
        end_run(s, "scenario ran out", EXIT_SCENARIO_END);
    }
    const answer &a = s->sc.answers[s->answer_index];
    if (++s->answer_used >= a.repeat) {
        ++s->answer_index;
        s->answer_used = 0;
    }
    const std::string tail = " " + a.text + " (" + a.origin + ")";
    if (a.error != 0) {
        log_event(s, what + " -> -1 " + errno_name(a.error) + tail);
        s->calls_since_read = 0;
        errno = a.error;
        return -1;
    }
    const std::size_t k = n < a.bytes.size() ? n : a.bytes.size();
    std::memcpy(buf, a.bytes.data(), k);
    log_event(s, what + " -> " + std::to_string(k) + tail);
    s->calls_since_read = 0;
    return static_cast<ssize_t>(k);
}

// The controller only ever answers reads; a write is a fault of the
// program, accepted so the run goes on, and marked for the checks.
ssize_t controller_write(sim_state *s, const open_device *d, const void *buf, std::size_t n)
{
    log_event(s, "ERROR write fd " + std::to_string(d->fd) + " to the touch controller " +
                     quoted(buf, n) + " -> " + std::to_string(n));
    return static_cast<ssize_t>(n);
}

int i2c_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg)
{
    const std::string fd_text = "ioctl fd " + std::to_string(d->fd) + " ";
    if (request != I2C_SLAVE && request != I2C_SLAVE_FORCE) {
        return unhandled(s, fd_text + hex_text(request) + " on " + I2C_PATH, ENOTTY);
    }
    const auto address = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(arg));
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%02lx", address);
    const std::string what =
        fd_text + (request == I2C_SLAVE ? "I2C_SLAVE " : "I2C_SLAVE_FORCE ") + buf;
    if (s->sc.faults.i2c_slave != 0) {
        return fail_with(s, what, s->sc.faults.i2c_slave);
    }
    if (address != CONTROLLER_ADDRESS) {
        return fail_with(s, what, EINVAL);  // no device answers there
    }
    d->slave = address;
    log_event(s, what + " -> 0");
    return 0;
}

}  // namespace sim::preload
