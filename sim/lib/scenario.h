// A scenario for the stand-in board: the screen, the sysfs layout, start-up
// faults and the touch controller's answers, one per read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct fb_geometry {
    unsigned xres;
    unsigned yres;
    unsigned xres_virtual;
    unsigned yres_virtual;
    unsigned xoffset;
    unsigned yoffset;
    unsigned bits_per_pixel;
    unsigned line_length;
    unsigned smem_len;
    std::uint8_t fill;  // every byte of the memory before the program runs
};

enum class attribute_kind {
    none,      // the device has no calibration attribute
    accepts,   // writes succeed
    refuses,   // every write fails with EINVAL, as a driver rejecting the numbers
    readonly,  // opening it for writing fails with EACCES
};

struct sysfs_entry {
    std::string name;
    attribute_kind attribute;
};

// Start-up faults: 0 for none, otherwise the errno the request fails with.
struct start_faults {
    int i2c_open;
    int i2c_slave;
    int fb_open;
    int fb_vscreeninfo;
    int fb_fscreeninfo;
    int fb_mmap;
    int null_open;
};

// One controller answer. A read gets the first bytes of `bytes` (as many as
// it asked for), or fails with `error` when that is not 0.
struct answer {
    std::vector<std::uint8_t> bytes;
    int error;
    long repeat;
    std::string text;    // how the event log names it, e.g. "touch 100 200"
    std::string origin;  // file:line of the scenario line
};

// A profile named by an "operator" or "panel" line: a file (resolved against
// the scenario's folder; empty for the built-in values) and KEY=VALUE
// settings applied on top of it.
struct profile_ref {
    bool given;
    std::string path;
    std::vector<std::string> settings;
    std::string where;  // file:line of the scenario line
};

struct scenario {
    fb_geometry fb;
    std::vector<sysfs_entry> sysfs;
    int sysfs_unreadable;  // errno for opendir of the devices folder, 0 if readable
    start_faults faults;
    std::vector<answer> answers;
    long long max_virtual_ns;
    long max_calls_without_read;
    // Every this many controller reads the stand-in logs the process's
    // memory and open descriptors (0: never), for long runs.
    long usage_every;
    // With an operator the controller's answers come from the simulated
    // person at the simulated panel (sim/operator/), not from answer lines.
    profile_ref operator_profile;
    profile_ref panel_profile;
};

// Reads a scenario file. A file holding a "[scenario]" section (a case file)
// contributes only that section. On failure `error` says file:line and why.
bool load_scenario(const std::string &path, scenario *out, std::string *error);

// The same for text already in memory; `origin` names it in messages and
// anchors relative include paths.
bool parse_scenario(const std::string &text, const std::string &origin, scenario *out,
                    std::string *error);

// Total number of reads the scenario answers.
long long answer_count(const scenario &sc);

// errno names used in scenarios and the event log ("ENOENT"); numbers are
// accepted too. Returns 0 for an unknown name.
int errno_from_name(const std::string &name);
std::string errno_name(int error);

}  // namespace sim
