#include "handshake.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim {

namespace {

// Plain system calls: the library's own read, write and close are the
// program's interposed ones.
bool send_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const long n = syscall(SYS_write, fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The handshake descriptor the runner named, or -1 when there is none.
// The runner hands it over as descriptor 3; it moves far up at once, so
// the program numbers its own descriptors from 3 as on the board, and it
// stays open across exec for a program started through a shell.
int handshake_fd()
{
    constexpr int HIGH_FD = 900;
    const char *text = std::getenv(ENV_HANDSHAKE);
    if (text == nullptr) {
        return -1;
    }
    char *end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || fd < 0 || fd > 65535 ||
        fcntl(static_cast<int>(fd), F_GETFD) < 0) {
        return -2;
    }
    if (fd >= HIGH_FD) {
        return static_cast<int>(fd);
    }
    const int high = fcntl(static_cast<int>(fd), F_DUPFD, HIGH_FD);
    if (high < 0) {
        return static_cast<int>(fd);  // too few descriptors allowed: it stays where it is
    }
    syscall(SYS_close, fd);
    setenv(ENV_HANDSHAKE, std::to_string(high).c_str(), 1);
    return high;
}

}  // namespace

bool handshake_ready(std::string *why)
{
    const int fd = handshake_fd();
    if (fd == -1) {
        return true;
    }
    if (fd < 0) {
        *why = "the runner's handshake descriptor is gone";
        return false;
    }
    if (!send_all(fd, "ready " + std::to_string(getpid()) + "\n")) {
        *why = "cannot reach the runner";
        return false;
    }
    char go = 0;
    long n = 0;
    do {
        n = syscall(SYS_read, fd, &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || go != HANDSHAKE_GO) {
        *why = "the runner did not let the program start";
        return false;
    }
    return true;
}

bool handshake_failed(const std::string &why)
{
    const int fd = handshake_fd();
    std::string line = why;
    for (char &c : line) {
        c = c == '\n' ? ' ' : c;
    }
    return fd >= 0 && send_all(fd, "failed " + line + "\n");
}

}  // namespace sim
