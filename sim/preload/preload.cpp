// The stand-in board, preloaded into the program under test: the touch
// controller on /dev/i2c-1, the framebuffer /dev/fb0, the sysfs I2C device
// listing and every sleep are served here; all other calls pass through.
//
// A call may reach us under several symbol names (large-file, 64-bit-time
// and fortified variants), so each variant is defined under its own name;
// the offset, time and fortify macros must not rename our definitions.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "handshake.h"
#include "operator.h"
#include "scenario.h"
#include "screen.h"
#include "sim_common.h"
#include "usage.h"

// Fortified entry points the compiler may call instead of the plain ones.
extern "C" {
// Each fortified entry point is declared here so the library can define it under its own name.
// These take no mode argument, so their definitions below pass only the path and the flags on.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
// The extra argument is the size of the caller's buffer. The definition below serves a device read
// only when the requested count fits in it.
ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen);
}

// 32-bit targets built with 64-bit time call these instead.
#if defined(__GLIBC__) && __SIZEOF_LONG__ == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SIM_TIME64_VARIANTS 1
// The 64-bit time value as a 32-bit target lays it out: 64-bit seconds, then 32-bit nanoseconds
// and 32 bits of padding. Only tv_sec and tv_nsec are read.
struct sim_timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;
    std::int32_t padding;
};
extern "C" {
// These take the 64-bit layout. Their definitions pass the seconds and nanoseconds to the same
// sleep helpers as the plain calls, so both builds log the same lines.
int __nanosleep64(const sim_timespec64 *req, sim_timespec64 *rem);
int __clock_nanosleep_time64(clockid_t clock, int flags, const sim_timespec64 *req,
                             sim_timespec64 *rem);
// Served exactly as ioctl is, through the same device table.
int __ioctl_time64(int fd, unsigned long request, ...);
}
#endif

namespace {

using namespace sim;

// RTLD_NEXT finds the next definition after this library in lookup order. A call that passes
// through therefore reaches the C library's version and not ours again, which would recurse
// without end.
void *next_symbol(const char *name)
{
    void *fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        std::abort();  // a C library without the call cannot run the program either
    }
    return fn;
}

}  // namespace

