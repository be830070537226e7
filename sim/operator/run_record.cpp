/*
 * Rebuilds a run_record from events.log, one event per line after its first word. A cross sighting
 * opens a marker record, a "read fd" line counts a served answer and adds a touched report from
 * the operator's note, and a status line is kept and matched: a trace line confirms the one
 * pending report, and a capture line fills the newest marker of that name. The pending pointer is
 * cleared by the next served read, so a trace counts only if it comes before another read.
 * read_run then adds what each sysfs attribute holds and the scenario's screen size.
 */
#include "run_record.h"

#include <cstdio>
#include <sstream>

#include <unistd.h>

#include "run_folder.h"
#include "sim_common.h"
#include "text_files.h"

namespace sim {

namespace {

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// "KIND LABEL at X,Y" notes of the operator's touched reports.
void parse_note(const std::string &note, aimed_report *r)
{
    // Starts as other, so a note that does not parse still gives a counted but unclassified
    // report. rfind takes the last " at ", so a label may itself contain " at ". Example: "marker
    // top left at 12.5,30" gives marker, "top left", (12.5, 30).
    r->kind = aim_kind::other;
    const auto at = note.rfind(" at ");
    if (at == std::string::npos) {
        return;
    }
    double x = 0.0, y = 0.0;
    if (std::sscanf(note.c_str() + at + 4, "%lf,%lf", &x, &y) != 2) {
        return;
    }
    // The first word is the kind; the rest, after leading spaces, is the label. An unknown kind
    // word stays other but keeps its aim point.
    std::istringstream words(note.substr(0, at));
    std::string kind;
    words >> kind;
    std::getline(words >> std::ws, r->label);
    r->aim_x = x;
    r->aim_y = y;
    if (kind == "marker") {
        r->kind = aim_kind::marker;
    } else if (kind == "swipe") {
        r->kind = aim_kind::swipe;
    } else if (kind == "grid") {
        r->kind = aim_kind::grid;
    } else if (kind == "stroke") {
        r->kind = aim_kind::stroke;
    }
}

// "... -> 43 touch X Y (operator: NOTE)"
bool parse_read(const std::string &line, run_record *out, std::string *error,
                aimed_report **pending)
{
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) {
        return true;
    }
    int n = 0, x = 0, y = 0;
    char word[16] = {};
    // Example: "43 touch 2030 1905 ..." reads n = 43, word "touch" and the two raw values; fewer
    // than two fields means no answer word follows.
    const int got = std::sscanf(line.c_str() + arrow + 4, "%d %15s %d %d", &n, word, &x, &y);
    if (got < 2) {
        return true;  // a failed read, or the end of the answers
    }
    // Any numbered answer counts as served, a lift included, and ends the wait for the previous
    // report's trace.
    ++out->served;
    *pending = nullptr;
    if (std::string(word) != "touch" || got != 4) {
        return true;
    }
    const std::string tag = "(operator: ";
    const auto note_at = line.find(tag, arrow);
    // The note must run to a closing parenthesis at the very end of the line; the substring drops
    // the tag and that parenthesis.
    if (note_at == std::string::npos || line.back() != ')') {
        return true;  // a scripted answer
    }
    const std::string note =
        line.substr(note_at + tag.size(), line.size() - 1 - note_at - tag.size());
    aimed_report r{aim_kind::other, "", 0.0, 0.0, x, y, false, 0, 0};
    parse_note(note, &r);
    // A marker press must name the most recently seen cross, so touched_reads always goes to that
    // marker, and a press for any other name stops the parse.
    if (r.kind == aim_kind::marker) {
        if (out->markers.empty() || out->markers.back().name != r.label) {
            *error = "a press on marker \"" + r.label + "\" that the operator never saw";
            return false;
        }
        ++out->markers.back().touched_reads;
    }
    // The caller's reserve keeps this push_back from moving earlier reports, so the pointer stays
    // valid until the next read or trace.
    out->reports.push_back(r);
    *pending = &out->reports.back();
    return true;
}

// A status line: trace lines answer the pending report, capture lines
// complete a marker.
bool parse_status(const std::string &text, run_record *out, std::string *error,
                  aimed_report **pending)
{
    out->status_lines.push_back(text);
    int rx = 0, ry = 0, sx = 0, sy = 0;
    // Swipe traces carry a "swipe " prefix; skipping it lets both forms match one format.
    const char *trace = starts_with(text, "swipe ") ? text.c_str() + 6 : text.c_str();
    if (std::sscanf(trace, "raw=(%d,%d) -> screen=(%d,%d)", &rx, &ry, &sx, &sy) == 4) {
        if (*pending == nullptr) {
            return true;  // a trace of a scripted answer
        }
        aimed_report *r = *pending;
        // The trace must echo exactly the raw values sent in the pending report; any difference is
        // an error.
        if (r->raw_x != rx || r->raw_y != ry) {
            *error = "trace line \"" + text.substr(0, text.size() - 1) +
                     "\" does not answer the report sent (" + std::to_string(r->raw_x) + "," +
                     std::to_string(r->raw_y) + ")";
            return false;
        }
        r->printed = true;
        r->screen_x = sx;
        r->screen_y = sy;
        *pending = nullptr;
        return true;
    }
    // A capture line is two spaces, the marker name, then ": raw=(X,Y)". The newest marker with
    // that name is filled, and a name with no record is ignored.
    const auto colon = text.find(": raw=(");
    if (starts_with(text, "  ") && colon != std::string::npos &&
        std::sscanf(text.c_str() + colon, ": raw=(%d,%d)", &rx, &ry) == 2) {
        const std::string name = text.substr(2, colon - 2);
        for (auto m = out->markers.rbegin(); m != out->markers.rend(); ++m) {
            if (m->name == name) {
                m->captured = true;
                m->raw_x = rx;
                m->raw_y = ry;
                break;
            }
        }
    }
    return true;
}

}  // namespace

