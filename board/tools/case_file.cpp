/*
 * Reads a case file line by line into a board_case, each line a key followed by its value,
 * skipping blank lines and lines starting with '#'. Reading stops at a line starting with
 * [scenario], since the rest of the file belongs to the touch script. Once all lines are read,
 * cross-field rules tie the device tree and touch device to the board, and they demand a script, a
 * panel and an outcome unless the case expects a start-up failure. script_path then resolves where
 * the touch script lives.
 */
#include "case_file.h"

#include <sstream>

namespace {

// Returns what is left of the line with leading blanks and tabs removed; trailing blanks are kept.
std::string rest_of(std::istringstream &words)
{
    std::string rest;
    std::getline(words, rest);
    const std::size_t first = rest.find_first_not_of(" \t");
    return first == std::string::npos ? std::string{} : rest.substr(first);
}

// Handles one key per call. An unknown key or a bad value fails with a reason that parse_case
// prefixes with the line number. A repeated key overwrites scalar fields but appends to
// device-tree and snapshot.
bool parse_entry(const std::string &key, std::istringstream &words, board_case *c, std::string *why)
{
    if (key == "title") {
        c->title = rest_of(words);
    } else if (key == "board") {
        // For single-word keys only the first word is read, and any words after it are ignored.
        words >> c->board;
        if (c->board != "armhf" && c->board != "arm64") {
            *why = "board is armhf or arm64";
            return false;
        }
    } else if (key == "program") {
        words >> c->program;
        if (c->program != "armhf" && c->program != "aarch64") {
            *why = "program is armhf or aarch64";
            return false;
        }
    } else if (key == "touch-device") {
        std::string v;
        words >> v;
        // Accepts only 0x followed by two lowercase hex digits, such as 0x27; 0X27 or 0x2A is
        // refused. The value none stores an empty address.
        if (v != "none" && (v.size() != 4 || v.rfind("0x", 0) != 0 ||
                            v.find_first_not_of("0123456789abcdef", 2) != std::string::npos)) {
            *why = "touch-device takes a two-digit hex address (0x27) or none";
            return false;
        }
        c->touch_device = v == "none" ? std::string{} : v;
    } else if (key == "device-tree") {
        std::string fragment;
        while (words >> fragment) {
            c->device_tree.push_back(fragment);
        }
    } else if (key == "driver") {
        words >> c->driver;
        if (c->driver != "load" && c->driver != "refuse" && c->driver != "none") {
            *why = "driver is load, refuse or none";
            return false;
        }
    } else if (key == "screendump") {
        std::string v;
        words >> v;
        // Anything but the exact word yes, including a missing value, sets the flag false.
        c->screendump = v == "yes";
    } else if (key == "driver-selftest") {
        std::string v;
        words >> v;
        c->driver_selftest = v == "yes";
    } else if (key == "scenario") {
        words >> c->scenario;
    } else if (key == "run-limit") {
        // A value below 1, or one that is not a number, is refused.
        if (!(words >> c->run_limit) || c->run_limit < 1) {
            *why = "run-limit takes seconds";
            return false;
        }
    } else if (key == "startup-failure") {
        c->startup_failure = rest_of(words);
    } else if (key == "panel") {
        panel_model &p = c->panel;
        // Both steps must be non-zero, while the origins may be any integer, including negative
        // ones.
        if (!(words >> p.x0 >> p.x_step >> p.y0 >> p.y_step) || p.x_step == 0 || p.y_step == 0) {
            *why = "panel takes X0 X_STEP Y0 Y_STEP";
            return false;
        }
        c->has_panel = true;
    } else if (key == "snapshot") {
        snapshot_request r;
        long line = 0;
        // Status lines are counted from 1, and the first line cannot be chosen; a missing name or
        // number fails.
        if (!(words >> r.name >> line) || line < 2) {
            *why = "snapshot takes NAME STATUS_LINE (counted from 1)";
            return false;
        }
        r.line = static_cast<std::size_t>(line);
        c->snapshots.push_back(r);
    } else if (key == "outcome") {
        c->outcome = rest_of(words);
    } else if (key == "kernel-log") {
        words >> c->kernel_log;
        if (c->kernel_log != "calibration" && c->kernel_log != "refused" &&
            c->kernel_log != "none") {
            *why = "kernel-log is calibration, refused or none";
            return false;
        }
    } else {
        *why = "unknown key '" + key + "'";
        return false;
    }
    return true;
}

}  // namespace

bool parse_case(std::istream &in, board_case *out, std::string *error)
{
    *out = board_case{};
    std::string text;
    int number = 0;
    bool inline_scenario = false;
    while (std::getline(in, text)) {
        ++number;
        // Matched as a prefix, so text after [scenario] on the same line is allowed. Lines after
        // it are never read here.
        if (text.rfind("[scenario]", 0) == 0) {
            inline_scenario = true;  // the rest is the touch script
            break;
        }
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream words(text);
        std::string key;
        if (!(words >> key)) {
            continue;
        }
        std::string why;
        if (!parse_entry(key, words, out, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    // These checks run after all lines are read, so the order of keys in the file does not matter.
    // A case with no board line passes all the board-specific checks.
    if (out->board == "armhf" && out->device_tree.empty()) {
        *error = "no device-tree line";
        return false;
    }
    if (out->board == "arm64" && !out->device_tree.empty()) {
        *error = "the arm64 board has no device-tree fragments (it takes touch-device)";
        return false;
    }
    if (out->board == "armhf" && !out->touch_device.empty()) {
        *error = "on the armhf board the touch device comes from a device-tree fragment";
        return false;
    }
    if (out->board == "armhf" && out->program != "armhf") {
        *error = "the armhf board runs only the armhf program";
        return false;
    }
    out->inline_script = inline_scenario;
    if (inline_scenario && !out->scenario.empty()) {
        *error = "the touch script is either a scenario line or a [scenario] section, not both";
        return false;
    }
    // A start-up failure case may omit the script, the panel and the outcome.
    if (out->startup_failure.empty()) {
        if ((!inline_scenario && out->scenario.empty()) || out->outcome.empty() ||
            !out->has_panel) {
            *error = "a whole run needs a touch script, a panel and an outcome";
            return false;
        }
    }
    return true;
}

// An inline script lives in the case file itself. An empty or absolute scenario is returned
// unchanged, and a relative one is taken from the case file's directory, or from the current
// directory when the path has no slash.
std::string script_path(const board_case &c, const std::string &case_path)
{
    if (c.inline_script) {
        return case_path;
    }
    if (c.scenario.empty() || c.scenario[0] == '/') {
        return c.scenario;
    }
    const std::size_t slash = case_path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : case_path.substr(0, slash)) + "/" +
           c.scenario;
}
