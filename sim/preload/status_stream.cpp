// The program's status stream: every byte passes on to the real
// descriptor 2, and each completed line becomes a "status" event, with a
// screenshot of the visible screen when the run asks for one.
#include "stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "screen.h"
#include "sim_common.h"

namespace sim::preload {

void take_shot(sim_state *s, const std::string &name)
{
    if (s->role != run_role::program) {
        if (s->role == run_role::undecided) {
            s->held_shots.push_back(name);
        }
        return;
    }
    const std::size_t len = s->fb_view != nullptr ? s->sc.fb.smem_len : 0;
    const fb_geometry fb = shot_geometry(s->sc.fb, len);  // all of it, unless huge
    if (fb.xres == 0 || fb.yres == 0) {
        log_line(s, "screenshot " + name + " skipped: the screen is empty");
        return;
    }
    const image img{fb.xres, fb.yres, render_visible(fb, s->fb_view, len)};
    std::string error;
    depth_guard guard;
    const std::string path = out_path(s, name);
    if (!write_png(path, img, &error)) {
        // No file that looks like a screenshot but is not one.
        std::remove(path.c_str());
        log_line(s, "ERROR screenshot " + name + ": " + error);
    }
}

namespace {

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

}  // namespace

void status_bytes(sim_state *s, const char *data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        s->status_pending += data[i];
        if (data[i] == '\n') {
            status_line_done(s);
        }
    }
}

// A write() to descriptor 2: passed on, and seen line by line.
ssize_t status_write(sim_state *s, int fd, const void *buf, std::size_t n)
{
    const ssize_t got = REAL(write)(fd, buf, n);
    if (got > 0) {
        status_bytes(s, static_cast<const char *>(buf), static_cast<std::size_t>(got));
    }
    return got;
}

namespace {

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

}  // namespace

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

}  // namespace sim::preload
