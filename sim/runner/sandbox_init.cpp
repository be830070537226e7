// touchcal-sim-init PROGRAM [ARGS...]: the first process of a run's
// sandbox, in bubblewrap's place (--as-pid-1). The sandbox lives as long as
// this process: when it ends, the kernel ends every process of the
// sandbox's PID namespace. It ends when the command it starts ends (with
// its status), and when bubblewrap ends (the parent-death signal bubblewrap
// set, kept across exec), which ends with the runner however the runner
// ends. So nothing of the run may change this process: it makes itself
// non-dumpable, and then no process of the run, which has no capability,
// may open its memory, trace it or read its files in /proc. (bubblewrap's
// own first process stays dumpable, and a program that wrote its memory
// cleared its parent-death signal and outlived the runner.)
//
// Built statically for this machine, like the seccomp filter: the preload
// library in its environment is the program's, for the target's machine,
// and must not load here.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: touchcal-sim-init PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        std::fprintf(stderr, "touchcal-sim-init: %s\n", std::strerror(errno));
        return 1;
    }
    const pid_t command = fork();
    if (command < 0) {
        std::fprintf(stderr, "touchcal-sim-init: cannot start %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    if (command == 0) {
        // The program is dumpable again once it is exec'd, as a program is.
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "touchcal-sim-init: cannot start %s: %s\n", argv[1],
                     std::strerror(errno));
        _exit(1);
    }
    // Every orphan of the sandbox comes here; the command's end is the
    // sandbox's, with its status (128+N for a signal N, as bubblewrap's).
    for (;;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended == command) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (ended < 0 && errno != EINTR) {
            return 1;
        }
    }
}
