// A library whose constructor takes seconds before the stand-in's runs, as a
// slow loader or emulator would: for the runner's word on which time limit
// ran out before the stand-in started.
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void start_slowly()
{
    // The system call itself: the stand-in's sleeps are virtual.
    timespec pause{3, 0};
    syscall(SYS_nanosleep, &pause, nullptr);
}

}  // namespace
