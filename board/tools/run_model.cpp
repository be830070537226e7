/*
 * Predicts, from a touch script's answers alone, every status line the program prints and when it
 * prints it. A walker replays the answers in the order the program polls them, through five marker
 * touches, a horizontal and a vertical swipe, and free drawing. Each phase appends expected lines
 * to run_model, while the walker records how many lines were already printed before each read.
 * place_snapshots then uses that record to find read windows in which each requested screen stays
 * stable. model_run chains the phases in this fixed order and stops at the first failure, leaving
 * the reason in *error.
 */
#include "run_model.h"

#include <cstdio>

namespace {

// Walks the answers the way the program polls them and records, for every
// read, how many lines had been printed before it was issued.
struct walker {
    const board_script *s;
    run_model *out;
    std::size_t next = 0;             // index of the next answer to be read
    std::vector<std::size_t> before;  // lines printed before read i+1 was issued
    // Set once any read goes past the script; phases that still need answers treat it as an error.
    bool past_end = false;

    // Records the line count before every read, including reads past the end. A read past the
    // script counts as valid with no touch, so any wait for a lift ends there.
    report_meaning read()
    {
        before.push_back(out->lines.size());
        if (next >= s->answers.size()) {
            past_end = true;  // the EEPROM answers "no finger" after the script
            ++next;
            return {true, false, 0, 0};
        }
        return read_report(s->answers[next++].bytes);
    }
};

void emit(walker *w, expected_line line)
{
    w->out->lines.push_back(std::move(line));
}

expected_line make_line(line_kind kind, const std::string &marker = {}, int raw_x = 0,
                        int raw_y = 0, bool new_stroke = false)
{
    expected_line line;
    line.kind = kind;
    line.marker = marker;
    line.raw_x = raw_x;
    line.raw_y = raw_y;
    line.new_stroke = new_stroke;
    return line;
}

bool valid(const report_meaning &a)
{
    return a.valid;
}

bool touched(const report_meaning &a)
{
    return a.touched;
}

// For each of the five markers, waits for a valid touch, averages the touched samples of
// SAMPLE_POLLS further reads, then waits for a valid lift. For example, samples x=100, 101 and 103
// average to 101 by integer division; with no touched sample, the touch that started the marker is
// used.
bool run_markers(walker *w, std::string *error)
{
    for (int m = 0; m < 5; ++m) {
        const std::string name = MARKER_NAMES[m];
        emit(w, make_line(line_kind::marker_prompt, name));
        report_meaning last{};
        do {
            last = w->read();
            if (w->past_end) {
                *error = "the script ends while the program waits for a touch on marker " + name;
                return false;
            }
        } while (!(valid(last) && touched(last)));
        long sum_x = 0, sum_y = 0, count = 0;
        for (int poll = 0; poll < SAMPLE_POLLS; ++poll) {
            const report_meaning a = w->read();
            if (valid(a) && touched(a)) {
                sum_x += a.x;
                sum_y += a.y;
                ++count;
            }
        }
        int avg_x = last.x, avg_y = last.y;
        if (count > 0) {
            avg_x = static_cast<int>(sum_x / count);
            avg_y = static_cast<int>(sum_y / count);
        }
        report_meaning a{};
        do {
            a = w->read();
        } while (!(valid(a) && !touched(a)));
        // The lift wait cannot hang, because every read past the end is a valid lift; that is why
        // past_end is checked only after the loop.
        if (w->past_end) {
            *error = "the script ends while the program samples marker " + name;
            return false;
        }
        emit(w, make_line(line_kind::marker_result, name, avg_x, avg_y));
        // Only the first four markers fill corners, as x,y pairs in marker order; the fifth
        // appears only in the transcript.
        if (m < 4) {
            const auto slot = 2 * static_cast<std::size_t>(m);
            w->out->corners[slot] = avg_x;
            w->out->corners[slot + 1] = avg_y;
        }
    }
    return true;
}

// Reads until the first lift after at least one touch. Invalid answers and lifts before any touch
// are skipped, and only the swipe's first touch starts a new stroke.
bool run_swipe(walker *w, line_kind prompt, line_kind done, std::string *error)
{
    emit(w, make_line(prompt));
    bool seen = false;
    for (;;) {
        const report_meaning a = w->read();
        if (w->past_end) {
            *error = "the script ends during a swipe test";
            return false;
        }
        if (!valid(a)) {
            continue;
        }
        if (!touched(a)) {
            if (seen) {
                break;
            }
            continue;
        }
        emit(w, make_line(line_kind::trace, {}, a.x, a.y, !seen));
        seen = true;
    }
    emit(w, make_line(done));
    return true;
}

// The outcome line and then the prompt come first. Drawing then uses every remaining answer, where
// a lift ends a stroke so the next touch starts a new one.
bool run_free_drawing(walker *w, std::string *error)
{
    emit(w, make_line(line_kind::outcome));
    emit(w, make_line(line_kind::draw_prompt));
    bool stroke = false;
    bool drew = false;
    while (w->next < w->s->answers.size()) {
        const report_meaning a = w->read();
        if (!valid(a)) {
            continue;
        }
        if (!touched(a)) {
            stroke = false;
            continue;
        }
        emit(w, make_line(line_kind::draw_trace, {}, a.x, a.y, !stroke));
        stroke = true;
        drew = true;
    }
    if (!drew) {
        *error = "the script draws nothing in free drawing";
        return false;
    }
    // Once the read after the last answer is issued, its drawing is done.
    w->out->stop_reads = w->s->answers.size() + 1;
    // stop_reads is one past the answer count; this extra entry stands for that final read, so a
    // snapshot may fall after the last drawing line.
    w->before.push_back(w->out->lines.size());
    return true;
}

bool place_snapshots(const walker &w, const std::vector<snapshot_request> &requests,
                     std::string *error)
{
    for (const snapshot_request &r : requests) {
        const std::string name =
            "snapshot " + r.name + " (status line " + std::to_string(r.line) + ")";
        // Lines after the geometry line that are on the screen by then.
        const std::size_t lines = r.line - 1;
        std::size_t a = 0;
        while (a < w.before.size() && w.before[a] < lines) {
            ++a;
        }
        if (r.line < 2 || a >= w.before.size()) {
            *error = name + ": the run prints no such line before its last read";
            return false;
        }
        if (w.before[a] != lines) {
            *error = name + ": the next line follows without a read in between";
            return false;
        }
        // From read a+1 on, the screen stays as the first `lines` lines left
        // it until an answer whose handling prints (every screen change does).
        std::size_t b = a;
        while (b + 1 < w.before.size() && w.before[b + 1] == w.before[b]) {
            ++b;
        }
        if (b == a) {
            *error = name + ": the very next read changes the screen";
            return false;
        }
        w.out->snapshots.push_back({r.name, a + 1, b, lines});
    }
    return true;
}

}  // namespace