// The next definition after ours (the C library's, or a sanitizer runtime's
// that passes on to it), looked up once per call site.
#define REAL(name)                                                                                 \
    ([] {                                                                                          \
        static auto *const fn = reinterpret_cast<decltype(&::name)>(next_symbol(#name));           \
        return fn;                                                                                 \
    }())

namespace {

enum class fd_kind { i2c, fb, attribute };

struct open_device {
    int fd;
    fd_kind kind;
    std::size_t entry;  // the sysfs entry of an attribute
    // Taken from the program's open flags, whatever the real descriptor allows. device_write
    // refuses EBADF when it is false, although the real descriptor is always read-only.
    bool writable;
    // Set only by a successful I2C_SLAVE or I2C_SLAVE_FORCE to CONTROLLER_ADDRESS. Until then
    // every controller read fails with EREMOTEIO.
    unsigned long slave;  // address selected on the bus, 0 before I2C_SLAVE
};

// The DIR * the program gets for the sysfs listing points at one of these. readdir, rewinddir,
// dirfd and closedir recognise it by finding it in s->dirs, so it never reaches the C library.
struct fake_dir {
    std::size_t next;  // 0 and 1 are "." and "..", then the scenario's entries
    // readdir and readdir64 return a pointer into these. Each call overwrites the same storage, so
    // a returned entry stays valid only until the next read of the same listing.
    dirent ent;
    dirent64 ent64;
};

// The cookie behind a stdio stream on an attribute. The stream pointer lets fclose find the cookie
// again, and entry indexes the scenario's sysfs entries.
struct attribute_cookie {
    std::size_t entry;
    FILE *stream;
};

// Chosen by parse_shot_policy. An absent setting or "each" gives each_line, "key" gives key_lines,
// "final" gives final_only, "none" gives none, and "list:N,N" gives listed. final_only and none
// take no shot per status line, and none also skips the final shot.
enum class shot_policy { each_line, key_lines, final_only, none, listed };

// One per process, created by init_state. The run is served only once active is set at the end of
// a complete setup.
struct sim_state {
    bool active;
    scenario sc;
    std::string out_dir;
    // Virtual time in nanoseconds, advanced only by the sleep calls. It stamps every log line.
    long long now_ns;
    // The answer line being served, and how often it has been served so far. The index moves on
    // once answer_used reaches the line's repeat count.
    std::size_t answer_index;
    long answer_used;
    // Counts logged events since the last answered controller read. log_event ends the run once it
    // passes the scenario's cap.
    long calls_since_read;
    // The events file, moved up to descriptor 900 or above when the limit allows.
    int log_fd;
    // The framebuffer memory file and this process's own mapping of it. fb_view stays nullptr when
    // the screen has no memory.
    int fb_memfd;
    std::uint8_t *fb_view;
    std::vector<open_device> devices;
    // Heap objects owned here. closedir frees a listing and the stream's close callback frees a
    // cookie, and each is removed from its list first.
    std::vector<fake_dir *> dirs;
    std::vector<attribute_cookie *> cookies;
    // Status bytes since the last newline. A line may arrive over several writes.
    std::string status_pending;
    // Status lines are numbered from 1. The count names the screenshots and matches the "list:"
    // numbers.
    unsigned status_lines;
    operator_run *op;  // the simulated operator, when the scenario has one
    shot_policy shots;
    std::vector<unsigned> shot_list;
    // Set once by write_outputs. Afterwards events no longer count towards the cap, and stderr
    // bytes are no longer read as status.
    bool finished;
    long long reads;  // controller reads served
};

// The program is single-threaded; these are the stand-in's only globals.
sim_state *g_state = nullptr;
int g_depth = 0;  // above 0 while the stand-in itself calls the C library
// True for the whole of init_state. Any call made during setup, guarded or not, then passes
// straight through.
bool g_initializing = false;

struct depth_guard {
    depth_guard() { ++g_depth; }
    ~depth_guard() { --g_depth; }
    depth_guard(const depth_guard &) = delete;
    depth_guard &operator=(const depth_guard &) = delete;
};

// ---------------------------------------------------------------------------
// Text for the event log.

std::string time_text(long long ns)
{
    // Prints seconds and microseconds, dropping the last three digits of nanoseconds: 1234567890
    // ns gives "1.234567".
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", ns / 1000000000LL, (ns / 1000LL) % 1000000LL);
    return buf;
}

std::string duration_text(long long ns)
{
    char buf[48];
    // Whole microseconds print bare and the rest with three decimals: 2000 ns gives "2us" and 1500
    // ns gives "1.500us".
    if (ns % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%lldus", ns / 1000);
    } else {
        std::snprintf(buf, sizeof buf, "%lld.%03lldus", ns / 1000, ns % 1000);
    }
    return buf;
}

// Escapes each byte so a log line stays one line. For example, the bytes a, 0x01 and a newline
// give "a\x01\n" inside quotes.
std::string quoted(const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    std::string out = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string quoted(const std::string &s)
{
    return quoted(s.data(), s.size());
}

std::string hex_text(unsigned long v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

// Names the access mode, then each known flag. For example, O_RDWR|O_CREAT|O_CLOEXEC prints as
// "O_RDWR|O_CREAT|O_CLOEXEC".
std::string open_flags_text(int flags)
{
    std::string out;
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        out = "O_RDONLY";
        break;
    case O_WRONLY:
        out = "O_WRONLY";
        break;
    default:
        out = "O_RDWR";
        break;
    }
    struct flag_name {
        int flag;
        const char *name;
    };
    static constexpr flag_name NAMES[] = {
        {O_CREAT, "O_CREAT"},     {O_EXCL, "O_EXCL"},           {O_NOCTTY, "O_NOCTTY"},
        {O_TRUNC, "O_TRUNC"},     {O_APPEND, "O_APPEND"},       {O_NONBLOCK, "O_NONBLOCK"},
        {O_SYNC, "O_SYNC"},       {O_DIRECTORY, "O_DIRECTORY"}, {O_NOFOLLOW, "O_NOFOLLOW"},
        {O_CLOEXEC, "O_CLOEXEC"},
    };
    // The large-file flag says nothing here and differs between targets.
    auto rest = static_cast<unsigned>(flags & ~O_ACCMODE & ~O_LARGEFILE);
    // A flag made of several bits is named only when all of its bits are set. Its bits are then
    // removed, so the bits no name covers are printed once in hex at the end.
    for (const flag_name &f : NAMES) {
        const auto bit = static_cast<unsigned>(f.flag);
        if ((rest & bit) == bit) {
            out += std::string("|") + f.name;
            rest &= ~bit;
        }
    }
    if (rest != 0) {
        out += "|" + hex_text(rest);
    }
    return out;
}

// A negative result prints as "-1" and the errno name, anything else as the number.
std::string result_text(long long result, int error)
{
    return result < 0 ? "-1 " + errno_name(error) : std::to_string(result);
}

// ---------------------------------------------------------------------------
// Outputs.

bool write_all(int fd, const void *data, std::size_t n)
{
    // Writes through REAL(write), so the bytes never re-enter the interposed write, which would
    // take descriptor 2's bytes for status lines. It retries on EINTR and on partial writes, and
    // gives up on an error or on a write of zero.
    const auto *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t got = REAL(write)(fd, p, n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Declared early because log_event may end the run.
[[noreturn]] void end_run(sim_state *s, const char *why, int status);

void log_line(sim_state *s, const std::string &text)
{
    // errno is saved and restored, so a line logged between a failing call and its return leaves
    // the program's errno as the call set it. A failed log write is not reported.
    const int saved = errno;
    const std::string line = time_text(s->now_ns) + " " + text + "\n";
    write_all(s->log_fd, line.data(), line.size());
    errno = saved;
}

// Every event counts towards the cap on calls without a read, so a program
// spinning without ever reading the controller still ends.
void log_event(sim_state *s, const std::string &text)
{
    log_line(s, text);
    // After finished, events are still logged but no longer counted, so lines logged while the
    // outputs are written cannot start a second end. With a cap of N, the N+1st event since the
    // last read ends the run.
    if (!s->finished && ++s->calls_since_read > s->sc.max_calls_without_read) {
        end_run(s, "cap calls-without-read", EXIT_CAP);
    }
}

// Logs the failed call, then sets errno and returns -1 as the real call would.
int fail_with(sim_state *s, const std::string &what, int error)
{
    log_event(s, what + " -> -1 " + errno_name(error));
    errno = error;
    return -1;
}

// A device call the stand-in does not model: loud in the log, an error to
// the program, and never the real system's device.
int unhandled(sim_state *s, const std::string &what, int error)
{
    return fail_with(s, "UNHANDLED " + what, error);
}

std::string out_path(const sim_state *s, const std::string &name)
{
    return s->out_dir + "/" + name;
}

// The length is 0 when the screen has no mapped memory. A screen with no width or height yields no
// file, only a log line. The depth guard covers write_png, whose own file calls must pass through.
void take_shot(sim_state *s, const std::string &name)
{
    const std::size_t len = s->fb_view != nullptr ? s->sc.fb.smem_len : 0;
    const fb_geometry fb = shot_geometry(s->sc.fb, len);  // all of it, unless huge
    if (fb.xres == 0 || fb.yres == 0) {
        log_line(s, "screenshot " + name + " skipped: the screen is empty");
        return;
    }
    const image img{fb.xres, fb.yres, render_visible(fb, s->fb_view, len)};
    std::string error;
    depth_guard guard;
    if (!write_png(out_path(s, name), img, &error)) {
        log_line(s, "ERROR screenshot " + name + ": " + error);
    }
}

// key_lines tests status_pending, so it must run before status_line_done clears it. listed
// compares against status line numbers counted from 1.
bool shot_wanted(const sim_state *s, unsigned line)
{
    switch (s->shots) {
    case shot_policy::each_line:
        return true;
    case shot_policy::key_lines:
        // Every line but the per-report trace lines, which come by the hundred.
        return s->status_pending.find("-> screen=") == std::string::npos;
    case shot_policy::listed:
        for (const unsigned n : s->shot_list) {
            if (n == line) {
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

void operator_hears_line(sim_state *s, const std::string &line);

// The line is copied first because status_pending is cleared before the operator hears it. The
// shot is taken before the event so the event can name the file. If that event reaches the cap,
// the run ends and the operator never hears the line.
void status_line_done(sim_state *s)
{
    ++s->status_lines;
    const std::string line = s->status_pending;
    std::string text =
        "status " + std::to_string(s->status_lines) + " " + quoted(s->status_pending);
    if (shot_wanted(s, s->status_lines)) {
        char name[32];
        std::snprintf(name, sizeof name, "screen-%04u.png", s->status_lines);
        take_shot(s, name);
        text += std::string(" ") + name;
    }
    s->status_pending.clear();
    log_event(s, text);
    if (s->op != nullptr) {
        operator_hears_line(s, line);
    }
}

// Goes byte by byte, so a write holding two newlines completes two lines. The newline stays in the
// text, and a partial line waits for the next write.
void status_bytes(sim_state *s, const char *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        s->status_pending += data[i];
        if (data[i] == '\n') {
            status_line_done(s);
        }
    }
}

// Runs once, from end_run or from the exit handler. A status line without a newline is logged as
// status-partial. The final shot follows unless the policy is none. The framebuffer dump is empty
// when there is no screen memory. The end line always comes last.
void write_outputs(sim_state *s, const char *why)
{
    if (s->finished) {
        return;
    }
    s->finished = true;
    if (!s->status_pending.empty()) {
        log_line(s, "status-partial " + quoted(s->status_pending));
    }
    if (s->shots != shot_policy::none) {
        take_shot(s, FINAL_SHOT_FILE);
    }
    {
        depth_guard guard;
        const int fd = REAL(open)(out_path(s, FB_DUMP_FILE).c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok =
            fd >= 0 && (s->fb_view == nullptr || write_all(fd, s->fb_view, s->sc.fb.smem_len));
        if (fd >= 0) {
            REAL(close)(fd);
        }
        if (!ok) {
            log_line(s, std::string("ERROR cannot write ") + FB_DUMP_FILE);
        }
    }
    log_line(s, std::string("end ") + why);
}

// _exit skips both stdio's flush and the exit handlers. So the outputs are written here, and
// stdout is flushed by hand so the program's last output is kept.
[[noreturn]] void end_run(sim_state *s, const char *why, int status)
{
    write_outputs(s, why);
    {
        depth_guard guard;
        std::fflush(stdout);
    }
    _exit(status);
}

// Registered in init_state. It covers a normal return from main or a call to exit, which never
// pass through end_run.
void at_exit()
{
    if (g_state != nullptr && g_state->active) {
        write_outputs(g_state, "program exited");
    }
}

// ---------------------------------------------------------------------------
// Start-up of the stand-in, before the program's main.

[[noreturn]] void setup_failure(const std::string &why)
{
    // The runner reports it; loaded by hand, the library says it itself.
    if (!handshake_failed(why)) {
        // Written with write_all, so the message bypasses the replaced stderr stream.
        const std::string line = "touchcal-sim: " + why + "\n";
        write_all(STDERR_FILENO, line.data(), line.size());
    }
    _exit(EXIT_SETUP);
}

// Declared here because the status stream's write callback routes bytes to a device that took
// descriptor 2.
ssize_t device_write(sim_state *s, open_device *d, const void *buf, std::size_t n);
open_device *find_device(sim_state *s, int fd);

// The status stream is replaced by a stream of ours that passes every byte
// on to the real descriptor; it sees what stdio writes internally, which
// never goes through an interposed write(). When a device has taken
// descriptor 2, the bytes go to that device, as the C library's own
// stream would send them.
ssize_t stderr_cookie_write(void * /*cookie*/, const char *data, size_t n)
{
    sim_state *s = g_state;
    const bool serving = g_depth == 0 && s != nullptr && s->active && !s->finished;
    open_device *d = serving ? find_device(s, STDERR_FILENO) : nullptr;
    if (d != nullptr) {
        device_write(s, d, data, n);
    } else {
        write_all(STDERR_FILENO, data, n);
    }
    if (serving) {
        status_bytes(s, data, n);
    }
    return static_cast<ssize_t>(n);
}

// The stream is unbuffered, so each fprintf reaches the callback at once and status lines keep
// their order among the logged events. Only the stderr pointer changes; descriptor 2 itself stays
// the program's.
void replace_stderr()
{
    cookie_io_functions_t io{};
    io.write = stderr_cookie_write;
    FILE *stream = fopencookie(nullptr, "w", io);
    if (stream == nullptr) {
        setup_failure("cannot take over the status stream");
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stderr = stream;
}

// For example, "list:1,5,12" gives 1, 5 and 12, and a trailing comma is accepted. "1;5" and "1,,5"
// stop setup, because parsing then meets a character that starts no number.
void parse_shot_policy(sim_state *s, const char *text)
{
    const std::string t = text == nullptr ? "each" : text;
    if (t == "each") {
        s->shots = shot_policy::each_line;
    } else if (t == "key") {
        s->shots = shot_policy::key_lines;
    } else if (t == "final") {
        s->shots = shot_policy::final_only;
    } else if (t == "none") {
        s->shots = shot_policy::none;
    } else if (t.rfind("list:", 0) == 0) {
        s->shots = shot_policy::listed;
        const char *p = t.c_str() + 5;
        while (*p != '\0') {
            char *end = nullptr;
            const unsigned long n = std::strtoul(p, &end, 10);
            if (end == p) {
                setup_failure("bad screenshot list '" + t + "'");
            }
            s->shot_list.push_back(static_cast<unsigned>(n));
            p = *end == ',' ? end + 1 : end;
        }
    } else {
        setup_failure("bad screenshot policy '" + t + "'");
    }
}

// The stand-in's own descriptors move far up, so the program gets the
// same descriptor numbers as on the board.
int move_out_of_the_way(int fd)
{
    // F_DUPFD_CLOEXEC takes the lowest free number from 900 up and sets close-on-exec. When the
    // descriptor limit is lower, the original low number is kept.
    constexpr int HIGH_FD = 900;
    if (fd < 0) {
        return fd;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, HIGH_FD);
    if (high < 0) {
        return fd;
    }
    REAL(close)(fd);
    return high;
}

// The memory file is sized to smem_len. With a size of 0 nothing is mapped and fb_view stays
// nullptr, which screenshots and the dump treat as an empty screen. Otherwise every byte starts as
// the scenario's fill value.
void create_framebuffer(sim_state *s)
{
    const fb_geometry &fb = s->sc.fb;
    s->fb_memfd = move_out_of_the_way(memfd_create("touchcal-sim-fb0", MFD_CLOEXEC));
    if (s->fb_memfd < 0 || ftruncate(s->fb_memfd, static_cast<off_t>(fb.smem_len)) != 0) {
        setup_failure(std::string("cannot create framebuffer memory: ") + std::strerror(errno));
    }
    if (fb.smem_len == 0) {
        return;
    }
    void *view =
        REAL(mmap)(nullptr, fb.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, s->fb_memfd, 0);
    if (view == MAP_FAILED) {
        setup_failure(std::string("cannot map framebuffer memory: ") + std::strerror(errno));
    }
    s->fb_view = static_cast<std::uint8_t *>(view);
    std::memset(s->fb_view, fb.fill, fb.smem_len);
}

// g_state is set before anything can fail, so the constructor never runs setup twice. Without both
// settings the state exists but stays inactive, and every call passes through. active is set only
// after the log, framebuffer, operator, status stream and exit handler exist. The handshake comes
// last because it waits for the runner's go.
void init_state()
{
    g_initializing = true;
    depth_guard guard;
    auto *s = new sim_state{};
    s->log_fd = -1;
    s->fb_memfd = -1;
    g_state = s;
    const char *scenario_path = std::getenv(ENV_SCENARIO);
    const char *out = std::getenv(ENV_OUT);
    if (scenario_path == nullptr || out == nullptr) {
        g_initializing = false;
        return;  // loaded outside the runner: stay out of the way
    }
    std::string error;
    if (!load_scenario(scenario_path, &s->sc, &error)) {
        setup_failure(error);
    }
    s->out_dir = out;
    s->log_fd = move_out_of_the_way(REAL(open)(out_path(s, EVENTS_FILE).c_str(),
                                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (s->log_fd < 0) {
        setup_failure("cannot write " + out_path(s, EVENTS_FILE) + ": " + std::strerror(errno));
    }
    parse_shot_policy(s, std::getenv(ENV_SHOTS));
    create_framebuffer(s);
    if (s->sc.operator_profile.given) {
        operator_profile op;
        panel_profile panel;
        if (!load_operator_setup(s->sc, &op, &panel, &error)) {
            setup_failure(error);
        }
        s->op = new operator_run{};
        operator_start(s->op, op, panel, s->sc.fb.xres, s->sc.fb.yres);
    }
    replace_stderr();
    std::atexit(at_exit);
    s->active = true;
    const fb_geometry &fb = s->sc.fb;
    char header[256];
    std::snprintf(header, sizeof header,
                  "sim start answers=%lld screen %ux%u virtual %ux%u offset %u,%u bpp %u "
                  "line_length %u smem_len %u",
                  answer_count(s->sc), fb.xres, fb.yres, fb.xres_virtual, fb.yres_virtual,
                  fb.xoffset, fb.yoffset, fb.bits_per_pixel, fb.line_length, fb.smem_len);
    log_line(s, header);
    if (s->op != nullptr) {
        log_line(s, "operator start, panel: " + panel_text(s->op->panel));
    }
    // Only now may the program's main run.
    if (!handshake_ready(&error)) {
        setup_failure(error);
    }
    g_initializing = false;
}

// The stand-in's state when a call of the program should be served, or
// nullptr when it passes through: the stand-in's own calls, no run, or
// calls before our constructor (a sanitizer runtime maps memory while the
// libraries are still being initialized; the program's calls all come
// later, from main).
sim_state *active_state()
{
    // Each interposed call asks this first. A nullptr answer sends the call to the C library
    // unchanged.
    if (g_depth > 0 || g_initializing || g_state == nullptr) {
        return nullptr;
    }
    return g_state->active ? g_state : nullptr;
}

// Runs when the library is loaded, before the program's main. The check on g_state keeps a second
// call from repeating setup.
__attribute__((constructor)) void start_stand_in()
{
    if (g_state == nullptr) {
        init_state();
    }
}

// ---------------------------------------------------------------------------
// Paths.

std::string normalize(const char *path)
{
    // Collapses repeated slashes and drops a trailing one: "//dev//i2c-1/" becomes "/dev/i2c-1",
    // and "/" stays "/". It does not resolve ".", ".." or links.
    std::string out;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += *p;
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The null device is the machine's own: the program may give it to a
// closed standard descriptor, and it reaches no hardware.
bool is_device_path(const std::string &p)
{
    // The trailing slash in the prefix means a path such as "/device" is not a device path.
    if (p == "/dev/null") {
        return false;
    }
    return p == "/dev" || p == "/sys" || starts_with(p, "/dev/") || starts_with(p, "/sys/");
}

// Splits "/sys/bus/i2c/devices/NAME/REST".
bool split_sysfs(const std::string &p, std::string *name, std::string *rest)
{
    // The tail after the devices folder splits at its first slash: "a/b/c" gives name "a" and rest
    // "b/c", and "a" gives an empty rest.
    const std::string prefix = std::string(I2C_DEVICES_PATH) + "/";
    if (!starts_with(p, prefix)) {
        return false;
    }
    const std::string tail = p.substr(prefix.size());
    const auto slash = tail.find('/');
    *name = tail.substr(0, slash);
    *rest = slash == std::string::npos ? "" : tail.substr(slash + 1);
    return true;
}

// Returns the number of entries when the name is not found, which callers compare against.
std::size_t find_entry(const sim_state *s, const std::string &name)
{
    for (std::size_t i = 0; i < s->sc.sysfs.size(); ++i) {
        if (s->sc.sysfs[i].name == name) {
            return i;
        }
    }
    return s->sc.sysfs.size();
}

// Each entry's attribute has a file in the output folder. Writes are appended there, and it is
// opened so the program holds a real descriptor.
std::string attribute_backing(const sim_state *s, std::size_t entry)
{
    return out_path(s,
                    std::string(SYSFS_DIR) + "/" + s->sc.sysfs[entry].name + "/" + ATTRIBUTE_NAME);
}

open_device *find_device(sim_state *s, int fd)
{
    for (open_device &d : s->devices) {
        if (d.fd == fd) {
            return &d;
        }
    }
    return nullptr;
}

const char *device_name(fd_kind kind)
{
    switch (kind) {
    case fd_kind::i2c:
        return I2C_PATH;
    case fd_kind::fb:
        return FB_PATH;
    default:
        return "sysfs attribute";
    }
}

// Checks whether an attribute may be opened with these flags. Under sysfs
// nothing is ever created, whatever the flags: a missing attribute is
// ENOENT. Returns the entry, or sets *error.
std::size_t attribute_for_open(const sim_state *s, const std::string &p, int flags, int *error)
{
    // Checks run in this order: a missing entry, a wrong name or an entry without an attribute
    // gives ENOENT, then create-exclusive gives EEXIST, then write access to a read-only attribute
    // gives EACCES. The entry is returned even on error, so callers must test *error first.
    std::string name, rest;
    split_sysfs(p, &name, &rest);
    const std::size_t entry = find_entry(s, name);
    *error = 0;
    if (entry == s->sc.sysfs.size() || rest != ATTRIBUTE_NAME ||
        s->sc.sysfs[entry].attribute == attribute_kind::none) {
        *error = ENOENT;
    } else if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        *error = EEXIST;
    } else if (s->sc.sysfs[entry].attribute == attribute_kind::readonly &&
               (flags & O_ACCMODE) != O_RDONLY) {
        *error = EACCES;
    }
    return entry;
}

// ---------------------------------------------------------------------------
// Opening.

int open_i2c(sim_state *s, const std::string &what, int flags)
{
    if (s->sc.faults.i2c_open != 0) {
        return fail_with(s, what, s->sc.faults.i2c_open);
    }
    const int fd = memfd_create("touchcal-sim-i2c-1", (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0);
    if (fd < 0) {
        return fail_with(s, "ERROR " + what, errno);
    }
    s->devices.push_back(open_device{fd, fd_kind::i2c, 0, true, 0});
    log_event(s, what + " -> " + std::to_string(fd));
    return fd;
}

int open_fb(sim_state *s, const std::string &what, int flags)
{
    if (s->sc.faults.fb_open != 0) {
        return fail_with(s, what, s->sc.faults.fb_open);
    }
    // A duplicate of the memory's descriptor, so the program's own mmap
    // maps the memory the stand-in reads.
    const int fd = fcntl(s->fb_memfd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    if (fd < 0) {
        return fail_with(s, "ERROR " + what, errno);
    }
    s->devices.push_back(open_device{fd, fd_kind::fb, 0, true, 0});
    log_event(s, what + " -> " + std::to_string(fd));
    return fd;
}

// The backing file is opened read-only whatever the program asked for. Writes go through
// attribute_write, which opens the backing file again to append. A backing file that cannot be
// opened shows as EIO.
int open_attribute(sim_state *s, const std::string &p, int flags)
{
    const std::string what = "sysfs open " + quoted(p) + " " + open_flags_text(flags);
    int error = 0;
    const std::size_t entry = attribute_for_open(s, p, flags, &error);
    if (error != 0) {
        return fail_with(s, what, error);
    }
    int fd = -1;
    {
        depth_guard guard;
        fd = REAL(open)(attribute_backing(s, entry).c_str(), O_RDONLY | (flags & O_CLOEXEC));
    }
    if (fd < 0) {
        return fail_with(s, "ERROR " + what, EIO);
    }
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    s->devices.push_back(open_device{fd, fd_kind::attribute, entry, writable, 0});
    log_event(s, what + " -> " + std::to_string(fd));
    return fd;
}

// True when the path is the stand-in's business; *result is then what the
// call returns.
bool handle_open(const char *fn, const char *path, int flags, int *result)
{
    // Checks run in this order: the two device paths, then a path inside a sysfs device entry,
    // then any other /dev or /sys path, which is refused with ENOENT and logged as unhandled.
    // Everything else passes through. Opening the listing folder itself also counts as unhandled.
    sim_state *s = active_state();
    if (s == nullptr || path == nullptr) {
        return false;
    }
    const std::string p = normalize(path);
    const std::string what = "open " + quoted(p) + " " + open_flags_text(flags);
    std::string name, rest;
    if (p == I2C_PATH) {
        *result = open_i2c(s, what, flags);
    } else if (p == FB_PATH) {
        *result = open_fb(s, what, flags);
    } else if (split_sysfs(p, &name, &rest) && !rest.empty()) {
        *result = open_attribute(s, p, flags);
    } else if (is_device_path(p)) {
        *result =
            unhandled(s, std::string(fn) + " " + quoted(p) + " " + open_flags_text(flags), ENOENT);
    } else {
        return false;
    }
    return true;
}

// O_TMPFILE carries O_DIRECTORY's bit, so the whole mask is compared. The variadic mode is read
// only when the flags say one was passed.
bool needs_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// ---------------------------------------------------------------------------
// Attribute writes, from write() or from a stdio stream's flush.

ssize_t attribute_write(sim_state *s, std::size_t entry, const void *data, std::size_t n)
{
    // A refusing attribute fails with EINVAL. Otherwise the bytes are appended to the backing
    // file, and the program is told all n bytes were written even when keeping them failed; that
    // failure is only logged.
    const sysfs_entry &e = s->sc.sysfs[entry];
    const std::string what = "sysfs write " + e.name + " " + quoted(data, n);
    if (e.attribute == attribute_kind::refuses) {
        return fail_with(s, what, EINVAL);
    }
    bool kept = false;
    {
        depth_guard guard;
        const int fd =
            REAL(open)(attribute_backing(s, entry).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        kept = fd >= 0 && write_all(fd, data, n);
        if (fd >= 0) {
            REAL(close)(fd);
        }
    }
    if (!kept) {
        log_line(s, "ERROR cannot keep what " + e.name + " received");
    }
    log_event(s, what + " -> " + std::to_string(n));
    return static_cast<ssize_t>(n);
}

// Uses g_state, because the callback gets only the cookie. It is reached only for streams made by
// attribute_stream.
ssize_t attribute_cookie_write(void *cookie, const char *data, size_t n)
{
    const auto *c = static_cast<attribute_cookie *>(cookie);
    return attribute_write(g_state, c->entry, data, n);
}

// Always end of file, logged like a read on an attribute descriptor.
ssize_t attribute_cookie_read(void *cookie, char * /*data*/, size_t /*n*/)
{
    const auto *c = static_cast<attribute_cookie *>(cookie);
    log_event(g_state, "sysfs read " + g_state->sc.sysfs[c->entry].name + " -> 0");
    return 0;
}

// The cookie leaves s->cookies before it is deleted, so find_cookie never returns freed memory.
int attribute_cookie_close(void *cookie)
{
    auto *c = static_cast<attribute_cookie *>(cookie);
    sim_state *s = g_state;
    for (std::size_t i = 0; i < s->cookies.size(); ++i) {
        if (s->cookies[i] == c) {
            s->cookies.erase(s->cookies.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    log_event(s, "sysfs close " + s->sc.sysfs[c->entry].name + " -> 0");
    delete c;
    return 0;
}

// For example, "r+" gives O_RDWR, "we" gives O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, and "ax" adds
// O_EXCL to append. Scanning stops at a comma, other letters such as 'b' are ignored, and an
// unknown first letter gives -1.
int mode_flags(const char *mode)
{
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    for (const char *m = mode + 1; *m != '\0' && *m != ','; ++m) {
        if (*m == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*m == 'x') {
            flags |= O_EXCL;
        } else if (*m == 'e') {
            flags |= O_CLOEXEC;
        }
    }
    return flags;
}

// fopencookie runs under a depth guard because it allocates through the C library. When it fails,
// the cookie is freed and errno is left for the caller to log.
FILE *attribute_stream(sim_state *s, std::size_t entry, const char *mode)
{
    auto *c = new attribute_cookie{entry, nullptr};
    cookie_io_functions_t io{};
    io.read = attribute_cookie_read;
    io.write = attribute_cookie_write;
    io.close = attribute_cookie_close;
    FILE *stream = nullptr;
    {
        depth_guard guard;
        stream = fopencookie(c, mode, io);
    }
    if (stream == nullptr) {
        delete c;
        return nullptr;
    }
    c->stream = stream;
    s->cookies.push_back(c);
    return stream;
}

// True when the path is the stand-in's business; *result is then the stream.
bool handle_fopen(const char *fn, const char *path, const char *mode, FILE **result)
{
    // A bad mode leaves error at EINVAL, so entry 0 is never used. For example, "w" on a read-only
    // attribute gives EACCES, and "wx" gives EEXIST. Other device paths are refused with ENOENT,
    // and *result stays nullptr on every failure.
    sim_state *s = active_state();
    if (s == nullptr || path == nullptr || mode == nullptr) {
        return false;
    }
    const std::string p = normalize(path);
    std::string name, rest;
    *result = nullptr;
    if (split_sysfs(p, &name, &rest) && !rest.empty()) {
        const std::string what = "sysfs fopen " + quoted(p) + " " + quoted(mode, std::strlen(mode));
        const int flags = mode_flags(mode);
        int error = EINVAL;
        const std::size_t entry = flags < 0 ? 0 : attribute_for_open(s, p, flags, &error);
        if (error != 0) {
            fail_with(s, what, error);
            return true;
        }
        *result = attribute_stream(s, entry, mode);
        if (*result == nullptr) {
            fail_with(s, "ERROR " + what, errno);
            return true;
        }
        log_event(s, what + " -> stream");
        return true;
    }
    if (is_device_path(p)) {
        unhandled(s, std::string(fn) + " " + quoted(p) + " " + quoted(mode, std::strlen(mode)),
                  ENOENT);
        return true;
    }
    return false;
}

// Linear search by stream pointer. Streams that are not on an attribute give nullptr and go to the
// C library.
attribute_cookie *find_cookie(sim_state *s, FILE *stream)
{
    for (attribute_cookie *c : s->cookies) {
        if (c->stream == stream) {
            return c;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The touch controller.

void log_operator_notes(sim_state *s)
{
    // The operator's notes are logged with log_line, so they do not count towards the cap on calls
    // without a read.
    for (const std::string &note : s->op->notes) {
        log_line(s, note);
    }
    s->op->notes.clear();
}

void operator_hears_line(sim_state *s, const std::string &line)
{
    // The operator sees the screen with a length of 0 when no memory is mapped. Its code runs
    // under a depth guard, so its own library calls pass through.
    const screen_view screen{&s->sc.fb, s->fb_view, s->fb_view != nullptr ? s->sc.fb.smem_len : 0};
    {
        depth_guard guard;
        operator_hears(s->op, line, screen);
    }
    log_operator_notes(s);
}

// The operator answers: what the finger does on the panel right now.
ssize_t operator_read(sim_state *s, void *buf, std::size_t n, const std::string &what)
{
    // done and give_up end the run and never return. A touch becomes a touch report at the panel's
    // raw position and anything else a lift report. The report is cut to n bytes, and the count is
    // reset like an answered read.
    operator_answer a{};
    {
        depth_guard guard;
        a = operator_next(s->op);
    }
    log_operator_notes(s);
    if (a.act == operator_act::done) {
        log_line(s, what + " -> scenario ran out (operator done)");
        end_run(s, "scenario ran out", EXIT_SCENARIO_END);
    }
    if (a.act == operator_act::give_up) {
        log_line(s, what + " -> operator gives up: " + a.note);
        end_run(s, "cap operator gave up", EXIT_CAP);
    }
    const bool touched = a.act == operator_act::touch;
    const std::vector<std::uint8_t> bytes =
        touched ? touch_report_bytes(a.raw_x, a.raw_y) : lift_report_bytes(0, 0);
    const std::string text =
        touched ? "touch " + std::to_string(a.raw_x) + " " + std::to_string(a.raw_y) : "lift";
    const std::size_t k = n < bytes.size() ? n : bytes.size();
    std::memcpy(buf, bytes.data(), k);
    log_event(s, what + " -> " + std::to_string(k) + " " + text + " (operator: " + a.note + ")");
    s->calls_since_read = 0;
    return static_cast<ssize_t>(k);
}

// The counts come from /proc under a depth guard. A failure to read them is logged as an ERROR
// line.
void log_usage(sim_state *s)
{
    long rss_kib = 0;
    long anon_kib = 0;
    int descriptors = 0;
    bool ok = false;
    {
        depth_guard guard;
        ok = process_usage(&rss_kib, &anon_kib, &descriptors);
    }
    log_line(s, ok ? "usage reads " + std::to_string(s->reads) + " rss " + std::to_string(rss_kib) +
                         " KiB anonymous " + std::to_string(anon_kib) + " KiB descriptors " +
                         std::to_string(descriptors)
                   : std::string("ERROR usage: /proc cannot tell"));
}

ssize_t controller_read(sim_state *s, open_device *d, void *buf, std::size_t n)
{
    // Usage is logged before the read is counted. With usage_every at 100, it appears before the
    // 101st, 201st and later reads; 0 turns it off.
    if (s->sc.usage_every > 0 && s->reads > 0 && s->reads % s->sc.usage_every == 0) {
        log_usage(s);
    }
    ++s->reads;
    const std::string what = "read fd " + std::to_string(d->fd) + " " + std::to_string(n);
    // Checked before the operator or the answer lines, so a read with no address selected uses up
    // no answer. Its failure counts as an event and does not reset the count.
    if (d->slave != CONTROLLER_ADDRESS) {
        // Nobody answers at address 0 on the bus.
        return fail_with(s, what + " (no slave selected)", EREMOTEIO);
    }
    if (s->op != nullptr) {
        return operator_read(s, buf, n, what);
    }
    // A run without an operator ends with EXIT_SCENARIO_END once every answer line is used.
    if (s->answer_index >= s->sc.answers.size()) {
        log_line(s, what + " -> scenario ran out");
        end_run(s, "scenario ran out", EXIT_SCENARIO_END);
    }
    const answer &a = s->sc.answers[s->answer_index];
    // A line with repeat 3 answers three reads before the index moves on. A repeat of 0 or 1
    // answers one read.
    if (++s->answer_used >= a.repeat) {
        ++s->answer_index;
        s->answer_used = 0;
    }
    const std::string tail = " " + a.text + " (" + a.origin + ")";
    // An error answer fails the read with that errno. Its event is logged before the count is
    // reset, so the cap can still end the run on it.
    if (a.error != 0) {
        log_event(s, what + " -> -1 " + errno_name(a.error) + tail);
        s->calls_since_read = 0;
        errno = a.error;
        return -1;
    }
    const std::size_t k = n < a.bytes.size() ? n : a.bytes.size();
    std::memcpy(buf, a.bytes.data(), k);
    log_event(s, what + " -> " + std::to_string(k) + tail);
    s->calls_since_read = 0;
    return static_cast<ssize_t>(k);
}

// An attribute read always gives end of file and never looks at the backing file. Reads on the
// framebuffer are not modelled.
ssize_t device_read(sim_state *s, open_device *d, void *buf, std::size_t n)
{
    switch (d->kind) {
    case fd_kind::i2c:
        return controller_read(s, d, buf, n);
    case fd_kind::attribute:
        log_event(s, "sysfs read " + s->sc.sysfs[d->entry].name + " -> 0");
        return 0;
    default:
        return unhandled(s, "read fd " + std::to_string(d->fd) + " " + FB_PATH, EINVAL);
    }
}

// An attribute opened read-only refuses writes with EBADF, as the kernel would.
ssize_t device_write(sim_state *s, open_device *d, const void *buf, std::size_t n)
{
    switch (d->kind) {
    case fd_kind::i2c:
        // The controller only ever answers reads; a write is a fault of the
        // program, accepted so the run goes on, and marked for the checks.
        log_event(s, "ERROR write fd " + std::to_string(d->fd) + " to the touch controller " +
                         quoted(buf, n) + " -> " + std::to_string(n));
        return static_cast<ssize_t>(n);
    case fd_kind::attribute:
        if (!d->writable) {
            return fail_with(s, "sysfs write " + s->sc.sysfs[d->entry].name + " " + quoted(buf, n),
                             EBADF);
        }
        return attribute_write(s, d->entry, buf, n);
    default:
        return unhandled(s, "write fd " + std::to_string(d->fd) + " " + FB_PATH, EINVAL);
    }
}

ssize_t unmodelled_io(sim_state *s, const char *fn, const open_device *d)
{
    return unhandled(
        s, std::string(fn) + " fd " + std::to_string(d->fd) + " " + device_name(d->kind), ESPIPE);
}

// ---------------------------------------------------------------------------
// Requests on the devices.

int i2c_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg)
{
    // The address travels as the ioctl argument's value, not through a pointer. An injected fault
    // wins over the address check. A refused address leaves any earlier selection as it was.
    const std::string fd_text = "ioctl fd " + std::to_string(d->fd) + " ";
    if (request != I2C_SLAVE && request != I2C_SLAVE_FORCE) {
        return unhandled(s, fd_text + hex_text(request) + " on " + I2C_PATH, ENOTTY);
    }
    const auto address = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(arg));
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%02lx", address);
    const std::string what =
        fd_text + (request == I2C_SLAVE ? "I2C_SLAVE " : "I2C_SLAVE_FORCE ") + buf;
    if (s->sc.faults.i2c_slave != 0) {
        return fail_with(s, what, s->sc.faults.i2c_slave);
    }
    if (address != CONTROLLER_ADDRESS) {
        return fail_with(s, what, EINVAL);  // no device answers there
    }
    d->slave = address;
    log_event(s, what + " -> 0");
    return 0;
}

// The channel layout comes from format_for_depth for the scenario's depth. Every field not set
// here stays zero.
fb_var_screeninfo var_info(const fb_geometry &fb)
{
    fb_var_screeninfo v{};
    v.xres = fb.xres;
    v.yres = fb.yres;
    v.xres_virtual = fb.xres_virtual;
    v.yres_virtual = fb.yres_virtual;
    v.xoffset = fb.xoffset;
    v.yoffset = fb.yoffset;
    v.bits_per_pixel = fb.bits_per_pixel;
    const pixel_format f = format_for_depth(fb.bits_per_pixel);
    v.red = {f.red.offset, f.red.length, 0};
    v.green = {f.green.offset, f.green.length, 0};
    v.blue = {f.blue.offset, f.blue.length, 0};
    v.transp = {f.transp.offset, f.transp.length, 0};
    v.height = 0xFFFFFFFFU;  // size in millimetres unknown
    v.width = 0xFFFFFFFFU;
    v.vmode = FB_VMODE_NONINTERLACED;
    return v;
}

fb_fix_screeninfo fix_info(const fb_geometry &fb)
{
    fb_fix_screeninfo f{};
    // The zeroed struct keeps a terminator after the copied name.
    std::strncpy(f.id, "touchcal-sim", sizeof f.id - 1);
    f.smem_len = fb.smem_len;
    f.type = FB_TYPE_PACKED_PIXELS;
    // Truecolor or pseudocolor follows the depth's format, as var_info's channels do.
    f.visual =
        format_for_depth(fb.bits_per_pixel).truecolor ? FB_VISUAL_TRUECOLOR : FB_VISUAL_PSEUDOCOLOR;
    f.line_length = fb.line_length;
    f.accel = FB_ACCEL_NONE;
    return f;
}

// For each of the two supported requests, an injected fault wins; otherwise the whole struct is
// copied to the caller's argument. Any other request gives ENOTTY.
int fb_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg)
{
    const std::string fd_text = "ioctl fd " + std::to_string(d->fd) + " ";
    if (request == FBIOGET_VSCREENINFO) {
        const std::string what = fd_text + "FBIOGET_VSCREENINFO";
        if (s->sc.faults.fb_vscreeninfo != 0) {
            return fail_with(s, what, s->sc.faults.fb_vscreeninfo);
        }
        const fb_var_screeninfo v = var_info(s->sc.fb);
        std::memcpy(arg, &v, sizeof v);
        log_event(s, what + " -> 0");
        return 0;
    }
    if (request == FBIOGET_FSCREENINFO) {
        const std::string what = fd_text + "FBIOGET_FSCREENINFO";
        if (s->sc.faults.fb_fscreeninfo != 0) {
            return fail_with(s, what, s->sc.faults.fb_fscreeninfo);
        }
        const fb_fix_screeninfo f = fix_info(s->sc.fb);
        std::memcpy(arg, &f, sizeof f);
        log_event(s, what + " -> 0");
        return 0;
    }
    return unhandled(s, fd_text + hex_text(request) + " on " + FB_PATH, ENOTTY);
}

int device_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg)
{
    // Attributes take no ioctls.
    switch (d->kind) {
    case fd_kind::i2c:
        return i2c_ioctl(s, d, request, arg);
    case fd_kind::fb:
        return fb_ioctl(s, d, request, arg);
    default:
        return unhandled(s,
                         "ioctl fd " + std::to_string(d->fd) + " " + hex_text(request) +
                             " on a sysfs attribute",
                         ENOTTY);
    }
}

std::string prot_text(int prot)
{
    // Builds "|PROT_READ|PROT_WRITE" and drops the leading bar.
    if (prot == PROT_NONE) {
        return "PROT_NONE";
    }
    std::string out;
    if ((prot & PROT_READ) != 0) {
        out += "|PROT_READ";
    }
    if ((prot & PROT_WRITE) != 0) {
        out += "|PROT_WRITE";
    }
    if ((prot & PROT_EXEC) != 0) {
        out += "|PROT_EXEC";
    }
    return out.substr(1);
}

std::string map_flags_text(int flags)
{
    // Without the MAP_SHARED bit the mapping prints as MAP_PRIVATE. Any other bits print in hex.
    std::string out = (flags & MAP_SHARED) != 0 ? "MAP_SHARED" : "MAP_PRIVATE";
    const int rest = flags & ~(MAP_SHARED | MAP_PRIVATE);
    if (rest != 0) {
        out += "|" + hex_text(static_cast<unsigned>(rest));
    }
    return out;
}

// Maps the framebuffer memory, or fails as the device would. `real_map`
// does the mapping with the caller's own offset type.
template <typename map_fn>
void *device_mmap(sim_state *s, const open_device *d, std::size_t length, int prot, int flags,
                  long long offset, map_fn real_map)
{
    // Checks run in this order: device kind, injected fault, then range. For example, with
    // smem_len 1000 and 4096-byte pages the limit is 4096, so offset 0 with length 4096 maps and
    // length 4097 fails with EINVAL. A private mapping is still made but logged as an error. A
    // shared one maps the same memory as fb_view.
    const std::string what = "mmap fd " + std::to_string(d->fd) + " length " +
                             std::to_string(length) + " offset " + std::to_string(offset) + " " +
                             prot_text(prot) + " " + map_flags_text(flags);
    if (d->kind != fd_kind::fb) {
        unhandled(s, what + " on " + device_name(d->kind), ENODEV);
        return MAP_FAILED;
    }
    if (s->sc.faults.fb_mmap != 0) {
        fail_with(s, what, s->sc.faults.fb_mmap);
        return MAP_FAILED;
    }
    // The device refuses a mapping past its memory (rounded up to a page).
    const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    const unsigned long long limit = (s->sc.fb.smem_len + page - 1) / page * page;
    if (offset < 0 || static_cast<unsigned long long>(offset) + length > limit) {
        fail_with(s, what, EINVAL);
        return MAP_FAILED;
    }
    if ((flags & MAP_SHARED) == 0) {
        log_line(s, "ERROR " + what + ": a private mapping never reaches the screen");
    }
    void *mem = real_map();
    if (mem == MAP_FAILED) {
        fail_with(s, what, errno);
        return MAP_FAILED;
    }
    log_event(s, what + " -> ok");
    return mem;
}

// ---------------------------------------------------------------------------
// The sysfs device listing.

fake_dir *find_dir(sim_state *s, DIR *dir)
{
    // Linear search by pointer. Listings from the C library are not in s->dirs and pass through.
    for (fake_dir *d : s->dirs) {
        if (reinterpret_cast<DIR *>(d) == dir) {
            return d;
        }
    }
    return nullptr;
}

DIR *open_listing(sim_state *s, const std::string &p)
{
    const std::string what = "sysfs opendir " + quoted(p);
    // An unreadable listing fails opendir with the scenario's errno. No fake_dir is made.
    if (s->sc.sysfs_unreadable != 0) {
        fail_with(s, what, s->sc.sysfs_unreadable);
        return nullptr;
    }
    auto *d = new fake_dir{};
    s->dirs.push_back(d);
    log_event(s, what + " -> ok");
    return reinterpret_cast<DIR *>(d);
}

// The next name in the scenario's order, or nullptr at the end.
const char *next_name(sim_state *s, fake_dir *d, unsigned char *type)
{
    // With two entries, the order is ".", "..", the first entry, the second, then nullptr. At the
    // end the position stays put, so every later call logs "end" again.
    const std::size_t i = d->next;
    const char *name = nullptr;
    if (i == 0) {
        name = ".";
    } else if (i == 1) {
        name = "..";
    } else if (i - 2 < s->sc.sysfs.size()) {
        name = s->sc.sysfs[i - 2].name.c_str();
    }
    *type = i < 2 ? DT_DIR : DT_LNK;  // devices are listed as links
    if (name == nullptr) {
        log_event(s, "sysfs readdir -> end");
        return nullptr;
    }
    ++d->next;
    log_event(s, "sysfs readdir -> " + quoted(name, std::strlen(name)));
    return name;
}

// Called after next_name advanced the position, so d_off is where the next entry starts. d_ino is
// 1000 plus that position, different for every entry of one listing.
template <typename entry_type>
entry_type *fill_entry(entry_type *e, const fake_dir *d, const char *name, unsigned char type)
{
    *e = entry_type{};
    e->d_ino = 1000 + d->next;
    e->d_off = static_cast<decltype(e->d_off)>(d->next);
    e->d_reclen = sizeof *e;
    e->d_type = type;
    // At most size minus one bytes are copied into the zeroed entry, so the name always ends with
    // a terminator.
    std::strncpy(e->d_name, name, sizeof e->d_name - 1);
    return e;
}

// ---------------------------------------------------------------------------
// Virtual time.

int virtual_sleep(sim_state *s, const char *fn, long long ns)
{
    // Nothing really sleeps. The event is logged first, and may end the run by the call cap. The
    // time is then added, and passing max_virtual_ns ends the run with EXIT_CAP. It always returns
    // 0.
    log_event(s, std::string("sleep ") + fn + " " + duration_text(ns));
    s->now_ns += ns;
    if (s->now_ns > s->sc.max_virtual_ns) {
        end_run(s, "cap virtual-time", EXIT_CAP);
    }
    return 0;
}

bool valid_duration(long long sec, long long nsec)
{
    // Negative times and nanoseconds of a full second or more are invalid.
    return sec >= 0 && nsec >= 0 && nsec < 1000000000LL;
}

// clock_nanosleep returns the error number itself rather than -1 with errno, so a bad duration
// returns EINVAL without fail_with. The clock id plays no part in a relative sleep, and rem is
// never written.
int clock_sleep(sim_state *s, const char *fn, int flags, long long sec, long long nsec)
{
    if (!valid_duration(sec, nsec)) {
        log_event(s, std::string("sleep ") + fn + " invalid -> EINVAL");
        return EINVAL;
    }
    if ((flags & TIMER_ABSTIME) != 0) {
        // An absolute deadline on a real clock has no place in virtual time.
        unhandled(s, std::string(fn) + " TIMER_ABSTIME", EINVAL);
        return EINVAL;
    }
    return virtual_sleep(s, fn, sec * 1000000000LL + nsec);
}

// nanosleep reports errors as -1 with errno, hence fail_with here.
int plain_sleep(sim_state *s, const char *fn, long long sec, long long nsec)
{
    if (!valid_duration(sec, nsec)) {
        return fail_with(s, std::string("sleep ") + fn + " invalid", EINVAL);
    }
    return virtual_sleep(s, fn, sec * 1000000000LL + nsec);
}

// stat() and access() on device paths are not modelled: loud, never real.
bool device_query(const char *fn, const char *path, int *result)
{
    // Any device path answers ENOENT and is logged as unhandled. Other paths go to the C library.
    sim_state *s = active_state();
    if (s == nullptr || path == nullptr) {
        return false;
    }
    const std::string p = normalize(path);
    if (!is_device_path(p)) {
        return false;
    }
    *result = unhandled(s, std::string(fn) + " " + quoted(p), ENOENT);
    return true;
}

}  // namespace

// ===========================================================================
// The interposed calls: the only symbols the library exports.

#pragma GCC visibility push(default)
extern "C" {

// The mode is read only when the flags say one was passed. A call that passes through gets the
// mode, or 0.
int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    if (handle_open("open", path, flags, &result)) {
        return result;
    }
    return REAL(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    if (handle_open("open64", path, flags, &result)) {
        return result;
    }
    return REAL(open64)(path, flags, mode);
}

// Fortified open with no mode; handled exactly like open.
int __open_2(const char *path, int flags)
{
    int result = 0;
    if (handle_open("__open_2", path, flags, &result)) {
        return result;
    }
    return REAL(__open_2)(path, flags);
}

int __open64_2(const char *path, int flags)
{
    int result = 0;
    if (handle_open("__open64_2", path, flags, &result)) {
        return result;
    }
    return REAL(__open64_2)(path, flags);
}

// Relative paths are resolved against a directory the stand-in does not
// know, so only absolute ones can be devices here.
int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    // Only absolute paths are offered to handle_open. For those the directory descriptor plays no
    // part, as in the kernel.
    if (path[0] == '/' && handle_open("openat", path, flags, &result)) {
        return result;
    }
    return REAL(openat)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    if (path[0] == '/' && handle_open("openat64", path, flags, &result)) {
        return result;
    }
    return REAL(openat64)(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    int result = 0;
    if (path[0] == '/' && handle_open("__openat_2", path, flags, &result)) {
        return result;
    }
    return REAL(__openat_2)(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    int result = 0;
    if (path[0] == '/' && handle_open("__openat64_2", path, flags, &result)) {
        return result;
    }
    return REAL(__openat64_2)(dirfd, path, flags);
}

// Handled as open with the flags creat stands for. So an attribute path gives EACCES when
// read-only, and the file is kept when it is not.
int creat(const char *path, mode_t mode)
{
    int result = 0;
    if (handle_open("creat", path, O_WRONLY | O_CREAT | O_TRUNC, &result)) {
        return result;
    }
    return REAL(creat)(path, mode);
}

int creat64(const char *path, mode_t mode)
{
    int result = 0;
    if (handle_open("creat64", path, O_WRONLY | O_CREAT | O_TRUNC, &result)) {
        return result;
    }
    return REAL(creat64)(path, mode);
}

// Attribute paths get a cookie stream, other device paths are refused, and everything else goes to
// the C library.
FILE *fopen(const char *path, const char *mode)
{
    FILE *result = nullptr;
    if (handle_fopen("fopen", path, mode, &result)) {
        return result;
    }
    return REAL(fopen)(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    FILE *result = nullptr;
    if (handle_fopen("fopen64", path, mode, &result)) {
        return result;
    }
    return REAL(fopen64)(path, mode);
}

FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    // Any device path is refused with ENOENT, so freopen never makes a stream on an attribute.
    sim_state *s = active_state();
    if (s != nullptr && path != nullptr && is_device_path(normalize(path))) {
        unhandled(s, "freopen " + quoted(normalize(path)), ENOENT);
        return nullptr;
    }
    return REAL(freopen)(path, mode, stream);
}

FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    sim_state *s = active_state();
    if (s != nullptr && path != nullptr && is_device_path(normalize(path))) {
        unhandled(s, "freopen64 " + quoted(normalize(path)), ENOENT);
        return nullptr;
    }
    return REAL(freopen64)(path, mode, stream);
}

FILE *fdopen(int fd, const char *mode) noexcept
{
    // Only attribute descriptors can become streams. The controller and framebuffer fail with
    // EINVAL.
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(fdopen)(fd, mode);
    }
    if (d->kind != fd_kind::attribute) {
        unhandled(s, "fdopen fd " + std::to_string(fd) + " " + device_name(d->kind), EINVAL);
        return nullptr;
    }
    // The stream takes over the descriptor: writes go to the attribute and
    // closing the stream closes it.
    const std::size_t entry = d->entry;
    // The real descriptor is closed and its entry erased, with the entry number copied first
    // because erase leaves d dangling. The stream works through the cookie and holds no
    // descriptor.
    REAL(close)(fd);
    s->devices.erase(s->devices.begin() + (d - s->devices.data()));
    FILE *stream = attribute_stream(s, entry, mode);
    log_event(s, "sysfs fdopen " + s->sc.sysfs[entry].name + " -> stream");
    return stream;
}

int fclose(FILE *stream)
{
    sim_state *s = active_state();
    // The name is copied before fclose, because the close callback deletes the cookie. errno is
    // kept from fclose across the logging.
    const attribute_cookie *c = s != nullptr ? find_cookie(s, stream) : nullptr;
    if (c == nullptr) {
        return REAL(fclose)(stream);
    }
    const std::string name = s->sc.sysfs[c->entry].name;
    const int result = REAL(fclose)(stream);  // flushes through the cookie, then closes it
    const int error = errno;
    log_event(s, "sysfs fclose " + name + " -> " + result_text(result, error));
    errno = error;
    return result;
}

ssize_t read(int fd, void *buf, size_t n)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(read)(fd, buf, n);
    }
    return device_read(s, d, buf, n);
}

ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    // An oversized count goes to the C library even on a device, so the overflow is handled there.
    if (d == nullptr || n > buflen) {
        return REAL(__read_chk)(fd, buf, n, buflen);  // also reports the overflow
    }
    return device_read(s, d, buf, n);
}

// Positioned and vectored calls on a device fail with ESPIPE through unmodelled_io.
ssize_t pread(int fd, void *buf, size_t n, off_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pread)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pread", d);
}

ssize_t pread64(int fd, void *buf, size_t n, off64_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pread64)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pread64", d);
}

ssize_t readv(int fd, const struct iovec *iov, int count)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(readv)(fd, iov, count);
    }
    return unmodelled_io(s, "readv", d);
}

// Device descriptors are served first. Descriptor 2 then has its bytes passed on, and only the
// bytes actually written are read as status. After the outputs are written, stderr passes through
// unread.
ssize_t write(int fd, const void *buf, size_t n)
{
    sim_state *s = active_state();
    if (s != nullptr) {
        open_device *d = find_device(s, fd);
        if (d != nullptr) {
            return device_write(s, d, buf, n);
        }
        if (fd == STDERR_FILENO && !s->finished) {
            const ssize_t got = REAL(write)(fd, buf, n);
            if (got > 0) {
                status_bytes(s, static_cast<const char *>(buf), static_cast<std::size_t>(got));
            }
            return got;
        }
    }
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pwrite)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pwrite", d);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pwrite64)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pwrite64", d);
}

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(writev)(fd, iov, count);
    }
    return unmodelled_io(s, "writev", d);
}

// The entry is copied before erase so the log line can still use its kind and entry number. The
// real close's result is not checked, and the program gets 0. A framebuffer mapping outlives the
// close, as with a real device.
int close(int fd)
{
    sim_state *s = active_state();
    if (s != nullptr) {
        for (std::size_t i = 0; i < s->devices.size(); ++i) {
            const open_device d = s->devices[i];
            if (d.fd != fd) {
                continue;
            }
            s->devices.erase(s->devices.begin() + static_cast<std::ptrdiff_t>(i));
            REAL(close)(fd);
            if (d.kind == fd_kind::attribute) {
                log_event(s, "sysfs close " + s->sc.sysfs[d.entry].name + " -> 0");
            } else {
                log_event(s,
                          "close fd " + std::to_string(fd) + " " + device_name(d.kind) + " -> 0");
            }
            return 0;
        }
    }
    return REAL(close)(fd);
}

// One pointer-sized argument is always read. On a device it goes to device_ioctl, and on anything
// else it is passed on unchanged.
int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(ioctl)(fd, request, arg);
    }
    return device_ioctl(s, d, request, arg);
}

// The offset widens to long long for the checks. The lambda maps with the caller's own offset
// type.
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept
{
    sim_state *s = active_state();
    const open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(mmap)(addr, length, prot, flags, fd, offset);
    }
    return device_mmap(s, d, length, prot, flags, offset,
                       [&] { return REAL(mmap)(addr, length, prot, flags, fd, offset); });
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) noexcept
{
    sim_state *s = active_state();
    const open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(mmap64)(addr, length, prot, flags, fd, offset);
    }
    return device_mmap(s, d, length, prot, flags, offset,
                       [&] { return REAL(mmap64)(addr, length, prot, flags, fd, offset); });
}

DIR *opendir(const char *path)
{
    // Only the exact devices folder is listed. Other /dev and /sys folders are refused with
    // ENOENT.
    sim_state *s = active_state();
    if (s != nullptr) {
        const std::string p = normalize(path);
        if (p == I2C_DEVICES_PATH) {
            return open_listing(s, p);
        }
        if (is_device_path(p)) {
            unhandled(s, "opendir " + quoted(p), ENOENT);
            return nullptr;
        }
    }
    return REAL(opendir)(path);
}

struct dirent *readdir(DIR *dir)
{
    // The fake listing fills the shared dirent in its fake_dir.
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(readdir)(dir);
    }
    unsigned char type = 0;
    const char *name = next_name(s, d, &type);
    return name == nullptr ? nullptr : fill_entry(&d->ent, d, name, type);
}

struct dirent64 *readdir64(DIR *dir)
{
    // Same as readdir, with the 64-bit entry.
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(readdir64)(dir);
    }
    unsigned char type = 0;
    const char *name = next_name(s, d, &type);
    return name == nullptr ? nullptr : fill_entry(&d->ent64, d, name, type);
}

