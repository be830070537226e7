#include "case_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>

#include "screen.h"
#include "sim_common.h"

namespace sim {

namespace {

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

bool to_number(const std::string &text, long long *value)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0';
}

bool parse_colour(const std::string &text, check *c)
{
    if (text == "white") {
        c->colour = colour_test::white;
    } else if (text == "black") {
        c->colour = colour_test::black;
    } else if (text == "lit") {
        c->colour = colour_test::lit;
    } else if (text.size() == 7 && text[0] == '#') {
        char *end = nullptr;
        const unsigned long v = std::strtoul(text.c_str() + 1, &end, 16);
        if (*end != '\0') {
            return false;
        }
        c->colour = colour_test::exact;
        c->r = static_cast<std::uint8_t>(v >> 16U);
        c->g = static_cast<std::uint8_t>(v >> 8U);
        c->b = static_cast<std::uint8_t>(v);
    } else {
        return false;
    }
    return true;
}

// Takes a trailing "@N" (the screen at status line N) off the words.
bool take_shot(std::vector<std::string> *words, unsigned *shot)
{
    *shot = 0;
    if (!words->empty() && words->back()[0] == '@') {
        long long n = 0;
        if (!to_number(words->back().substr(1), &n) || n < 1) {
            return false;
        }
        *shot = static_cast<unsigned>(n);
        words->pop_back();
    }
    return true;
}

bool parse_numbers(const std::vector<std::string> &words, std::size_t from, std::size_t count,
                   int *out)
{
    for (std::size_t i = 0; i < count; ++i) {
        long long v = 0;
        if (from + i >= words.size() || !to_number(words[from + i], &v)) {
            return false;
        }
        out[i] = static_cast<int>(v);
    }
    return true;
}

// One line of the [expect] section; blocks (stderr, stdout) are handled by
// the caller.
bool parse_expect_line(const std::string &line, const std::string &where, test_case *tc,
                       std::string *error)
{
    std::vector<std::string> words = words_of(line);
    const std::string key = words[0];
    check c{};
    c.where = where;
    const auto rest_after = [&line](const std::string &k) { return trim(line.substr(k.size())); };
    if (key == "pixel" || key == "rect" || key == "lit") {
        if (!take_shot(&words, &c.shot)) {
            *error = where + ": bad @N";
            return false;
        }
        int v[4] = {0, 0, 0, 0};
        if (key == "pixel" && words.size() == 4 && parse_numbers(words, 1, 2, v) &&
            parse_colour(words[3], &c)) {
            c.kind = check_kind::pixel;
            c.x0 = c.x1 = v[0];
            c.y0 = c.y1 = v[1];
        } else if (key == "rect" && words.size() == 6 && parse_numbers(words, 1, 4, v) &&
                   parse_colour(words[5], &c)) {
            c.kind = check_kind::rect;
            c.x0 = std::min(v[0], v[2]);
            c.y0 = std::min(v[1], v[3]);
            c.x1 = std::max(v[0], v[2]);
            c.y1 = std::max(v[1], v[3]);
        } else if (key == "lit" && words.size() == 2 && to_number(words[1], &c.count)) {
            c.kind = check_kind::lit;
        } else {
            *error = where + ": expected 'pixel X Y COLOUR [@N]', 'rect X0 Y0 X1 Y1 COLOUR [@N]'"
                             " or 'lit N [@N]'";
            return false;
        }
    } else if (key == "log" || key == "no-log") {
        c.kind = key == "log" ? check_kind::log : check_kind::no_log;
        c.pattern = rest_after(key);
        if (c.pattern.empty()) {
            *error = where + ": " + key + " wants a pattern";
            return false;
        }
    } else if (key == "log-count") {
        c.kind = check_kind::log_count;
        if (words.size() < 3 || !to_number(words[1], &c.count)) {
            *error = where + ": log-count wants N PATTERN";
            return false;
        }
        c.pattern = trim(rest_after(key).substr(words[1].size()));
    } else if (key == "attr") {
        c.kind = check_kind::attr;
        if (words.size() < 3) {
            *error = where + ": attr wants NAME none or NAME \"text\"...";
            return false;
        }
        c.entry = words[1];
        const std::string rest = trim(rest_after(key).substr(words[1].size()));
        if (rest != "none") {
            std::size_t pos = 0;
            while (pos < rest.size()) {
                std::string text;
                if (!unquote(rest, &pos, &text)) {
                    *error = where + ": bad quoted text in attr";
                    return false;
                }
                c.texts.push_back(text);
                while (pos < rest.size() && rest[pos] == ' ') {
                    ++pos;
                }
            }
        }
    } else if (key == "fb-bytes") {
        c.kind = check_kind::fb_bytes;
        long long offset = 0;
        if (words.size() < 3 || !to_number(words[1], &offset) || offset < 0) {
            *error = where + ": fb-bytes wants OFFSET HEX...";
            return false;
        }
        c.offset = static_cast<unsigned long long>(offset);
        for (std::size_t i = 2; i < words.size(); ++i) {
            char *end = nullptr;
            const unsigned long v = std::strtoul(words[i].c_str(), &end, 16);
            if (*end != '\0' || v > 0xFF) {
                *error = where + ": bad byte '" + words[i] + "'";
                return false;
            }
            c.bytes.push_back(static_cast<std::uint8_t>(v));
        }
    } else {
        *error = where + ": unknown expectation '" + key + "'";
        return false;
    }
    tc->checks.push_back(c);
    return true;
}

}  // namespace

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool parse_case(const std::string &path, test_case *out, std::string *error)
{
    std::string text;
    if (!read_text_file(path, &text)) {
        *error = path + ": cannot read";
        return false;
    }
    *out = test_case{};
    out->exit_status = -1;
    const auto slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    out->name = file.substr(0, file.rfind('.'));
    const std::vector<std::string> lines = split_lines(text);
    std::string section;
    bool any_check = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trim(lines[i]);
        const std::string where = file + ":" + std::to_string(i + 1);
        if (!line.empty() && line[0] == '[') {
            section = line;
            if (section != "[scenario]" && section != "[expect]") {
                *error = where;
                *error += ": unknown section " + section + " ([scenario] or [expect])";
                return false;
            }
            continue;
        }
        if (line.empty() || line[0] == '#' || section == "[scenario]") {
            continue;
        }
        const std::vector<std::string> words = words_of(line);
        if (section.empty()) {
            if (words[0] == "close-fd") {
                for (std::size_t w = 1; w < words.size(); ++w) {
                    if (words[w] != "0" && words[w] != "1" && words[w] != "2") {
                        *error = where + ": close-fd takes 0, 1 or 2";
                        return false;
                    }
                    out->closed_fds.push_back(words[w][0] - '0');
                }
                continue;
            }
            if (words[0] != "args") {
                *error =
                    where + ": before the sections only 'args ...' or 'close-fd N...' may stand";
                return false;
            }
            out->args.assign(words.begin() + 1, words.end());
            continue;
        }
        if (words[0] == "stderr" || words[0] == "stderr-begins" || words[0] == "stdout") {
            if (words.size() != 1) {
                *error = where + ": the text follows on lines starting with '|'";
                return false;
            }
            std::string block;
            while (i + 1 < lines.size() && !lines[i + 1].empty() && lines[i + 1][0] == '|') {
                ++i;
                std::string l = lines[i].substr(1);
                if (!l.empty() && l[0] == ' ') {
                    l.erase(0, 1);
                }
                block += l + "\n";
            }
            if (words[0] == "stdout") {
                out->has_stdout = true;
                out->stdout_text = block;
            } else {
                out->has_stderr = true;
                out->stderr_prefix_only = words[0] == "stderr-begins";
                out->stderr_text = block;
            }
            any_check = true;
            continue;
        }
        if (words[0] == "exit") {
            long long v = 0;
            if (words.size() == 2 && words[1] == "scenario-end") {
                out->exit_status = EXIT_SCENARIO_END;
            } else if (words.size() == 2 && words[1] == "cap") {
                out->exit_status = EXIT_CAP;
            } else if (words.size() == 2 && to_number(words[1], &v) && v >= 0 && v < 256) {
                out->exit_status = static_cast<int>(v);
            } else {
                *error = where + ": exit wants a status, 'scenario-end' or 'cap'";
                return false;
            }
            continue;
        }
        if (!parse_expect_line(line, where, out, error)) {
            return false;
        }
        any_check = true;
    }
    if (out->exit_status < 0) {
        *error = file + ": the [expect] section must give 'exit STATUS'";
        return false;
    }
    if (!any_check) {
        *error = file + ": the case checks nothing beyond the exit status";
        return false;
    }
    return true;
}

