#include "handshake.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim {

namespace {

// The run's token, from the runner's go; a fork keeps it, an exec gets it
// again with its own go.
char g_token[HANDSHAKE_TOKEN_SIZE + 1] = {};

// Plain system calls: the library's own read, write and close are the
// program's interposed ones.
bool send_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const long n = syscall(SYS_sendto, fd, text.data() + done, text.size() - done, MSG_NOSIGNAL,
                               nullptr, 0);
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
    // The go and the token in one read: they come in one piece, so that a
    // process never takes part of another's.
    char go[HANDSHAKE_TOKEN_SIZE + 1] = {};
    long n = 0;
    do {
        n = syscall(SYS_read, fd, go, sizeof go);
    } while (n < 0 && errno == EINTR);
    std::size_t have = n > 0 ? static_cast<std::size_t>(n) : 0;
    while (have > 0 && have < sizeof go && go[0] == HANDSHAKE_GO) {
        const long more = syscall(SYS_read, fd, go + have, sizeof go - have);
        if (more < 0 && errno == EINTR) {
            continue;
        }
        if (more <= 0) {
            break;
        }
        have += static_cast<std::size_t>(more);
    }
    if (have != sizeof go || go[0] != HANDSHAKE_GO) {
        *why = "the runner did not let the program start";
        return false;
    }
    std::memcpy(g_token, go + 1, HANDSHAKE_TOKEN_SIZE);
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
    if (!tell_runner("failed ", why)) {
        return false;
    }
    // The runner looks at who said it (what the process runs), so the
    // process stays until the runner ends the run or is gone; a minute at
    // most, should it never do either.
    constexpr int LINGER_MS = 60000;
    constexpr int STEP_MS = 50;
    for (int waited = 0; waited < LINGER_MS; waited += STEP_MS) {
        pollfd p{handshake_fd(), POLLRDHUP, 0};
        if (poll(&p, 1, STEP_MS) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            break;
        }
    }
    return true;
}

bool handshake_output_error(const std::string &why)
{
    return tell_runner("error ", std::string(g_token) + " " + why);
}

}  // namespace sim