bool parse_run_events(const std::string &events, run_record *out, std::string *error)
{
    *out = run_record{};
    // Reports are kept by pointer while pending; reserve so they stay put.
    std::size_t lines = 0;
    for (const char c : events) {
        lines += c == '\n' ? 1U : 0U;
    }
    out->reports.reserve(lines);
    std::istringstream in(events);
    std::string line;
    aimed_report *pending = nullptr;
    while (std::getline(in, line)) {
        // The first word of each line is dropped and the rest is the event; a line without a space
        // is skipped.
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string event = line.substr(space + 1);
        int x = 0, y = 0, from = 0, to = 0;
        char kind[16] = {};
        char axis[16] = {};
        if (starts_with(event, "operator sees cross \"")) {
            // 21 is the length of the prefix, so the name runs from there to the next quote,
            // followed by " at X,Y".
            const auto close = event.find('"', 21);
            if (close == std::string::npos ||
                std::sscanf(event.c_str() + close + 1, " at %d,%d", &x, &y) != 2) {
                *error = "unreadable event: " + line;
                return false;
            }
            out->markers.push_back(
                marker_record{event.substr(21, close - 21), x, y, false, 0, 0, 0});
        } else if (std::sscanf(event.c_str(), "operator sees %15s line at %15s %d from %d to %d",
                               kind, axis, &x, &from, &to) == 5) {
            out->guides.push_back(guide_record{std::string(kind) == "horizontal", x, from, to});
        } else if (starts_with(event, "operator start, panel: ")) {
            // 23 is the length of the prefix; the rest is the panel text as the run logged it.
            out->panel = event.substr(23);
        } else if (starts_with(event, "read fd ")) {
            if (!parse_read(event, out, error, &pending)) {
                return false;
            }
        } else if (starts_with(event, "status ")) {
            std::string text;
            std::size_t quote = event.find('"');
            if (!unquote(event, &quote, &text)) {
                *error = "unreadable event: " + line;
                return false;
            }
            if (!parse_status(text, out, error, &pending)) {
                return false;
            }
        } else if (starts_with(event, "end ")) {
            // A later "end" event replaces an earlier one.
            out->end = event.substr(4);
        }
    }
    return true;
}

bool read_run(const std::string &out_dir, const scenario &sc, run_record *out, std::string *error)
{
    std::string why;
    // Opens the folder, delegates to the descriptor form and closes the descriptor whatever that
    // returns.
    const int fd = open_run_folder(out_dir, &why);
    if (fd < 0) {
        *error = "cannot read " + out_dir + ": " + why;
        return false;
    }
    const bool ok = read_run(fd, out_dir, sc, out, error);
    close(fd);
    return ok;
}

bool read_run(int out_fd, const std::string &out_dir, const scenario &sc, run_record *out,
              std::string *error)
{
    std::string events;
    std::string why;
    // A missing or unreadable events file fails the whole read, unlike the attribute reads below.
    if (!read_run_file(out_fd, EVENTS_FILE, MAX_RUN_FILE_BYTES, &events, &why)) {
        *error = "cannot read " + out_dir + "/" + EVENTS_FILE + ": " + why;
        return false;
    }
    if (!parse_run_events(events, out, error)) {
        return false;
    }
    for (const sysfs_entry &e : sc.sysfs) {
        // Entries without an attribute are skipped. For every other entry a record is added in
        // scenario order, since the read's result is not checked.
        if (e.attribute == attribute_kind::none) {
            continue;
        }
        attribute_record a{e.name, ""};
        // (One that is not a regular file reads as having received nothing.)
        read_run_file(out_fd, std::string(SYSFS_DIR) + "/" + e.name + "/" + ATTRIBUTE_NAME,
                      MAX_RUN_FILE_BYTES, &a.text, &why);
        out->attributes.push_back(a);
    }
    // The screen size comes from the scenario, not from the log.
    out->screen_width = sc.fb.xres;
    out->screen_height = sc.fb.yres;
    return true;
}

std::vector<aimed_report> reports_of(const run_record &run, aim_kind kind)
{
    std::vector<aimed_report> out;
    for (const aimed_report &r : run.reports) {
        if (r.kind == kind) {
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace sim
