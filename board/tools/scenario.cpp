/*
 * Turns a touch script into a board_script and lays it out as an EEPROM image. A board_script is
 * the list of 43-byte controller reports, each tagged with the "file:line" it came from, plus any
 * screen geometry. parse_script clears the output and passes the text to parse_text. parse_text
 * keeps only a [scenario] section when there is one, strips # comments and hands each line to
 * parse_screen, parse_include or parse_answer. parse_include reads another file and feeds it back
 * through parse_text. One parse_state runs through all of them and carries the output, the error
 * slot, the last touched position and the include depth. Reports are packed by positioned and
 * sealed so their bytes sum to zero modulo 256, and read_report undoes that packing. The first
 * failure writes "name:line: reason" to *error and stops the parse.
 */
#include "scenario.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Byte 0 of a report that claims a finger. read_report decodes a position only when byte 0 has
// this value, so any other first byte reads as no finger.
constexpr std::uint8_t FINGER_MARK = 0x5A;
// parse_include refuses to go deeper than this. A file that includes itself therefore fails with
// an error instead of recursing without end.
constexpr int MAX_INCLUDE_DEPTH = 8;

// Shared by every nested include. last_x and last_y start at (0,0) and follow each touch and the
// end of each stroke. A bad-checksum line without a position reuses them.
struct parse_state {
    board_script *out;
    std::string *error;
    int last_x = 0;
    int last_y = 0;
    int depth = 0;
};

// Lets callers fail with a single "return fail(...)". The message starts with "name:line:", and
// the tests match on that prefix.
bool fail(parse_state *st, const std::string &where, const std::string &why)
{
    *st->error = where + ": " + why;
    return false;
}

// Accepts only plain decimal digits, with no sign or spaces. The 12-digit cap keeps v below 10^12,
// so v * 10 cannot overflow long long. An empty word, a value above max (for example "4096" with
// max 4095) or any other failure leaves *value untouched.
bool parse_number(const std::string &word, long long max, long long *value)
{
    if (word.empty() || word.size() > 12) {
        return false;
    }
    long long v = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v > max) {
        return false;
    }
    *value = v;
    return true;
}

// Coordinates are 0 to 4095, the 12 bits that positioned packs for each axis.
bool parse_coordinate(const std::string &word, int *value)
{
    long long v = 0;
    if (!parse_number(word, RAW_MAX, &v)) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Splits at the first 'x', so "640x400" gives 640 and 400. Both sides must be between 1 and
// 100000. "640", "x400" and "0x400" all fail, the last because its width is 0.
bool parse_size(const std::string &word, unsigned *w, unsigned *h)
{
    const std::size_t x = word.find('x');
    long long a = 0, b = 0;
    if (x == std::string::npos || !parse_number(word.substr(0, x), 100000, &a) ||
        !parse_number(word.substr(x + 1), 100000, &b) || a == 0 || b == 0) {
        return false;
    }
    *w = static_cast<unsigned>(a);
    *h = static_cast<unsigned>(b);
    return true;
}

// Makes all 43 bytes sum to 0 modulo 256. For example, if the first 42 bytes sum to 0x15A, then 0U
// - sum truncates to 0xA6, and 0x15A + 0xA6 = 0x200, whose low byte is 0.
void seal(report_bytes *r)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < REPORT_SIZE; ++i) {
        sum += (*r)[i];
    }
    (*r)[REPORT_SIZE - 1] = static_cast<std::uint8_t>(0U - sum);
}

// Packs two 12-bit values. The high nibble of byte 1 holds bits 8-11 of x and its low nibble holds
// bits 8-11 of y. Bytes 2 and 3 hold the low bytes of x and y. Byte 4 stays zero. For example,
// (2578, 1332) = (0xA12, 0x534) gives bytes A5 12 34.
report_bytes positioned(std::uint8_t mark, int x, int y)
{
    report_bytes r{};
    const auto ux = static_cast<unsigned>(x);
    const auto uy = static_cast<unsigned>(y);
    r[0] = mark;
    r[1] = static_cast<std::uint8_t>(((ux >> 4U) & 0xF0U) | ((uy >> 8U) & 0x0FU));
    r[2] = static_cast<std::uint8_t>(ux & 0xFFU);
    r[3] = static_cast<std::uint8_t>(uy & 0xFFU);
    // Bytes 5 to 41 carry nothing a reader may use.
    for (std::size_t i = 5; i + 1 < REPORT_SIZE; ++i) {
        // The filler depends only on the position, so equal touches always encode to equal bytes.
        // seal must run after the filler because the checksum covers it.
        r[i] = static_cast<std::uint8_t>(i * 11U);
    }
    seal(&r);
    return r;
}