std::vector<unsigned> needed_shots(const test_case &tc)
{
    std::vector<unsigned> shots;
    for (const check &c : tc.checks) {
        if (c.shot != 0 && std::find(shots.begin(), shots.end(), c.shot) == shots.end()) {
            shots.push_back(c.shot);
        }
    }
    std::sort(shots.begin(), shots.end());
    return shots;
}

bool glob_match(const std::string &pattern, const std::string &text)
{
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string line_diff(const std::string &expected, const std::string &actual)
{
    const std::vector<std::string> a = split_lines(expected);
    const std::vector<std::string> b = split_lines(actual);
    const std::size_t n = a.size(), m = b.size();
    std::string out;
    if (n * m > 25000000) {
        // Too long for a full comparison: show where they part.
        std::size_t i = 0;
        while (i < n && i < m && a[i] == b[i]) {
            ++i;
        }
        out += "  first difference at line " + std::to_string(i + 1) + "\n";
        out += "  - " + (i < n ? a[i] : std::string("(end)")) + "\n";
        out += "  + " + (i < m ? b[i] : std::string("(end)")) + "\n";
        return out;
    }
    // Longest common subsequence, then a walk that prints the edits with
    // up to two unchanged lines of context around each.
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            lcs[i][j] =
                a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    struct edit {
        char op;
        std::string text;
    };
    std::vector<edit> edits;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            edits.push_back({' ', a[i++]});
            ++j;
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            edits.push_back({'-', a[i++]});
        } else {
            edits.push_back({'+', b[j++]});
        }
    }
    constexpr std::size_t CONTEXT = 2;
    std::size_t skipped = 0;
    for (std::size_t k = 0; k < edits.size(); ++k) {
        bool near = false;
        for (std::size_t d = 0; d <= CONTEXT && !near; ++d) {
            near = (k >= d && edits[k - d].op != ' ') ||
                   (k + d < edits.size() && edits[k + d].op != ' ');
        }
        if (!near) {
            ++skipped;
            continue;
        }
        if (skipped > 0) {
            out += "    ... " + std::to_string(skipped) + " equal lines\n";
            skipped = 0;
        }
        out += std::string("  ") + edits[k].op + " " + edits[k].text + "\n";
    }
    if (skipped > 0) {
        out += "    ... " + std::to_string(skipped) + " equal lines\n";
    }
    return out;
}

