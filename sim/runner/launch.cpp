/*
 * Sets up a program's launch with the preload library and runs the runner's end of a line-based
 * handshake over a socket. preload_path gives a path LD_PRELOAD keeps whole, reaching the library
 * through a link in a fresh temporary folder when needed; remove_preload_link deletes that folder
 * afterwards. serve_handshake reads each message with the sender's pid from SCM_CREDENTIALS, which
 * hear_senders must enable first. It keeps each sender's unfinished text, and passes every
 * complete line to hear_line. hear_line moves that sender's stage and sets the shared flags in
 * handshake, with runs_the_program deciding from /proc whether a pid runs the program.
 */
#include "launch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim {

void ensure_standard_descriptors()
{
    // Slots are checked in order 0, 1, 2, so lower ones are already open and open() normally
    // returns the closed slot itself; dup2 covers any other number it returns.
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
    // The error text uses errno from whichever of realpath or access failed.
    if (realpath(library.c_str(), resolved) == nullptr || access(resolved, R_OK) != 0) {
        *error = "cannot read the stand-in library " + library + ": " + std::strerror(errno);
        return false;
    }
    // The given path, not the resolved one, goes into LD_PRELOAD when it is free of splitting
    // characters; the resolved path is only the link's target.
    if (!splits_preload(library)) {
        *use = library;
        return true;
    }
    const char *tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when absolute and free of splitting characters, since the link's own
    // path must survive the loader's splitting; otherwise /tmp.
    std::string base = tmp != nullptr && tmp[0] == '/' && !splits_preload(tmp) ? tmp : "/tmp";
    std::string dir = base + "/touchcal-sim.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        *error = "cannot make a folder for the stand-in library's link in " + base + ": " +
                 std::strerror(errno);
        return false;
    }
    // realpath returns an absolute path, so strrchr always finds a '/'.
    const char *name = std::strrchr(resolved, '/') + 1;
    // A file name that would itself be split gets a fixed name instead.
    const std::string link = dir + "/" + (splits_preload(name) ? "touchcal_sim_preload.so" : name);
    if (symlink(resolved, link.c_str()) != 0) {
        *error = "cannot link the stand-in library in " + dir + ": " + std::strerror(errno);
        // The just-made folder is removed so a failed call leaves nothing behind.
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
    // Every entry is unlinked, not just the link, so that rmdir can succeed.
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

std::string file_identity(const std::string &path)
{
    struct stat st {};
    // For example, device 2049 and inode 131 give "2049:131"; a path stat cannot reach gives "".
    return stat(path.c_str(), &st) == 0
               ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
               : "";
}

bool hear_senders(int fd)
{
    const int on = 1;
    // With SO_PASSCRED the kernel attaches the sender's credentials to each received message,
    // which serve_handshake reads as SCM_CREDENTIALS.
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

std::string handshake_token()
{
    // Each byte yields two hex digits, so half HANDSHAKE_TOKEN_SIZE bytes are drawn.
    unsigned char bytes[HANDSHAKE_TOKEN_SIZE / 2] = {};
    std::size_t have = 0;
    while (have < sizeof bytes) {
        // Short reads continue from where the last one ended; EINTR retries.
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            break;
        }
    }
    std::string token;
    for (const unsigned char b : bytes) {
        // High nibble first: byte 0xa7 becomes "a" then "7".
        token += "0123456789abcdef"[b >> 4U];
        token += "0123456789abcdef"[b & 15U];
    }
    return token;
}

namespace {

// The returned pointer points into the vector, so it stays valid only until another speaker is
// appended.
handshake::speaker *speaker_of(handshake *h, long pid)
{
    for (handshake::speaker &s : h->speakers) {
        if (s.pid == pid) {
            return &s;
        }
    }
    h->speakers.push_back({pid, 0, ""});
    return &h->speakers.back();
}

// Whether process `pid` (in our own view, as the kernel named it) runs the
// program: its executable is the program's, or it is an emulator (qemu-user,
// valgrind's tool) one of whose words names the program. We look, not the
// process: nothing it sets decides it.
bool runs_the_program(const handshake &h, long pid)
{
    // An empty program_id accepts every process; with an id set, a pid of 0 or less (no
    // credentials) is refused.
    if (h.program_id.empty() || pid <= 0) {
        return h.program_id.empty();
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    if (file_identity(proc + "/exe") == h.program_id) {
        return true;
    }
    char exe[PATH_MAX] = {};
    // readlink does not terminate the text, so its count sets the length; on failure the path is
    // empty.
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    const std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
    // With no '/', rfind gives npos and npos + 1 wraps to 0, keeping the whole path.
    const std::string name = path.substr(path.rfind('/') + 1);
    // Only an executable named qemu-* or lying under a /valgrind/ folder gets its command words
    // checked.
    if (name.rfind("qemu-", 0) != 0 && path.find("/valgrind/") == std::string::npos) {
        return false;
    }
    const int fd = open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    std::string words;
    char buf[4096];
    ssize_t got = 0;
    // Reading stops once about 1 MiB is held; the cap is checked before each read, so one more
    // buffer may be appended.
    while (fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0 && words.size() < (1U << 20U)) {
        words.append(buf, static_cast<std::size_t>(got));
    }
    if (fd >= 0) {
        close(fd);
    }
    std::size_t at = 0;
    while (at < words.size()) {
        // Words are NUL-separated; a last word without a trailing NUL ends at the text's end. For
        // "qemu-arm\0./prog\0", "qemu-arm" then "./prog" are checked as paths.
        const std::size_t end = std::min(words.find('\0', at), words.size());
        if (file_identity(words.substr(at, end - at)) == h.program_id) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// One line of the stand-in's, from `from`. Each word is heard only where
// the stand-in says it: "start" begins a process's start (again at each
// exec), "ready" and "failed" end it; "error" carries the token that came
// with a go (a fork of the program keeps it).
void hear_line(handshake *h, handshake::speaker *from, const std::string &line)
{
    // The prefix holds the run's token, so only lines carrying it count as error reports.
    const std::string error = "error " + h->token + " ";
    if (line.rfind("start ", 0) == 0) {
        // A start from a process not running the program leaves its stage unchanged, so its later
        // ready or failed is ignored.
        if (runs_the_program(*h, from->pid)) {
            h->started = true;
            from->stage = 1;
        }
    } else if (line.rfind("ready ", 0) == 0 && from->stage == 1) {
        // A program that has ended meanwhile must not end the runner.
        const std::string go = HANDSHAKE_GO + h->token;
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; then stage stays
        // 1 and confirmed is not set.
        if (send(h->fd, go.data(), go.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(go.size())) {
            h->confirmed = true;
            from->stage = 2;
        }
    } else if (line.rfind("failed ", 0) == 0 && from->stage == 1) {
        h->failed = true;
        // Seven characters is the length of "failed ".
        h->why = line.substr(7);
        from->stage = 0;
    } else if (h->token.size() == HANDSHAKE_TOKEN_SIZE && line.rfind(error, 0) == 0) {
        // Only the first error report is kept.
        if (h->output_error.empty()) {
            h->output_error = line.substr(error.size());
        }
    }
}

}  // namespace

bool serve_handshake(handshake *h)
{
    if (h->fd < 0) {
        return false;
    }
    char buf[512];
    for (;;) {
        // With SO_PASSCRED, one read never joins two senders' text.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(h->fd, &msg, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN means nothing more to read now: true, with the descriptor still open.
        if (got < 0 && errno == EAGAIN) {
            return true;
        }
        // End of stream or any other error closes the descriptor once; later calls return false at
        // the top.
        if (got <= 0) {
            close(h->fd);
            h->fd = -1;
            return false;
        }
        long pid = 0;
        // pid stays 0 when no credentials arrive, grouping such text under one speaker.
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred who{};
                std::memcpy(&who, CMSG_DATA(c), sizeof who);
                pid = who.pid;
            }
        }
        handshake::speaker *from = speaker_of(h, pid);
        from->pending.append(buf, static_cast<std::size_t>(got));
        std::size_t end = 0;
        // Only complete lines are heard; a tail without '\n' waits in pending for that pid's next
        // message.
        while ((end = from->pending.find('\n')) != std::string::npos) {
            const std::string line = from->pending.substr(0, end);
            from->pending.erase(0, end + 1);
            hear_line(h, from, line);
        }
    }
}

}  // namespace sim
