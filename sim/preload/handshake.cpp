#include "handshake.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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

bool is_socket(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The handshake descriptor, or -1 when the runner named none (-2 when it
// is gone). The runner hands it over as descriptor 3; it moves up to a
// fixed place at once, so the program numbers its own descriptors from 3
// as on the board, and it stays open across exec for a program started
// through a shell. A shell such as bash passes on its own copy of the
// environment, which still names descriptor 3: the fixed place is looked
// at first.
int handshake_fd()
{
    constexpr int HELD_FD = 899;  // below the stand-in's other descriptors (900 and up)
    const char *text = std::getenv(ENV_HANDSHAKE);
    if (text == nullptr) {
        return -1;
    }
    if (is_socket(HELD_FD)) {
        return HELD_FD;
    }
    char *end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || fd < 0 || fd > 65535 || !is_socket(static_cast<int>(fd))) {
        return -2;
    }
    if (fd == HELD_FD || syscall(SYS_dup3, fd, HELD_FD, 0) != HELD_FD) {
        return static_cast<int>(fd);  // too few descriptors allowed: it stays where it is
    }
    syscall(SYS_close, fd);
    setenv(ENV_HANDSHAKE, std::to_string(HELD_FD).c_str(), 1);
    return HELD_FD;
}

}  // namespace

bool handshake_starting(std::string *why)
{
    const int fd = handshake_fd();
    if (fd == -2) {
        *why = "the runner's handshake descriptor is gone";
        return false;
    }
    if (fd >= 0 && !send_all(fd, "start " + std::to_string(getpid()) + "\n")) {
        *why = "cannot reach the runner";
        return false;
    }
    return true;
}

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

namespace {

bool tell_runner(const char *word, const std::string &why)
{
    const int fd = handshake_fd();
    std::string line = why;
    for (char &c : line) {
        c = c == '\n' ? ' ' : c;
    }
    return fd >= 0 && send_all(fd, word + line + "\n");
}

}  // namespace

bool handshake_failed(const std::string &why)
{
    return tell_runner("failed ", why);
}

bool handshake_output_error(const std::string &why)
{
    return tell_runner("error ", why);
}

}  // namespace sim
