// The stand-in board's shared state and the calls between its parts: the
// interposed entry points (entry_points.cpp) find the open device and call
// its model (controller.cpp, framebuffer.cpp, sysfs_listing.cpp,
// sysfs_attribute.cpp, virtual_time.cpp); every part records what happens
// through the event log (event_log.cpp, status_stream.cpp).
//
// A call may reach us under several symbol names (large-file, 64-bit-time
// and fortified variants), so each variant is defined under its own name;
// the offset, time and fortify macros must not rename our definitions.
// This header therefore comes first in every file of the library.
#pragma once

#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>

#include "operator.h"
#include "scenario.h"

namespace sim::preload {

void *next_symbol(const char *name);

}  // namespace sim::preload

// The next definition after ours (the C library's, or a sanitizer runtime's
// that passes on to it), looked up once per call site.
#define REAL(name)                                                                                 \
    ([] {                                                                                          \
        static auto *const fn =                                                                    \
            reinterpret_cast<decltype(&::name)>(sim::preload::next_symbol(#name));                 \
        return fn;                                                                                 \
    }())

namespace sim::preload {

enum class fd_kind { i2c, fb, attribute };

struct open_device {
    int fd;
    fd_kind kind;
    std::size_t entry;  // the sysfs entry of an attribute
    bool writable;
    unsigned long slave;  // address selected on the bus, 0 before I2C_SLAVE
};

struct fake_dir {
    std::size_t next;  // 0 and 1 are "." and "..", then the scenario's entries
    dirent ent;
    dirent64 ent64;
};

struct attribute_cookie {
    std::size_t entry;
    FILE *stream;
};

// Whose run this process is (output_rule.cpp): not known yet, the program's,
// or another process's that writes no outputs.
enum class run_role { undecided, program, other };

enum class shot_policy { each_line, key_lines, final_only, none, listed };

struct sim_state {
    bool active;
    scenario sc;
    std::string out_dir;
    long long now_ns;
    std::size_t answer_index;
    long answer_used;
    long calls_since_read;
    int log_fd;
    int fb_memfd;
    std::uint8_t *fb_view;
    std::vector<open_device> devices;
    std::vector<fake_dir *> dirs;
    std::vector<attribute_cookie *> cookies;
    std::string status_pending;
    unsigned status_lines;
    operator_run *op;  // the simulated operator, when the scenario has one
    shot_policy shots;
    std::vector<unsigned> shot_list;
    bool finished;
    long long reads;  // controller reads served
    run_role role;
    int own_pid;                          // the process the stand-in started in (not a fork of it)
    std::vector<std::string> held_lines;  // logged while the role was undecided
    std::vector<std::string> held_shots;  // screenshots asked for meanwhile
};

// The program is single-threaded; these are the stand-in's only globals.
extern sim_state *g_state;
extern int g_depth;  // above 0 while the stand-in itself calls the C library
extern bool g_initializing;

struct depth_guard {
    depth_guard() { ++g_depth; }
    ~depth_guard() { --g_depth; }
    depth_guard(const depth_guard &) = delete;
    depth_guard &operator=(const depth_guard &) = delete;
};

// start.cpp: the stand-in's state when a call of the program should be
// served, or nullptr when it passes through.
sim_state *active_state();
[[noreturn]] void setup_failure(const std::string &why);
int move_out_of_the_way(int fd);

// event_log.cpp: text for the event log, the log itself, the outputs.
std::string time_text(long long ns);
std::string quoted(const void *data, std::size_t n);
std::string quoted(const std::string &s);
std::string hex_text(unsigned long v);
std::string open_flags_text(int flags);
std::string result_text(long long result, int error);
bool write_all(int fd, const void *data, std::size_t n);
void log_line(sim_state *s, const std::string &text);
void log_event(sim_state *s, const std::string &text);
int fail_with(sim_state *s, const std::string &what, int error);
int unhandled(sim_state *s, const std::string &what, int error);
std::string out_path(const sim_state *s, const std::string &name);
void write_outputs(sim_state *s, const char *why);
// A "usage" line: the process's memory and descriptors, for long runs.
void log_usage(sim_state *s);
[[noreturn]] void end_run(sim_state *s, const char *why, int status);

// output_rule.cpp: only the program writes the run's outputs.
// Whether this process runs the program's executable (always, loaded by hand).
bool runs_program();
// A forked child of the program is another process: it never takes the run.
void forked_child(sim_state *s);
// Settles whose run this process is, if not yet known (when it first
// reaches for a device, or as it ends); true for the program.
bool settle_role(sim_state *s);
// The state when this process may use the stand-in's devices; nullptr (and
// the stand-in stops serving it) when another process claimed the run.
sim_state *device_user(sim_state *s);
// Writes what another process logged to the others' log.
void write_other_log(sim_state *s);
// An output that cannot be written ends the process, and the runner names
// the system's reason.
[[noreturn]] void output_failure(const std::string &path, int error);

// status_stream.cpp: the program's status stream, line by line.
void take_shot(sim_state *s, const std::string &name);
void status_bytes(sim_state *s, const char *data, std::size_t n);
ssize_t status_write(sim_state *s, int fd, const void *buf, std::size_t n);
void replace_stderr();
void parse_shot_policy(sim_state *s, const char *text);

// operator_link.cpp: the simulated operator, when the scenario has one.
void operator_hears_line(sim_state *s, const std::string &line);
ssize_t operator_read(sim_state *s, void *buf, std::size_t n, const std::string &what);

// dispatch.cpp: which model a path or descriptor belongs to.
std::string normalize(const char *path);
bool is_device_path(const std::string &p);
bool split_sysfs(const std::string &p, std::string *name, std::string *rest);
open_device *find_device(sim_state *s, int fd);
const char *device_name(fd_kind kind);
bool handle_open(const char *fn, const char *path, int flags, int *result);
bool handle_fopen(const char *fn, const char *path, const char *mode, FILE **result);
ssize_t device_read(sim_state *s, open_device *d, void *buf, std::size_t n);
ssize_t device_write(sim_state *s, open_device *d, const void *buf, std::size_t n);
ssize_t unmodelled_io(sim_state *s, const char *fn, const open_device *d);
int device_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg);
bool close_device(sim_state *s, int fd);
bool device_query(const char *fn, const char *path, int *result);

// controller.cpp: the touch controller on /dev/i2c-1.
int open_i2c(sim_state *s, const std::string &what, int flags);
ssize_t controller_read(sim_state *s, open_device *d, void *buf, std::size_t n);
ssize_t controller_write(sim_state *s, const open_device *d, const void *buf, std::size_t n);
int i2c_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg);

// framebuffer.cpp: the framebuffer /dev/fb0.
void create_framebuffer(sim_state *s);
int open_fb(sim_state *s, const std::string &what, int flags);
int fb_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg);
// Does the caller's own mapping, with the caller's offset type.
using map_call = void *(*)(void *context);
void *device_mmap(sim_state *s, const open_device *d, std::size_t length, int prot, int flags,
                  long long offset, map_call real_map, void *context);

