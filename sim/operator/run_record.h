// What an operated run did, read back from its output folder: where the
// operator saw the markers and guides, what it aimed at with each report,
// what the program printed for it, and what the kernel attribute received.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scenario.h"

namespace sim {

enum class aim_kind { marker, swipe, grid, stroke, other };

// One touched report the operator sent, and the program's answer to it.
struct aimed_report {
    aim_kind kind;
    std::string label;  // marker name, "horizontal"/"vertical", grid tap number, stroke number
    double aim_x;       // the screen point the operator meant
    double aim_y;
    int raw_x;  // what the controller reported
    int raw_y;
    bool printed;  // the program printed a trace line for it
    int screen_x;  // the screen point it printed
    int screen_y;
};

struct marker_record {
    std::string name;
    int screen_x;  // the cross centre as the operator saw it
    int screen_y;
    bool captured;  // the program printed its capture line
    int raw_x;      // the average it printed
    int raw_y;
    long touched_reads;  // reports with a finger sent for it
};

struct guide_record {
    bool horizontal;
    int position;  // row or column
    int from;
    int to;
};

struct attribute_record {
    std::string entry;
    std::string text;
};

struct run_record {
    std::vector<marker_record> markers;  // in prompt order
    std::vector<guide_record> guides;
    std::vector<aimed_report> reports;  // every touched report, in order
    std::vector<std::string> status_lines;
    long served;                               // controller reads answered with a report
    std::string end;                           // the "end ..." event
    std::string panel;                         // the panel as the run described it
    std::vector<attribute_record> attributes;  // entries with an attribute, what each received
    unsigned screen_width = 0;  // the visible screen, as the scenario set it; 0 when unknown
    unsigned screen_height = 0;
};

// Reads events.log text into `out` (all but the attributes).
bool parse_run_events(const std::string &events, run_record *out, std::string *error);

// Reads a whole output folder of a run of `sc`, with its screen size: by
// its path, or open as `out_fd` (`out_dir` then only names it). Its files
// are the program's, read back through run_folder.h.
bool read_run(const std::string &out_dir, const scenario &sc, run_record *out, std::string *error);
bool read_run(int out_fd, const std::string &out_dir, const scenario &sc, run_record *out,
              std::string *error);

// The reports of one kind.
std::vector<aimed_report> reports_of(const run_record &run, aim_kind kind);

}  // namespace sim
