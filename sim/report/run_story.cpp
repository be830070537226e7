/*
 * Reads a run's event log into a run_story and then tidies the screenshots it names. parse_story
 * walks the log line by line. Each status line a person would read opens a step, while trace
 * lines, controller reads and cross sightings are added to the latest step. name_screenshots opens
 * the run folder through one descriptor and walks the steps in order: it drops black or unchanged
 * screens, renames the rest by place and step name, writes a crop around each seen cross, and
 * renames the final screen. It relies on the name, shot and cross fields that parse_story fills,
 * so parse_story must run first; story_text renders the same steps for the terminal.
 */
#include "run_story.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "run_folder.h"
#include "screen.h"
#include "sim_common.h"
#include "text_files.h"

namespace sim {

namespace {

// A status line is a trace when it shows the raw-to-screen mapping, as in "raw=(300,300) ->
// screen=(4,4)".
bool is_trace(const std::string &text)
{
    return text.find(") -> screen=(") != std::string::npos;
}

// A name part made of letters, digits and dashes only.
std::string file_word(const std::string &s)
{
    // Each character outside ASCII letters and digits becomes one dash, so "A/B" gives "A-B", and
    // a two-byte UTF-8 character gives two dashes.
    std::string out;
    for (const char c : s) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += plain ? c : '-';
    }
    return out;
}

// An image with no pixel bytes counts as black too.
bool all_black(const image &img)
{
    for (const std::uint8_t v : img.rgb) {
        if (v != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The tests run in order and the first that matches wins, so a line is never given two phases.
std::string step_name(const std::string &text, std::string *phase)
{
    const std::string marker_prompt = "touch the ";
    if (text.starts_with("fb: ")) {
        *phase = "start";
        return "start-screen";
    }
    if (text.starts_with(marker_prompt) && text.find(" marker") != std::string::npos) {
        *phase = "marker";
        const std::size_t from = marker_prompt.size();
        // The marker's name runs from just after "touch the " to the next space: "touch the TL
        // marker and hold still..." gives from 10, space at 12, name "TL", stem
        // "marker-TL-prompt".
        return "marker-" + file_word(text.substr(from, text.find(' ', from) - from)) + "-prompt";
    }
    if (text.starts_with("  ") && text.find(": raw=(") != std::string::npos) {
        *phase = "marker";
        // A captured line starts with two spaces and the marker name runs up to the colon: "  BR:
        // raw=(3789,3682)" gives "BR", stem "marker-BR-captured".
        return "marker-" + file_word(text.substr(2, text.find(':') - 2)) + "-captured";
    }
    if (text.starts_with("swipe ")) {
        *phase = "swipe";
        // Only the word "left" decides the direction: "swipe left to right" is horizontal, any
        // other swipe prompt (such as "swipe top to bottom") is vertical.
        const bool across = text.find("left") != std::string::npos;
        return std::string("swipe-") + (across ? "horizontal" : "vertical") + "-prompt";
    }
    if (text == "horizontal swipe test done" || text == "vertical swipe test done") {
        *phase = "swipe";
        // The first word of the line, "horizontal" or "vertical", goes into the stem.
        return "swipe-" + text.substr(0, text.find(' ')) + "-done";
    }
    if (text == "calibration applied") {
        *phase = "handoff";
        return "handoff-applied";
    }
    if (text.starts_with("kernel touch driver rejected")) {
        *phase = "handoff";
        return "handoff-rejected";
    }
    if (text.starts_with("kernel touch driver not found")) {
        *phase = "handoff";
        return "handoff-not-found";
    }
    if (text.starts_with("calibration done")) {
        *phase = "drawing";
        return "drawing-start";
    }
    *phase = "other";
    return "status";
}

// The output is reset first, so a failed parse leaves nothing from an earlier call. Each log line
// is "TIME EVENT..."; only the part after the first space is read, and lines with no space are
// skipped.
bool parse_story(const std::string &events, run_story *out, std::string *error)
{
    *out = run_story{};
    std::istringstream lines(events);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const std::string rest = line.substr(space + 1);
        if (rest.starts_with("status ")) {
            unsigned number = 0;
            // 7 is the length of "status "; if no number follows, it stays 0.
            std::sscanf(rest.c_str() + 7, "%u", &number);
            std::size_t pos = rest.find('"');
            std::string text;
            // The printed text is the first quoted string on the line; a status line without one,
            // or with quoting unquote cannot read, fails the whole parse and quotes the line in
            // the error.
            if (pos == std::string::npos || !unquote(rest, &pos, &text)) {
                *error = "unreadable status line in the event log: " + line;
                return false;
            }
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            // Trace lines are attached to the step before them and do not open a step. A trace
            // that comes before any step falls through and becomes a step of its own.
            if (is_trace(text) && !out->steps.empty()) {
                ++out->steps.back().traced;
                out->steps.back().trace.push_back(text);
                continue;
            }
            // Fields in story_step order: no shot, not blank, no counts, no cross, no crop, no
            // same_as.
            story_step step{number, text, "", "", "", false, 0, 0, {}, false, 0, 0, "", ""};
            step.name = step_name(text, &step.phase);
            if (step.name == "status") {
                step.name += "-" + std::to_string(number);
            }
            // The screenshot name is everything from "screen-" on, with trailing spaces trimmed; a
            // status line with no such part leaves shot empty.
            const std::string shot = rest.substr(pos);
            const auto png = shot.find("screen-");
            if (png != std::string::npos) {
                step.shot = shot.substr(png);
                while (!step.shot.empty() && step.shot.back() == ' ') {
                    step.shot.pop_back();
                }
            }
            out->steps.push_back(step);
        } else if (rest.starts_with("read fd ")) {
            const auto arrow = rest.find(" -> ");
            int n = 0;
            char word[16] = {};
            if (arrow != std::string::npos &&
                std::sscanf(rest.c_str() + arrow + 4, "%d %15s", &n, word) == 2) {
                ++out->reads;
                // Only reports whose word is "touch" count as made with a finger, both for the run
                // and for the latest step.
                if (std::string(word) == "touch") {
                    ++out->touched;
                    if (!out->steps.empty()) {
                        ++out->steps.back().touched;
                    }
                }
            }
        } else if (rest.starts_with("operator sees cross \"") && !out->steps.empty()) {
            // 21 is the length of the "operator sees cross \"" prefix, so the search starts after
            // the opening quote. A line whose " at X,Y" does not scan clears cross_seen. A later
            // sighting on the same step replaces the earlier one, and a sighting before any step
            // is ignored.
            const auto close = rest.find('"', 21);
            story_step &step = out->steps.back();
            step.cross_seen =
                close != std::string::npos && std::sscanf(rest.c_str() + close + 1, " at %d,%d",
                                                          &step.cross_x, &step.cross_y) == 2;
        } else if (rest.starts_with("end ")) {
            out->end = rest.substr(4);
        }
    }
    // A log with reads but no status line is refused, since there is no step to tell.
    if (out->steps.empty()) {
        *error = "the program printed no status line";
        return false;
    }
    return true;
}

namespace {

bool write_cross_crop(int dir, const std::string &name, const image &img, int x, int y,
                      std::string *error)
{
    // With a reach of 20 the crop is 41x41. Crop pixel (col,row) takes source pixel (x-20+col,
    // y-20+row), so the cross centre lands at (20,20). The image is taken as 3 bytes per pixel,
    // row by row.
    const int side = 2 * CROSS_CROP_REACH + 1;
    const auto uside = static_cast<unsigned>(side);
    image crop{uside, uside, std::vector<std::uint8_t>(std::size_t{uside} * uside * 3U, 0)};
    for (int row = 0; row < side; ++row) {
        for (int col = 0; col < side; ++col) {
            const int sx = x - CROSS_CROP_REACH + col;
            const int sy = y - CROSS_CROP_REACH + row;
            if (sx < 0 || sy < 0 || sx >= static_cast<int>(img.width) ||
                sy >= static_cast<int>(img.height)) {
                continue;  // beyond the screen's edge: black
            }
            const std::size_t at =
                (static_cast<std::size_t>(sy) * img.width + static_cast<std::size_t>(sx)) * 3U;
            const std::size_t to =
                (static_cast<std::size_t>(row) * uside + static_cast<std::size_t>(col)) * 3U;
            for (std::size_t k = 0; k < 3; ++k) {
                crop.rgb[to + k] = img.rgb[at + k];
            }
        }
    }
    return write_run_png(dir, name, crop, error);
}

bool name_in_folder(int fd, const std::string &dir, run_story *story, std::string *final_shot,
                    std::string *error)
{
    // place counts every step, pictured or not, so a file's number is its step's position: the
    // third step is "03-" even when the second had no screen.
    std::size_t place = 0;
    char prefix[16];
    image before;  // the step before's screen, kept or not
    std::string before_name;
    for (story_step &step : story->steps) {
        ++place;
        if (step.shot.empty()) {
            // A step without a screenshot breaks the comparison, so the next screen is never
            // called unchanged across it.
            before.rgb.clear();
            continue;
        }
        const std::string from = step.shot;
        image img;
        if (!read_run_png(fd, from, &img, error)) {
            *error = dir + "/" + *error;
            return false;
        }
        step.blank = all_black(img);
        // A black screen is never counted as the same as the one before; equality needs the same
        // size and the same bytes.
        const bool same = !step.blank && img.width == before.width && img.height == before.height &&
                          img.rgb == before.rgb;
        if (step.blank || same) {
            // The deleted file's name is cleared from the step. An unchanged step points at
            // before_name, which only moves on kept screens, so three identical screens in a row
            // all point at the first one's file. before still takes this image, so a black screen
            // becomes what the next screen is compared with.
            unlinkat(fd, from.c_str(), 0);
            step.shot.clear();
            if (same) {
                step.same_as = before_name;
            }
            before = std::move(img);
            continue;
        }
        // "%02zu-" gives "02-" for place 2; places past 99 take three digits.
        std::snprintf(prefix, sizeof prefix, "%02zu-", place);
        step.shot = prefix + step.name + ".png";
        if (renameat(fd, from.c_str(), fd, step.shot.c_str()) != 0) {
            *error = "cannot rename " + dir + "/" + from;
            return false;
        }
        if (step.cross_seen) {
            std::string stem = step.name;
            // The crop is named from the stem without "-prompt": "marker-TL-prompt" at place 1
            // gives "01-marker-TL-cross.png". Only kept screens get a crop.
            if (stem.ends_with("-prompt")) {
                stem.resize(stem.size() - 7);
            }
            step.cross_shot = prefix + stem + "-cross.png";
            if (!write_cross_crop(fd, step.cross_shot, img, step.cross_x, step.cross_y, error)) {
                return false;
            }
        }
        before = std::move(img);
        before_name = step.shot;
    }
    final_shot->clear();
    std::string why;
    // The file is opened only to learn whether it exists. If it is absent, final_shot stays empty
    // and this is not an error.
    const int last = open_run_file(fd, FINAL_SHOT_FILE, run_access::read, &why);
    if (last >= 0) {
        close(last);
        // The final screen is numbered one past the last step, so a four-step run gives
        // "05-drawing-final.png".
        std::snprintf(prefix, sizeof prefix, "%02zu-", place + 1);
        *final_shot = prefix + std::string("drawing-final.png");
        if (renameat(fd, FINAL_SHOT_FILE, fd, final_shot->c_str()) != 0) {
            *error = "cannot rename " + dir + "/" + FINAL_SHOT_FILE;
            return false;
        }
    }
    return true;
}

}  // namespace

bool name_screenshots(const std::string &dir, run_story *story, std::string *final_shot,
                      std::string *error)
{
    // The run's folder holds what the program left: reached through one
    // descriptor, no link followed (run_folder.h).
    std::string why;
    const int fd = open_run_folder(dir, &why);
    if (fd < 0) {
        *error = "cannot read " + dir + ": " + why;
        return false;
    }
    const bool named = name_in_folder(fd, dir, story, final_shot, error);
    // The folder descriptor is closed whether naming succeeded or failed.
    close(fd);
    return named;
}

std::string story_text(const run_story &story)
{
    std::string s;
    char buf[96];
    for (const story_step &step : story.steps) {
        // The phase is left-aligned in 8 columns after two spaces, so "marker" gives "  marker   "
        // before the text.
        std::snprintf(buf, sizeof buf, "  %-8s ", step.phase.c_str());
        s += buf + step.text + "\n";
        // A count line is written only when the step had traces or finger reports; the trace lines
        // themselves never reach the terminal.
        if (step.traced > 0) {
            std::snprintf(buf, sizeof buf, "             (%ld reports with a finger, %ld traced)\n",
                          step.touched, step.traced);
            s += buf;
        } else if (step.touched > 0) {
            std::snprintf(buf, sizeof buf, "             (%ld reports with a finger)\n",
                          step.touched);
            s += buf;
        }
    }
    return s;
}

}  // namespace sim