// sysfs_attribute.cpp: the calibration attributes under the listing.
int open_attribute(sim_state *s, const std::string &p, int flags);
FILE *fopen_attribute(sim_state *s, const std::string &p, const char *mode);
ssize_t attribute_read(sim_state *s, const open_device *d);
ssize_t attribute_fd_write(sim_state *s, const open_device *d, const void *buf, std::size_t n);
FILE *attribute_fdopen(sim_state *s, open_device *d, const char *mode);
attribute_cookie *find_cookie(sim_state *s, FILE *stream);
int attribute_fclose(sim_state *s, const attribute_cookie *c, FILE *stream);

// sysfs_listing.cpp: the listing /sys/bus/i2c/devices.
DIR *open_listing(sim_state *s, const std::string &p);
fake_dir *find_dir(sim_state *s, DIR *dir);
dirent *listing_readdir(sim_state *s, fake_dir *d);
dirent64 *listing_readdir64(sim_state *s, fake_dir *d);
void rewind_listing(sim_state *s, fake_dir *d);
int close_listing(sim_state *s, fake_dir *d);

// virtual_time.cpp: every sleep, in virtual time.
int virtual_sleep(sim_state *s, const char *fn, long long ns);
int clock_sleep(sim_state *s, const char *fn, int flags, long long sec, long long nsec);
int plain_sleep(sim_state *s, const char *fn, long long sec, long long nsec);

}  // namespace sim::preload
