// Checks a finished run against its case: exit status, transcript, event
// log, screenshots, attribute writes and the final framebuffer memory.
#include "case_check.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include "run_folder.h"
#include "screen.h"
#include "sim_common.h"
#include "text_files.h"

namespace sim {

// '*' matches any run of characters, '?' any one, and anything else itself. On a mismatch after a
// star, the star takes one more character and matching resumes: "a*c" against "abbc" retries at
// the first b, then the second b, then matches at the c. Trailing stars match nothing, so "ab*"
// matches "ab"; an empty pattern matches only empty text.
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
    // A full table would need n*m counters; past 25,000,000 (for example 5,000 lines against
    // 5,000) only the first differing line is shown, numbered from 1, with "(end)" for a text that
    // ran out.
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
    // lcs[i][j] is the longest common subsequence of a[i..] and b[j..]. It is filled from the end
    // backwards, so the extra last row and column stay zero.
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
    // A line is shown when any edit within two places before or after it is a change. Other runs
    // of equal lines collapse into one "... N equal lines" count.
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

// The state each check shares. images caches decoded screenshots by shot number, 0 for the final
// screen. log holds the event lines. report gathers every failure, and ok turns false at the first
// one and stays false.
struct checker {
    const test_case &tc;
    const scenario &sc;
    int out_fd;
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

// A file of the run, read back as the program left it; one that is there
// but is no regular file (or too large) fails the case.
std::string file_text(checker *k, const std::string &name)
{
    std::string text;
    std::string why;
    // A missing file gives empty text without failing; only a file that is there but cannot be
    // read fails the case.
    if (run_entry_exists(k->out_fd, name) &&
        !read_run_file(k->out_fd, name, MAX_RUN_FILE_BYTES, &text, &why)) {
        k->fail(name + ": " + why);
    }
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
        // "lit" means any channel is non-zero; the default case compares the check's exact r, g
        // and b.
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
    // Shot 0 means the final screen; any other number n names "screen-NNNN.png", so 7 gives
    // "screen-0007.png".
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
    // A failed read is not cached, so each later check on the same missing shot fails again with
    // its own location.
    if (!read_run_png(k->out_fd, shot_name(c.shot), &img, &error)) {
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
    // A lit check counts non-black pixels over the whole screen and needs the exact count.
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
    // The area runs inclusive from (x0,y0) to (x1,y1) and must fit the screen before any pixel is
    // read.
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
                // Only the first wrong pixel is described. A rect check also reports how many
                // differ; a single-pixel check does not.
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

// Log patterns must match in the order the case lists them, each at a line after the previous
// match, so two patterns that only fit the same one line fail on the second. A failure shows up to
// six lines after the last match.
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
    // no_log fails on any match; log_count needs exactly c.count matching lines. The first
    // matching line is quoted.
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
    // The spaces around the name keep one attribute's key from matching another name that contains
    // it. The quoted text after the key is one write; lines whose quoting cannot be read are
    // skipped.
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
            // Newlines are shown as \n so that each write stays on one report line; other
            // characters, quotes included, appear as they are.
            q += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        }
        out += (out.empty() ? "" : ", ") + q + "\"";
    }
    return out;
}

void check_attr(checker *k, const check &c)
{
    const std::vector<std::string> got = attribute_writes(k, c.entry);
    // The whole sequence is compared, so the number, order and text of the writes all matter.
    if (got != c.texts) {
        k->fail(c.where + ": attribute of " + c.entry + " received " + quoted_list(got) +
                ", expected " + quoted_list(c.texts));
    }
}

void check_fb_bytes(checker *k, const check &c)
{
    // A missing dump reads as empty, so any offset then fails as past a 0-byte dump. Checking
    // stops at the first byte out of range or wrong.
    const std::string dump = file_text(k, FB_DUMP_FILE);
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
        // The timestamp is cut off first, so only the event itself must start with "UNHANDLED " or
        // "ERROR ".
        if (event.rfind("UNHANDLED ", 0) == 0 || event.rfind("ERROR ", 0) == 0) {
            k->fail("event log: " + line);
        }
    }
    const std::string root = k->out_dir + "/" + SYSFS_DIR;
    std::string why;
    const int root_fd = open_run_subfolder(k->out_fd, SYSFS_DIR, &why);
    DIR *dir = root_fd >= 0 ? fdopendir(root_fd) : nullptr;
    if (dir == nullptr) {
        k->fail("the run's sysfs folder " + root + " is missing: " + why);
        if (root_fd >= 0) {
            close(root_fd);
        }
        return;
    }
    // Every entry in the sysfs folder must be one the scenario declares. Inside it, only the
    // attribute file may exist, and only when the entry declares an attribute.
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
        const int inner_fd = open_run_subfolder(root_fd, name, &why);
        DIR *inner = inner_fd >= 0 ? fdopendir(inner_fd) : nullptr;
        if (inner == nullptr && inner_fd >= 0) {
            close(inner_fd);
        }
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

bool check_case(const test_case &tc, const scenario &sc, const run_outcome &outcome, int out_fd,
                const std::string &out_dir, std::string *report)
{
    // The checker starts passing. The event log is read before the other checks because log,
    // attribute and order checks all read k.log; a missing log gives an empty one.
    checker k{tc, sc, out_fd, out_dir, report, {}, {}, true};
    k.log = split_lines(file_text(&k, EVENTS_FILE));

    if (outcome.status != tc.exit_status) {
        const char *meaning = exit_meaning(outcome.status);
        std::string got = std::to_string(outcome.status);
        if (outcome.signaled) {
            // For a signal death, status holds 128 plus the signal, so 137 reads as signal 9.
            got += " (killed by signal " + std::to_string(outcome.status - 128) + ")";
        } else if (meaning != nullptr) {
            got += std::string(" (") + meaning + ")";
        }
        k.fail("exit status: expected " + std::to_string(tc.exit_status) + ", got " + got);
    }
    const std::string err = file_text(&k, STDERR_FILE);
    if (tc.has_stderr) {
        // In prefix mode stderr need only begin with the expected text. The diff then shows at
        // most 200 characters past that length, so long output stays readable.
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
    const std::string out = file_text(&k, STDOUT_FILE);
    // With no expected stdout the program must print nothing.
    if (out != (tc.has_stdout ? tc.stdout_text : std::string())) {
        k.fail("stdout differs (- expected, + actual):\n" +
               line_diff(tc.has_stdout ? tc.stdout_text : "", out));
    }
    // Ordered log checks run once, before the loop. The loop's default case passes over them and
    // any other kind handled elsewhere.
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
    // These checks run for every case, whatever the case lists.
    check_always(&k);
    // True only when no check recorded a failure.
    return k.ok;
}

}  // namespace sim
