// Makes device calls under the stand-in, one operation per argument, and
// prints one line per operation, so the tests can see what a program sees.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char LINE[] = "1 -2 3 4 5 6 7 8\n";

std::string attribute_path(const std::string &entry)
{
    return "/sys/bus/i2c/devices/" + entry + "/calibration";
}

std::string failure()
{
    return std::string("-1 ") + strerrorname_np(errno);
}

std::string result(long r)
{
    return r < 0 ? failure() : std::to_string(r);
}

// fopen:ENTRY:MODE — open as a stream, write the line, close.
void stream_op(const std::string &entry, const std::string &mode)
{
    FILE *f = std::fopen(attribute_path(entry).c_str(), mode.c_str());
    if (f == nullptr) {
        std::printf("fopen %s %s -> %s\n", entry.c_str(), mode.c_str(), failure().c_str());
        return;
    }
    const int printed = std::fprintf(f, "%s", LINE);
    const int closed = std::fclose(f);
    std::printf("fopen %s %s -> ok, fprintf -> %d, fclose -> %s\n", entry.c_str(), mode.c_str(),
                printed, result(closed).c_str());
}

int open_flags(const std::string &how)
{
    if (how == "w") {
        return O_WRONLY | O_TRUNC | O_CLOEXEC;
    }
    if (how == "wc") {
        return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    }
    if (how == "rw") {
        return O_RDWR | O_TRUNC | O_CLOEXEC;
    }
    if (how == "wcx") {
        return O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    }
    return O_RDONLY | O_CLOEXEC;
}

// open:ENTRY:HOW — open, write the line in one write(), close.
void open_op(const std::string &entry, const std::string &how)
{
    const int flags = open_flags(how);
    const std::string path = attribute_path(entry);
    const int fd =
        (flags & O_CREAT) != 0 ? open(path.c_str(), flags, 0644) : open(path.c_str(), flags);
    if (fd < 0) {
        std::printf("open %s %s -> %s\n", entry.c_str(), how.c_str(), failure().c_str());
        return;
    }
    const ssize_t wrote = write(fd, LINE, sizeof LINE - 1);
    const std::string write_text = result(wrote);
    const int closed = close(fd);
    std::printf("open %s %s -> ok, write -> %s, close -> %s\n", entry.c_str(), how.c_str(),
                write_text.c_str(), result(closed).c_str());
}

void creat_op(const std::string &entry)
{
    const int fd = creat(attribute_path(entry).c_str(), 0644);
    std::printf("creat %s -> %s\n", entry.c_str(), fd < 0 ? failure().c_str() : "ok");
    if (fd >= 0) {
        close(fd);
    }
}

void list_op()
{
    DIR *dir = opendir("/sys/bus/i2c/devices");
    if (dir == nullptr) {
        std::printf("opendir -> %s\n", failure().c_str());
        return;
    }
    std::string names;
    while (const dirent *e = readdir(dir)) {
        names += std::string(names.empty() ? "" : ",") + e->d_name;
    }
    std::printf("list %s, closedir -> %d\n", names.c_str(), closedir(dir));
}

void sleep_op()
{
    usleep(20000);
    sleep(1);
    const timespec half{0, 500000000};
    nanosleep(&half, nullptr);
    const timespec quarter{0, 250000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &quarter, nullptr);
    std::printf("slept\n");
}

// i2c:N — open the bus, select the controller, make N reads of 43 bytes.
void i2c_op(int reads)
{
    const int fd = open("/dev/i2c-1", O_RDWR | O_CLOEXEC);
    if (fd < 0 || ioctl(fd, I2C_SLAVE, 0x26UL) < 0) {
        std::printf("i2c -> %s\n", failure().c_str());
        return;
    }
    for (int i = 0; i < reads; ++i) {
        unsigned char buf[43];
        const ssize_t got = read(fd, buf, sizeof buf);
        std::string hex;
        for (ssize_t k = 0; k < got; ++k) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X", buf[k]);
            hex += b;
        }
        std::printf("read -> %s %s\n", result(got).c_str(), hex.c_str());
    }
}

// poll — what a drawing loop does, for ever: read a report, print a status
// line for a touched one, sleep 20 ms. Ends when the scenario runs out.
[[noreturn]] void poll_op()
{
    const int fd = open("/dev/i2c-1", O_RDWR | O_CLOEXEC);
    if (fd < 0 || ioctl(fd, I2C_SLAVE, 0x26UL) < 0) {
        std::perror("poll");
        std::exit(1);
    }
    for (;;) {
        unsigned char buf[43];
        if (read(fd, buf, sizeof buf) == 43 && buf[0] == 0x5A) {
            const unsigned b1 = buf[1];
            std::fprintf(stderr, "raw=(%u,%u)\n", ((b1 << 4U) & 0xF00U) | buf[2],
                         ((b1 << 8U) & 0xF00U) | buf[3]);
        }
        usleep(20000);
    }
}