void add(parse_state *st, const std::string &where, const report_bytes &r, long long repeat)
{
    // Stops once one answer beyond MAX_SCRIPT_ANSWERS has been stored, so "x1000000" never builds
    // a million copies. The extra answer lets parse_text see that the size went over the limit and
    // report the EEPROM error. For example, "touch 1 1 x1401" stores 1401 answers and is rejected.
    for (long long i = 0; i < repeat && st->out->answers.size() <= MAX_SCRIPT_ANSWERS; ++i) {
        st->out->answers.push_back({r, where});
    }
}

// Only bpp and line_length are stored apart from the size. virtual changes only the line_length
// that is worked out here. xoffset, yoffset, smem_len and fill are accepted and ignored, though
// they still need an '='.
bool parse_screen(parse_state *st, const std::string &where, const std::vector<std::string> &w)
{
    script_screen s;
    if (w.size() < 2 || !parse_size(w[1], &s.width, &s.height)) {
        return fail(st, where, "screen wants WIDTHxHEIGHT");
    }
    s.given = true;
    unsigned virtual_width = s.width;
    unsigned virtual_height = s.height;
    bool explicit_line = false;
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::size_t eq = w[i].find('=');
        const std::string key = w[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        long long v = 0;
        // A bare key with no '=' is rejected, even when the key is known.
        bool ok = eq != std::string::npos;
        if (key == "bpp" || key == "line_length") {
            ok = ok && parse_number(value, 1000000, &v);
            if (key == "bpp") {
                s.bpp = static_cast<unsigned>(v);
            } else {
                s.line_length = static_cast<unsigned>(v);
                explicit_line = true;
            }
        } else if (key == "virtual") {
            ok = ok && parse_size(value, &virtual_width, &virtual_height);
        } else if (key != "xoffset" && key != "yoffset" && key != "smem_len" && key != "fill") {
            ok = false;
        }
        if (!ok) {
            return fail(st, where, "bad screen setting '" + w[i] + "'");
        }
    }
    // An explicit line_length wins wherever it appears on the line. Otherwise the value is virtual
    // width times whole bytes per pixel, for example 640 * (24 / 8) = 1920.
    if (!explicit_line) {
        s.line_length = virtual_width * (s.bpp / 8);
    }
    // The screen is replaced only when the whole line parses, so a later screen line overrides an
    // earlier one.
    st->out->screen = s;
    return true;
}

bool parse_text(parse_state *st, const std::string &text, const std::string &origin,
                int first_line);

bool parse_include(parse_state *st, const std::string &where, const std::string &origin,
                   const std::vector<std::string> &w)
{
    // The word count check guarantees that w[1] is a non-empty word, so reading path[0] below is
    // in range.
    if (w.size() != 2) {
        return fail(st, where, "include wants one path");
    }
    if (st->depth >= MAX_INCLUDE_DEPTH) {
        return fail(st, where, "includes nested too deeply");
    }
    std::string path = w[1];
    const std::size_t slash = origin.rfind('/');
    // A relative path is taken from the including file's directory. Absolute paths, and paths from
    // an origin with no directory, are used as given.
    if (path[0] != '/' && slash != std::string::npos) {
        path = origin.substr(0, slash + 1) + path;
    }
    std::ifstream in(path);
    if (!in) {
        return fail(st, where, "cannot read '" + path + "': " + std::strerror(errno));
    }
    std::ostringstream all;
    all << in.rdbuf();
    ++st->depth;
    // The included file counts its own lines from 1 and names itself in its messages. The depth is
    // restored on both success and failure.
    const bool ok = parse_text(st, all.str(), path, 0);
    --st->depth;
    return ok;
}

bool parse_answer(parse_state *st, const std::string &where, std::vector<std::string> w)
{
    const std::string keyword = w[0];
    // stroke returns before the xN handling below, so a stroke cannot be repeated.
    if (keyword == "stroke") {
        int c[4] = {0, 0, 0, 0};
        long long steps = 0;
        if (w.size() != 6 || !parse_coordinate(w[1], &c[0]) || !parse_coordinate(w[2], &c[1]) ||
            !parse_coordinate(w[3], &c[2]) || !parse_coordinate(w[4], &c[3]) ||
            !parse_number(w[5], 100000, &steps) || steps < 1) {
            return fail(st, where, "stroke wants X0 Y0 X1 Y1 STEPS (STEPS >= 1)");
        }
        // STEPS + 1 touches, both ends included.
        for (long long i = 0; i <= steps; ++i) {
            const auto x = static_cast<int>(c[0] + (i * (c[2] - c[0])) / steps);
            const auto y = static_cast<int>(c[1] + (i * (c[3] - c[1])) / steps);
            add(st, where, finger_report(x, y), 1);
        }
        st->last_x = c[2];
        st->last_y = c[3];
        return true;
    }
    long long repeat = 1;
    // A trailing word starting with 'x' and at least two characters long is a repeat count. It is
    // removed before the position is read, so "touch 1 2 x3" parses as a positioned line. "x0" is
    // rejected.
    if (w.size() > 1 && w.back().size() > 1 && w.back()[0] == 'x') {
        if (!parse_number(w.back().substr(1), 1000000, &repeat) || repeat < 1) {
            return fail(st, where, "bad repeat count '" + w.back() + "'");
        }
        w.pop_back();
    }
    // x and y start at the last position, so a bare bad-checksum damages the last touch. A failed
    // parse can still overwrite x, but only on lines that are rejected anyway.
    int x = st->last_x, y = st->last_y;
    const bool positioned_line =
        w.size() == 3 && parse_coordinate(w[1], &x) && parse_coordinate(w[2], &y);
    if (keyword == "touch") {
        if (!positioned_line) {
            return fail(st, where, "touch wants X Y [xN] with X and Y from 0 to 4095");
        }
        add(st, where, finger_report(x, y), repeat);
        st->last_x = x;
        st->last_y = y;
    } else if (keyword == "lift") {
        if (w.size() == 1) {
            add(st, where, report_bytes{}, repeat);
        } else if (positioned_line) {
            add(st, where, positioned(0x00, x, y), repeat);
        } else {
            return fail(st, where, "lift wants [X Y] [xN]");
        }
    } else if (keyword == "nofinger-ff") {
        if (w.size() != 1) {
            return fail(st, where, "nofinger-ff takes only [xN]");
        }
        report_bytes r{};
        r[0] = FINGER_MARK;
        r[1] = r[2] = r[3] = r[4] = 0xFF;
        seal(&r);
        add(st, where, r, repeat);
    } else if (keyword == "bad-checksum") {
        if (w.size() != 1 && !positioned_line) {
            return fail(st, where, "bad-checksum wants [X Y] [xN]");
        }
        report_bytes r = finger_report(x, y);
        r[REPORT_SIZE - 1] = static_cast<std::uint8_t>(r[REPORT_SIZE - 1] + 1U);
        add(st, where, r, repeat);
    } else if (keyword == "report" || keyword == "raw") {
        report_bytes r{};
        const std::size_t count = w.size() - 1;
        const std::size_t wanted = keyword == "raw" ? REPORT_SIZE : REPORT_SIZE - 1;
        if (keyword == "raw" ? count != wanted : count > wanted) {
            return fail(st, where,
                        keyword == "raw"
                            ? "raw must give all 43 bytes: the emulated bus always answers 43"
                            : "report takes at most 42 bytes; the checksum is added");
        }
        for (std::size_t i = 0; i < count; ++i) {
            char *end = nullptr;
            const unsigned long v = std::strtoul(w[i + 1].c_str(), &end, 16);
            // Rejects an empty word, trailing characters that are not hex, and values above 0xFF.
            if (w[i + 1].empty() || *end != '\0' || v > 0xFF) {
                return fail(st, where, "not a hex byte: " + w[i + 1]);
            }
            r[i] = static_cast<std::uint8_t>(v);
        }
        if (keyword == "report") {
            seal(&r);
        }
        add(st, where, r, repeat);
    } else if (keyword == "short" || keyword == "error") {
        return fail(st, where,
                    "'" + keyword +
                        "' cannot be played on the board: its bus always answers 43 bytes");
    } else {
        return fail(st, where, "unknown line '" + keyword + "'");
    }
    return true;
}

bool parse_text(parse_state *st, const std::string &text, const std::string &origin, int first_line)
{
    // A case file contributes only its [scenario] section.
    std::string body = text;
    int number = first_line;
    // Only the first "[scenario]" is considered, and it counts only at the start of a line.
    // Anywhere else the whole text is the script.
    const std::size_t section = text.find("[scenario]");
    if (section != std::string::npos && (section == 0 || text[section - 1] == '\n')) {
        const std::size_t start = text.find('\n', section);
        for (std::size_t i = 0; i < section; ++i) {
            number += text[i] == '\n' ? 1 : 0;
        }
        ++number;
        body = start == std::string::npos ? "" : text.substr(start + 1);
        const std::size_t next = body.find("\n[");
        if (next != std::string::npos) {
            // The section ends at the next line starting with '['. The newline before it is kept
            // so the last body line is still read.
            body.erase(next + 1);
        }
    }
    const std::size_t slash = origin.rfind('/');
    // Messages name only the file, not its directory, so "dir/t.scn" reports as "t.scn:2:".
    const std::string name = slash == std::string::npos ? origin : origin.substr(slash + 1);
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        ++number;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words_in(line);
        std::vector<std::string> w;
        std::string word;
        while (words_in >> word) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        const std::string where = name + ":" + std::to_string(number);
        bool ok = true;
        if (w[0] == "screen") {
            ok = parse_screen(st, where, w);
        } else if (w[0] == "sysfs" || w[0] == "limit") {
            ok = true;  // the board's own kernel lists its devices and keeps no virtual time
        } else if (w[0] == "fault" || w[0] == "sysfs-unreadable") {
            ok = fail(st, where,
                      "'" + w[0] +
                          "' cannot be played on the board: its device tree makes its faults");
        } else if (w[0] == "include") {
            ok = parse_include(st, where, origin, w);
        } else {
            ok = parse_answer(st, where, w);
        }
        if (!ok) {
            return false;
        }
        // Checked after every line, so answers from included files count toward the limit too.
        if (st->out->answers.size() > MAX_SCRIPT_ANSWERS) {
            return fail(st, where,
                        "more than " + std::to_string(MAX_SCRIPT_ANSWERS) +
                            " answers do not fit the board's EEPROM");
        }
    }
    return true;
}

}  // namespace

// Resets *out so a failed or repeated parse keeps nothing from an earlier script.
bool parse_script(const std::string &text, const std::string &origin, board_script *out,
                  std::string *error)
{
    *out = board_script{};
    parse_state st{out, error};
    return parse_text(&st, text, origin, 0);
}

bool load_script(const std::string &path, board_script *out, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    // The path becomes the origin, so includes are resolved beside this file.
    return parse_script(all.str(), path, out, error);
}

report_meaning read_report(const report_bytes &bytes)
{
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    report_meaning m{(sum & 0xFFU) == 0, false, 0, 0};
    // Four bytes ANDed together equal 0xFF only when every one of them is 0xFF. So "report 5A FF
    // FF FF FE" still reads as a touch at (4095,4095).
    if (!m.valid || bytes[0] != FINGER_MARK ||
        (bytes[1] & bytes[2] & bytes[3] & bytes[4]) == 0xFF) {
        return m;
    }
    m.touched = true;
    // This reverses the packing in positioned. For byte 1 = 0xA5, (0xA5 << 4) & 0xF00 = 0xA00, and
    // adding byte 2 (0x12) gives x = 0xA12.
    m.x = static_cast<int>(((unsigned{bytes[1]} << 4U) & 0xF00U) | bytes[2]);
    m.y = static_cast<int>(((unsigned{bytes[1]} << 8U) & 0xF00U) | bytes[3]);
    return m;
}

report_bytes finger_report(int x, int y)
{
    return positioned(FINGER_MARK, x, y);
}

std::vector<std::uint8_t> build_image(const board_script &s)
{
    std::vector<std::uint8_t> image(EEPROM_SIZE, 0);  // all-zero reports: no finger
    // Only whole reports are copied. 65536 / 43 leaves room for 1524 reports (65532 bytes), and
    // the last 4 bytes stay zero. Each zero report after the script reads as a valid no-finger
    // answer.
    for (std::size_t i = 0; i < s.answers.size() && (i + 1) * REPORT_SIZE <= EEPROM_SIZE; ++i) {
        std::copy(s.answers[i].bytes.begin(), s.answers[i].bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(i * REPORT_SIZE));
    }
    return image;
}