namespace {

struct checker {
    const test_case &tc;
    const scenario &sc;
    const std::string &out_dir;
    std::string *report;
    std::map<unsigned, image> images;
    std::vector<std::string> log;
    bool ok;

    void fail(const std::string &text)
    {
        *report += "FAIL " + text + "\n";
        ok = false;
    }
};

std::string file_text(const std::string &path)
{
    std::string text;
    read_text_file(path, &text);
    return text;
}

std::string rgb_text(rgb p)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "(%u,%u,%u)", p.r, p.g, p.b);
    return buf;
}

bool colour_holds(const check &c, rgb p)
{
    switch (c.colour) {
    case colour_test::white:
        return p.r == 255 && p.g == 255 && p.b == 255;
    case colour_test::black:
        return p.r == 0 && p.g == 0 && p.b == 0;
    case colour_test::lit:
        return p.r != 0 || p.g != 0 || p.b != 0;
    default:
        return p.r == c.r && p.g == c.g && p.b == c.b;
    }
}

const char *colour_name(const check &c)
{
    switch (c.colour) {
    case colour_test::white:
        return "white";
    case colour_test::black:
        return "black";
    case colour_test::lit:
        return "lit (not black)";
    default:
        return "the given colour";
    }
}

std::string shot_name(unsigned shot)
{
    if (shot == 0) {
        return FINAL_SHOT_FILE;
    }
    char name[32];
    std::snprintf(name, sizeof name, "screen-%04u.png", shot);
    return name;
}

const image *screen_for(checker *k, const check &c)
{
    auto found = k->images.find(c.shot);
    if (found != k->images.end()) {
        return &found->second;
    }
    image img{};
    std::string error;
    if (!read_png(k->out_dir + "/" + shot_name(c.shot), &img, &error)) {
        k->fail(c.where + ": no screenshot " + shot_name(c.shot) +
                (c.shot != 0 ? " (did the program print that many status lines?)" : "") + ": " +
                error);
        return nullptr;
    }
    return &k->images.emplace(c.shot, std::move(img)).first->second;
}