void rewinddir(DIR *dir) noexcept
{
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        REAL(rewinddir)(dir);
        return;
    }
    // Restarts at ".", so every name comes again in the same order.
    d->next = 0;
    log_event(s, "sysfs rewinddir");
}

int dirfd(DIR *dir) noexcept
{
    sim_state *s = active_state();
    const fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(dirfd)(dir);
    }
    // No descriptor lies behind the fake listing, so dirfd fails with ENOTSUP.
    return unhandled(s, "dirfd on the sysfs device listing", ENOTSUP);
}

int closedir(DIR *dir)
{
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(closedir)(dir);
    }
    // The listing leaves s->dirs before it is deleted, so find_dir never returns freed memory.
    for (std::size_t i = 0; i < s->dirs.size(); ++i) {
        if (s->dirs[i] == d) {
            s->dirs.erase(s->dirs.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    delete d;
    log_event(s, "sysfs closedir -> 0");
    return 0;
}

// Device paths answer ENOENT through device_query; all other paths are checked by the C library.
int access(const char *path, int mode) noexcept
{
    int result = 0;
    if (device_query("access", path, &result)) {
        return result;
    }
    return REAL(access)(path, mode);
}

int stat(const char *path, struct stat *buf) noexcept
{
    int result = 0;
    if (device_query("stat", path, &result)) {
        return result;
    }
    return REAL(stat)(path, buf);
}

int lstat(const char *path, struct stat *buf) noexcept
{
    int result = 0;
    if (device_query("lstat", path, &result)) {
        return result;
    }
    return REAL(lstat)(path, buf);
}

int stat64(const char *path, struct stat64 *buf) noexcept
{
    int result = 0;
    if (device_query("stat64", path, &result)) {
        return result;
    }
    return REAL(stat64)(path, buf);
}

int lstat64(const char *path, struct stat64 *buf) noexcept
{
    int result = 0;
    if (device_query("lstat64", path, &result)) {
        return result;
    }
    return REAL(lstat64)(path, buf);
}

// Microseconds become nanoseconds: 2500 us is 2500000 ns and logs as "2500us".
int usleep(useconds_t us)
{
    sim_state *s = active_state();
    if (s == nullptr) {
        return REAL(usleep)(us);
    }
    return virtual_sleep(s, "usleep", static_cast<long long>(us) * 1000LL);
}

// Always returns 0, since virtual time never leaves part of the sleep undone.
unsigned int sleep(unsigned int seconds)
{
    sim_state *s = active_state();
    if (s == nullptr) {
        return REAL(sleep)(seconds);
    }
    virtual_sleep(s, "sleep", static_cast<long long>(seconds) * 1000000000LL);
    return 0;
}

// A null request goes to the C library.
int nanosleep(const struct timespec *req, struct timespec *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(nanosleep)(req, rem);
    }
    return plain_sleep(s, "nanosleep", req->tv_sec, req->tv_nsec);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(clock_nanosleep)(clock, flags, req, rem);
    }
    return clock_sleep(s, "clock_nanosleep", flags, req->tv_sec, req->tv_nsec);
}

#ifdef SIM_TIME64_VARIANTS
// The 64-bit time variant is served exactly like nanosleep.
int __nanosleep64(const sim_timespec64 *req, sim_timespec64 *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(__nanosleep64)(req, rem);
    }
    return plain_sleep(s, "nanosleep", req->tv_sec, req->tv_nsec);
}

// The 64-bit time variant is served exactly like clock_nanosleep, through the same helper.
int __clock_nanosleep_time64(clockid_t clock, int flags, const sim_timespec64 *req,
                             sim_timespec64 *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(__clock_nanosleep_time64)(clock, flags, req, rem);
    }
    return clock_sleep(s, "clock_nanosleep", flags, req->tv_sec, req->tv_nsec);
}

int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(__ioctl_time64)(fd, request, arg);
    }
    return device_ioctl(s, d, request, arg);
}
#endif

}  // extern "C"
#pragma GCC visibility pop