// spin — a loop that sleeps and never reads, as a program stuck in a phase.
[[noreturn]] void spin_op()
{
    for (;;) {
        usleep(20000);
    }
}

// append:PATH — a line appended to PATH every 10 ms, for ever, with real
// waits (poll is no sleep the stand-in makes virtual): a program that keeps
// writing into the output folder.
[[noreturn]] void append_op(const std::string &path)
{
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const ssize_t wrote = write(fd, "x\n", 2);
            close(fd);
            (void)wrote;
        }
        poll(nullptr, 0, 10);
    }
}

// busy — a loop outside any call, as a program stuck in a computation.
[[noreturn]] void busy_op()
{
    volatile unsigned long turns = 0;
    for (;;) {
        turns = turns + 1;
    }
}

// fork — a child that ends at once through exit(), as a program's helper
// process would; the parent waits for it.
void fork_op()
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("fork -> child ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// What a program may leave in its output folder for the runner, in this
// process (a forked child of a dynamically linked guest does not survive
// qemu-user): plant:PATH:TARGET (a symbolic link in PATH's place),
// fifo:PATH, sparse:PATH (2 GiB of nothing), copy:FROM:PATH; PATH, file or
// folder, is put aside first.
void leave_op(const std::string &kind, const std::string &a, const std::string &b)
{
    const std::string path = kind == "copy" ? b : a;
    rename(path.c_str(), (path + ".aside").c_str());
    bool ok = false;
    if (kind == "plant") {
        ok = symlink(b.c_str(), path.c_str()) == 0;
    } else if (kind == "fifo") {
        ok = mkfifo(path.c_str(), 0644) == 0;
    } else if (kind == "sparse") {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ok = fd >= 0 && ftruncate(fd, 0x7fffffff) == 0;
        if (fd >= 0) {
            close(fd);
        }
    } else {
        std::string bytes;
        if (FILE *from = std::fopen(a.c_str(), "rb")) {
            char buf[65536];
            std::size_t got = 0;
            while ((got = std::fread(buf, 1, sizeof buf, from)) > 0) {
                bytes.append(buf, got);
            }
            std::fclose(from);
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = fd >= 0 && !bytes.empty() &&
             write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) {
            close(fd);
        }
    }
    std::printf("%s %s -> %s\n", kind.c_str(), path.c_str(), ok ? "ok" : failure().c_str());
}

void device_op(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR);
    std::printf("open %s -> %s\n", path.c_str(), fd < 0 ? failure().c_str() : "ok");
}

// clone-device:PATH — a child made by a raw clone system call (so no fork
// handler of any library runs in it) opens PATH; the parent waits for it.
void clone_device_op(const std::string &path)
{
    std::fflush(stdout);
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        device_op(path);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(static_cast<pid_t>(child), &status, 0);
    std::printf("clone -> child ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// say:TEXT — TEXT and a newline written on the descriptor the environment
// names as the runner's (TOUCHCAL_SIM_HANDSHAKE), as a program that writes
// on a descriptor it happens to hold.
void say_op(const std::string &text)
{
    const char *fd = std::getenv("TOUCHCAL_SIM_HANDSHAKE");
    const std::string line = text + "\n";
    const bool said = fd != nullptr && write(std::atoi(fd), line.data(), line.size()) ==
                                           static_cast<ssize_t>(line.size());
    std::printf("say -> %s\n", said ? "ok" : failure().c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        const auto c1 = op.find(':');
        const auto c2 = op.find(':', c1 == std::string::npos ? op.size() : c1 + 1);
        const std::string kind = op.substr(0, c1);
        const std::string a = c1 == std::string::npos ? "" : op.substr(c1 + 1, c2 - c1 - 1);
        const std::string b = c2 == std::string::npos ? "" : op.substr(c2 + 1);
        if (kind == "fopen") {
            stream_op(a, b);
        } else if (kind == "open") {
            open_op(a, b);
        } else if (kind == "creat") {
            creat_op(a);
        } else if (kind == "list") {
            list_op();
        } else if (kind == "sleep") {
            sleep_op();
        } else if (kind == "i2c") {
            i2c_op(std::stoi(a));
        } else if (kind == "spin") {
            spin_op();
        } else if (kind == "poll") {
            poll_op();
        } else if (kind == "append") {
            append_op(a);
        } else if (kind == "busy") {
            busy_op();
        } else if (kind == "fork") {
            fork_op();
        } else if (kind == "device") {
            device_op(a);
        } else if (kind == "plant" || kind == "fifo" || kind == "sparse" || kind == "copy") {
            leave_op(kind, a, b);
        } else if (kind == "die") {
            std::fflush(stdout);
            raise(SIGKILL);
        } else if (kind == "clone-device") {
            clone_device_op(a);
        } else if (kind == "say") {
            say_op(op.substr(c1 + 1));
        } else {
            std::printf("unknown operation %s\n", op.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