bool model_run(const board_script &s, const std::vector<snapshot_request> &snapshots,
               run_model *out, std::string *error)
{
    *out = run_model{};
    walker w{&s, out, 0, {}, false};
    return run_markers(&w, error) &&
           run_swipe(&w, line_kind::hswipe_prompt, line_kind::hswipe_done, error) &&
           run_swipe(&w, line_kind::vswipe_prompt, line_kind::vswipe_done, error) &&
           run_free_drawing(&w, error) && place_snapshots(w, snapshots, error);
}

// Rebuilds the exact text of a status line. Trace lines need the screen position the caller read
// back from the transcript, and the outcome line is the case's own text.
std::string line_text(const expected_line &line, const std::string &outcome, int screen_x,
                      int screen_y)
{
    char buf[160];
    switch (line.kind) {
    case line_kind::marker_prompt:
        std::snprintf(buf, sizeof buf, "touch the %s marker and hold still...",
                      line.marker.c_str());
        return buf;
    case line_kind::marker_result:
        std::snprintf(buf, sizeof buf, "  %s: raw=(%d,%d)", line.marker.c_str(), line.raw_x,
                      line.raw_y);
        return buf;
    case line_kind::hswipe_prompt:
        return "swipe left to right along the line, then lift...";
    case line_kind::vswipe_prompt:
        return "swipe top to bottom along the line, then lift...";
    case line_kind::trace:
        std::snprintf(buf, sizeof buf, "swipe raw=(%d,%d) -> screen=(%d,%d)", line.raw_x,
                      line.raw_y, screen_x, screen_y);
        return buf;
    case line_kind::hswipe_done:
        return "horizontal swipe test done";
    case line_kind::vswipe_done:
        return "vertical swipe test done";
    case line_kind::outcome:
        return outcome;
    case line_kind::draw_prompt:
        return "calibration done -- touch anywhere to draw";
    case line_kind::draw_trace:
        std::snprintf(buf, sizeof buf, "raw=(%d,%d) -> screen=(%d,%d)", line.raw_x, line.raw_y,
                      screen_x, screen_y);
        return buf;
    }
    return {};
}
