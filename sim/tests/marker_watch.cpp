// marker_watch PATH... -- COMMAND [ARGS...]
// Watches the files and folders with inotify while the command runs, and
// names each one that was opened, read or written. Exit status: 0 when none
// was touched, 1 when one was, 2 when the watch could not be set up. The
// command's own status is printed on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int i = 1;
    std::vector<std::string> paths;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        paths.emplace_back(argv[i]);
    }
    if (i + 1 >= argc || paths.empty()) {
        std::fprintf(stderr, "usage: marker_watch PATH... -- COMMAND [ARGS...]\n");
        return 2;
    }
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) {
        std::perror("marker_watch: inotify_init1");
        return 2;
    }
    std::map<int, std::string> watched;
    for (const std::string &p : paths) {
        const int wd = inotify_add_watch(in, p.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY);
        if (wd < 0) {
            std::fprintf(stderr, "marker_watch: cannot watch %s: %s\n", p.c_str(),
                         std::strerror(errno));
            return 2;
        }
        watched[wd] = p;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[i + 1], argv + i + 1);
        std::perror("marker_watch: exec");
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::printf("command status %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    bool touched = false;
    alignas(inotify_event) char buf[4096];
    ssize_t got = 0;
    while ((got = read(in, buf, sizeof buf)) > 0) {
        for (char *at = buf; at < buf + got;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(at);
            std::printf("touched %s%s%s\n", watched[ev->wd].c_str(), ev->len > 0 ? "/" : "",
                        ev->len > 0 ? ev->name : "");
            touched = true;
            at += sizeof(inotify_event) + ev->len;
        }
    }
    return touched ? 1 : 0;
}
