// Start-up of the stand-in, before the program's main: reads the scenario,
// opens the event log, creates the framebuffer memory and takes over the
// status stream. Also the stand-in's only globals.
#include "stand_in.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "handshake.h"
#include "screen.h"
#include "sim_common.h"

namespace sim::preload {

sim_state *g_state = nullptr;
int g_depth = 0;  // above 0 while the stand-in itself calls the C library
bool g_initializing = false;

void *next_symbol(const char *name)
{
    void *fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        std::abort();  // a C library without the call cannot run the program either
    }
    return fn;
}

namespace {

void at_exit()
{
    if (g_state != nullptr && g_state->active) {
        write_outputs(g_state, "program exited");
    }
}

void after_fork()
{
    if (g_state != nullptr) {
        forked_child(g_state);
    }
}

}  // namespace

[[noreturn]] void setup_failure(const std::string &why)
{
    // The runner reports it; loaded by hand, the library says it itself.
    if (!handshake_failed(why)) {
        const std::string line = "touchcal-sim: " + why + "\n";
        write_all(STDERR_FILENO, line.data(), line.size());
    }
    _exit(EXIT_SETUP);
}

// The stand-in's own descriptors move far up, so the program gets the
// same descriptor numbers as on the board.
int move_out_of_the_way(int fd)
{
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

namespace {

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
    if (!runs_program()) {
        g_initializing = false;
        return;  // a shell or helper around the program: left alone
    }
    std::string error;
    if (!handshake_starting(&error)) {
        setup_failure(error);
    }
    if (!load_scenario(scenario_path, &s->sc, &error)) {
        setup_failure(error);
    }
    s->out_dir = out;
    s->own_pid = getpid();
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
    pthread_atfork(nullptr, nullptr, after_fork);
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

}  // namespace

// The stand-in's state when a call of the program should be served, or
// nullptr when it passes through: the stand-in's own calls, no run, or
// calls before our constructor (a sanitizer runtime maps memory while the
// libraries are still being initialized; the program's calls all come
// later, from main).
sim_state *active_state()
{
    if (g_depth > 0 || g_initializing || g_state == nullptr) {
        return nullptr;
    }
    return g_state->active ? g_state : nullptr;
}

namespace {

__attribute__((constructor)) void start_stand_in()
{
    if (g_state == nullptr) {
        init_state();
    }
}

}  // namespace

}  // namespace sim::preload
