// A library the held probe is linked with, for the runner's start time. Its
// constructor runs before the preloaded stand-in's (a program's own
// libraries are initialized first): it says on the handshake that the
// stand-in is starting in this process, then holds the process for
// SIM_TEST_START_HOLD_MS, as the stand-in does while it reads a long
// scenario. The hold is a sleep, so it lasts as long on any machine.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

#include "sim_common.h"

namespace {

__attribute__((constructor)) void hold_after_start()
{
    const char *fd_text = std::getenv(sim::ENV_HANDSHAKE);
    const char *hold_text = std::getenv("SIM_TEST_START_HOLD_MS");
    if (fd_text == nullptr || hold_text == nullptr) {
        return;
    }
    const std::string line = "start " + std::to_string(getpid()) + "\n";
    if (write(std::atoi(fd_text), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::abort();  // no runner to hold against: the test would prove nothing
    }
    const long ms = std::atol(hold_text);
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace
