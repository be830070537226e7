// The event log: one line per call the stand-in serves, stamped with the
// virtual time, and the outputs written when the run ends.
#include "stand_in.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "sim_common.h"
#include "usage.h"

namespace sim::preload {

// ---------------------------------------------------------------------------
// Text for the event log.

std::string time_text(long long ns)
{
    // The time is shown as seconds and microseconds, with the nanoseconds truncated: for example,
    // 1,234,567,890 ns gives "1.234567".
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld.%06lld", ns / 1000000000LL, (ns / 1000LL) % 1000000LL);
    return buf;
}

// Newline, tab, backslash and quote get short escapes. Any other byte below 0x20 or from 0x7F up
// becomes \xHH: for example, the bytes 0x41 0x0D give "A\x0D" inside quotes.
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

std::string open_flags_text(int flags)
{
    std::string out;
    // An access mode of 3, which matches neither case, is also written as O_RDWR.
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
    for (const flag_name &f : NAMES) {
        const auto bit = static_cast<unsigned>(f.flag);
        // A flag is matched only when all of its bits are set, and those bits are then cleared.
        // This keeps a flag made of several bits, such as Linux's O_SYNC with its O_DSYNC bit,
        // from matching on part of its bits. For example, O_WRONLY|O_CREAT|O_TRUNC gives
        // "O_WRONLY|O_CREAT|O_TRUNC".
        if ((rest & bit) == bit) {
            out += std::string("|") + f.name;
            rest &= ~bit;
        }
    }
    // Bits that match no name are kept, written as one hex value.
    if (rest != 0) {
        // Appended in two steps: GCC 12 warns of a false overlap in "|" + string.
        out += '|';
        out += hex_text(rest);
    }
    return out;
}

std::string result_text(long long result, int error)
{
    // Any negative result is shown as -1 with the name of the error.
    return result < 0 ? "-1 " + errno_name(error) : std::to_string(result);
}

// ---------------------------------------------------------------------------
// Outputs.

bool write_all(int fd, const void *data, std::size_t n)
{
    const auto *p = static_cast<const char *>(data);
    while (n > 0) {
        // The real write is called directly, so output bypasses the interposed write and its
        // device and standard-error routing. EINTR retries the write. An error or a zero-length
        // write returns false.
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

void log_line(sim_state *s, const std::string &text)
{
    // errno is saved and restored, so logging never changes what the program sees in errno.
    const int saved = errno;
    std::string line = time_text(s->now_ns) + " " + text + "\n";
    // Only the program's role writes to the log at once. Other roles keep their lines in
    // held_lines.
    if (s->role == run_role::program) {
        if (!write_all(s->log_fd, line.data(), line.size())) {
            output_failure(out_path(s, EVENTS_FILE), errno);
        }
    } else {
        s->held_lines.push_back(std::move(line));
    }
    errno = saved;
}

// Every event counts towards the cap on calls without a read, so a program
// spinning without ever reading the controller still ends.
void log_event(sim_state *s, const std::string &text)
{
    log_line(s, text);
    // For example, with a cap of 1000, the 1001st event without a read ends the run. No event can
    // end a run that has already finished.
    if (!s->finished && ++s->calls_since_read > s->sc.max_calls_without_read) {
        end_run(s, "cap calls-without-read", EXIT_CAP);
    }
}

int fail_with(sim_state *s, const std::string &what, int error)
{
    // The event is logged before errno is set, so the failure's error is what the caller reads.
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

// The finished flag makes every later call do nothing. end_run calls this function and then _exit,
// which calls it again harmlessly.
void write_outputs(sim_state *s, const char *why)
{
    if (s->finished) {
        return;
    }
    s->finished = true;
    const bool program = settle_role(s);
    if (!s->status_pending.empty()) {
        log_line(s, "status-partial " + quoted(s->status_pending));
    }
    // A role other than the program writes its own log and skips the screenshot and the
    // framebuffer dump.
    if (!program) {
        log_line(s, std::string("end ") + why);
        write_other_log(s);
        return;
    }
    if (s->shots != shot_policy::none) {
        take_shot(s, FINAL_SHOT_FILE);
    }
    {
        depth_guard guard;
        const int fd = REAL(open)(out_path(s, FB_DUMP_FILE).c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // With no mapped view (a framebuffer of size zero), the dump file is created empty.
        const bool ok =
            fd >= 0 && (s->fb_view == nullptr || write_all(fd, s->fb_view, s->sc.fb.smem_len));
        // errno is taken before close, so a failed write reports its own error. If the write
        // succeeded and close failed, close's errno is reported instead.
        const int error = errno;
        if ((fd >= 0 && REAL(close)(fd) != 0) || !ok) {
            output_failure(out_path(s, FB_DUMP_FILE), ok ? errno : error);
        }
    }
    log_line(s, std::string("end ") + why);
}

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
    // When /proc gives no answer, an ERROR line is logged in place of the figures.
    log_line(s, ok ? "usage reads " + std::to_string(s->reads) + " rss " + std::to_string(rss_kib) +
                         " KiB anonymous " + std::to_string(anon_kib) + " KiB descriptors " +
                         std::to_string(descriptors)
                   : std::string("ERROR usage: /proc cannot tell"));
}

[[noreturn]] void end_run(sim_state *s, const char *why, int status)
{
    write_outputs(s, why);
    {
        depth_guard guard;
        std::fflush(stdout);
    }
    // This is the interposed _exit: its write_outputs call is a no-op now that finished is set.
    _exit(status);
}

}  // namespace sim::preload
