#include "launch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim {

void ensure_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

namespace {

// The dynamic loader splits LD_PRELOAD at blanks and colons, and rewrites
// $ORIGIN, $LIB and $PLATFORM (also as ${...}) in it.
bool splits_preload(const std::string &path)
{
    return path.find_first_of(" \t\n:$") != std::string::npos;
}

}  // namespace

bool preload_path(const std::string &library, std::string *use, std::string *link_dir,
                  std::string *error)
{
    link_dir->clear();
    char resolved[PATH_MAX];
    if (realpath(library.c_str(), resolved) == nullptr || access(resolved, R_OK) != 0) {
        *error = "cannot read the stand-in library " + library + ": " + std::strerror(errno);
        return false;
    }
    if (!splits_preload(library)) {
        *use = library;
        return true;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' && !splits_preload(tmp) ? tmp : "/tmp";
    std::string dir = base + "/touchcal-sim.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        *error = "cannot make a folder for the stand-in library's link in " + base + ": " +
                 std::strerror(errno);
        return false;
    }
    const char *name = std::strrchr(resolved, '/') + 1;
    const std::string link = dir + "/" + (splits_preload(name) ? "touchcal_sim_preload.so" : name);
    if (symlink(resolved, link.c_str()) != 0) {
        *error = "cannot link the stand-in library in " + dir + ": " + std::strerror(errno);
        rmdir(dir.c_str());
        return false;
    }
    *use = link;
    *link_dir = dir;
    return true;
}

void remove_preload_link(const std::string &link_dir)
{
    if (link_dir.empty()) {
        return;
    }
    if (DIR *d = opendir(link_dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                unlink((link_dir + "/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(link_dir.c_str());
}

bool serve_handshake(handshake *h)
{
    if (h->fd < 0) {
        return false;
    }
    char buf[512];
    for (;;) {
        const ssize_t got = read(h->fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return true;
        }
        if (got <= 0) {
            close(h->fd);
            h->fd = -1;
            return false;
        }
        h->pending.append(buf, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = h->pending.find('\n')) != std::string::npos) {
            const std::string line = h->pending.substr(0, end);
            h->pending.erase(0, end + 1);
            if (line.rfind("start ", 0) == 0) {
                h->started = true;
            } else if (line.rfind("ready ", 0) == 0) {
                // A program that has ended meanwhile must not end the runner.
                const char go = HANDSHAKE_GO;
                if (send(h->fd, &go, 1, MSG_NOSIGNAL) == 1) {
                    h->confirmed = true;
                }
            } else if (line.rfind("error ", 0) == 0) {
                if (h->output_error.empty()) {
                    h->output_error = line.substr(6);
                }
            } else if (line.rfind("failed ", 0) == 0) {
                h->failed = true;
                h->why = line.substr(7);
            }
        }
    }
}

}  // namespace sim