void check_pixels(checker *k, const check &c)
{
    const image *img = screen_for(k, c);
    if (img == nullptr) {
        return;
    }
    const std::string on = " on " + shot_name(c.shot);
    if (c.kind == check_kind::lit) {
        long long lit = 0;
        for (unsigned y = 0; y < img->height; ++y) {
            for (unsigned x = 0; x < img->width; ++x) {
                const rgb p = image_pixel(*img, x, y);
                lit += (p.r != 0 || p.g != 0 || p.b != 0) ? 1 : 0;
            }
        }
        if (lit != c.count) {
            k->fail(c.where + ": " + std::to_string(lit) + " lit pixels" + on + ", expected " +
                    std::to_string(c.count));
        }
        return;
    }
    if (c.x0 < 0 || c.y0 < 0 || static_cast<unsigned>(c.x1) >= img->width ||
        static_cast<unsigned>(c.y1) >= img->height) {
        k->fail(c.where + ": the area lies outside the " + std::to_string(img->width) + "x" +
                std::to_string(img->height) + " screen");
        return;
    }
    long long wrong = 0;
    std::string first;
    for (int y = c.y0; y <= c.y1; ++y) {
        for (int x = c.x0; x <= c.x1; ++x) {
            const rgb p = image_pixel(*img, static_cast<unsigned>(x), static_cast<unsigned>(y));
            if (!colour_holds(c, p)) {
                if (wrong++ == 0) {
                    // A std::string first: GCC 12 sees a false overlap in "(" + string.
                    first = std::string("(") + std::to_string(x) + "," + std::to_string(y) +
                            ") is " + rgb_text(p);
                }
            }
        }
    }
    if (wrong > 0) {
        k->fail(
            c.where + ": expected " + colour_name(c) + on + ", but pixel " + first +
            (c.kind == check_kind::rect ? " (" + std::to_string(wrong) + " pixels differ)" : ""));
    }
}

void check_log_order(checker *k)
{
    std::size_t next = 0;
    std::string last_match = "(start of the log)";
    for (const check &c : k->tc.checks) {
        if (c.kind != check_kind::log) {
            continue;
        }
        std::size_t i = next;
        while (i < k->log.size() && !glob_match(c.pattern, k->log[i])) {
            ++i;
        }
        if (i == k->log.size()) {
            std::string context;
            for (std::size_t j = next; j < k->log.size() && j < next + 6; ++j) {
                context.append("      ").append(k->log[j]).append("\n");
            }
            std::string message = c.where;
            message.append(": no event log line after ")
                .append(last_match)
                .append(" matches\n    ");
            message.append(c.pattern).append("\n    the lines that follow are:\n").append(context);
            k->fail(message);
            return;  // later patterns would only repeat the failure
        }
        last_match = "line " + std::to_string(i + 1) + " '" + k->log[i] + "'";
        next = i + 1;
    }
}

void check_log_lines(checker *k, const check &c)
{
    long long n = 0;
    std::string first;
    for (const std::string &line : k->log) {
        if (glob_match(c.pattern, line)) {
            if (n++ == 0) {
                first = line;
            }
        }
    }
    if (c.kind == check_kind::no_log && n > 0) {
        k->fail(c.where + ": the event log must not match '" + c.pattern + "' but has\n    " +
                first);
    } else if (c.kind == check_kind::log_count && n != c.count) {
        k->fail(c.where + ": " + std::to_string(n) + " event log lines match '" + c.pattern +
                "', expected " + std::to_string(c.count));
    }
}

// What reached each attribute, one entry per write() or stream flush.
std::vector<std::string> attribute_writes(const checker *k, const std::string &name)
{
    std::vector<std::string> writes;
    const std::string key = " sysfs write " + name + " ";
    for (const std::string &line : k->log) {
        const auto at = line.find(key);
        if (at == std::string::npos) {
            continue;
        }
        std::size_t pos = at + key.size();
        std::string text;
        if (unquote(line, &pos, &text)) {
            writes.push_back(text);
        }
    }
    return writes;
}

std::string quoted_list(const std::vector<std::string> &texts)
{
    if (texts.empty()) {
        return "nothing";
    }
    std::string out;
    for (const std::string &t : texts) {
        std::string q = "\"";
        for (const char ch : t) {
            q += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        }
        out += (out.empty() ? "" : ", ") + q + "\"";
    }
    return out;
}

void check_attr(checker *k, const check &c)
{
    const std::vector<std::string> got = attribute_writes(k, c.entry);
    if (got != c.texts) {
        k->fail(c.where + ": attribute of " + c.entry + " received " + quoted_list(got) +
                ", expected " + quoted_list(c.texts));
    }
}

void check_fb_bytes(checker *k, const check &c)
{
    const std::string dump = file_text(k->out_dir + "/" + FB_DUMP_FILE);
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        const unsigned long long at = c.offset + i;
        if (at >= dump.size()) {
            k->fail(c.where + ": offset " + std::to_string(at) + " is past the " +
                    std::to_string(dump.size()) + "-byte framebuffer dump");
            return;
        }
        const auto byte = static_cast<std::uint8_t>(dump[static_cast<std::size_t>(at)]);
        if (byte != c.bytes[i]) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "framebuffer byte %llu is %02X, expected %02X", at, byte,
                          c.bytes[i]);
            k->fail(c.where + ": " + buf);
            return;
        }
    }
}

// Checks every run must pass: the stand-in saw nothing it does not model,
// and the sysfs layout gained nothing (sysfs never creates files).
void check_always(checker *k)
{
    for (const std::string &line : k->log) {
        const auto space = line.find(' ');
        const std::string event = space == std::string::npos ? line : line.substr(space + 1);
        if (event.rfind("UNHANDLED ", 0) == 0 || event.rfind("ERROR ", 0) == 0) {
            k->fail("event log: " + line);
        }
    }
    const std::string root = k->out_dir + "/" + SYSFS_DIR;
    DIR *dir = opendir(root.c_str());
    if (dir == nullptr) {
        k->fail("the run's sysfs folder " + root + " is missing");
        return;
    }
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const auto entry = std::find_if(k->sc.sysfs.begin(), k->sc.sysfs.end(),
                                        [&name](const sysfs_entry &s) { return s.name == name; });
        if (entry == k->sc.sysfs.end()) {
            std::string message = "sysfs: ";
            message.append(name).append(" was created");
            k->fail(message);
            continue;
        }
        std::string inner_path = root;
        inner_path.append("/").append(name);
        DIR *inner = opendir(inner_path.c_str());
        while (inner != nullptr) {
            const dirent *f = readdir(inner);
            if (f == nullptr) {
                break;
            }
            const std::string file = f->d_name;
            if (file != "." && file != ".." &&
                (file != ATTRIBUTE_NAME || entry->attribute == attribute_kind::none)) {
                std::string what = "sysfs: " + name;
                what.append("/").append(file).append(" was created");
                k->fail(what);
            }
        }
        if (inner != nullptr) {
            closedir(inner);
        }
    }
    closedir(dir);
}

}  // namespace

bool check_case(const test_case &tc, const scenario &sc, const run_outcome &outcome,
                const std::string &out_dir, std::string *report)
{
    checker k{tc, sc, out_dir, report, {}, {}, true};
    k.log = split_lines(file_text(out_dir + "/" + EVENTS_FILE));

    if (outcome.status != tc.exit_status) {
        const char *meaning = exit_meaning(outcome.status);
        std::string got = std::to_string(outcome.status);
        if (outcome.signaled) {
            got += " (killed by signal " + std::to_string(outcome.status - 128) + ")";
        } else if (meaning != nullptr) {
            got += std::string(" (") + meaning + ")";
        }
        k.fail("exit status: expected " + std::to_string(tc.exit_status) + ", got " + got);
    }
    const std::string err = file_text(out_dir + "/" + STDERR_FILE);
    if (tc.has_stderr) {
        const bool same = tc.stderr_prefix_only
                              ? err.compare(0, tc.stderr_text.size(), tc.stderr_text) == 0
                              : err == tc.stderr_text;
        if (!same) {
            const std::string shown =
                tc.stderr_prefix_only
                    ? err.substr(0, std::min(err.size(), tc.stderr_text.size() + 200))
                    : err;
            k.fail(std::string("stderr ") +
                   (tc.stderr_prefix_only ? "does not begin as" : "differs from") +
                   " expected (- expected, + actual):\n" + line_diff(tc.stderr_text, shown));
        }
    }
    const std::string out = file_text(out_dir + "/" + STDOUT_FILE);
    if (out != (tc.has_stdout ? tc.stdout_text : std::string())) {
        k.fail("stdout differs (- expected, + actual):\n" +
               line_diff(tc.has_stdout ? tc.stdout_text : "", out));
    }
    check_log_order(&k);
    for (const check &c : tc.checks) {
        switch (c.kind) {
        case check_kind::pixel:
        case check_kind::rect:
        case check_kind::lit:
            check_pixels(&k, c);
            break;
        case check_kind::no_log:
        case check_kind::log_count:
            check_log_lines(&k, c);
            break;
        case check_kind::attr:
            check_attr(&k, c);
            break;
        case check_kind::fb_bytes:
            check_fb_bytes(&k, c);
            break;
        default:
            break;
        }
    }
    check_always(&k);
    return k.ok;
}

}  // namespace sim
