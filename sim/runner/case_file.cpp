// Case files: the preamble, the [scenario] section (read by the scenario
// parser) and the [expect] section, parsed into checks.
#include "case_check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

#include "sim_common.h"
#include "text_files.h"

namespace sim {

namespace {

// Removes spaces, tabs and carriage returns from both ends. A blank or empty string gives "", and
// "  a b\r" gives "a b".
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits on any whitespace by stream extraction, so a blank line gives an empty vector. Callers
// index word 0 and only pass lines that are non-blank after trimming.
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

// A decimal number, as written in a case: no leading zero (0143 is not
// octal 99 here, nor 143), no sign but a minus, nothing out of range.
bool to_number(const std::string &text, long long *value)
{
    // `digits` is where the digits start: 1 after a leading minus, else 0. This rejects "" and
    // "-", any non-digit such as '+', and a leading zero unless it is the only digit, so "0" and
    // "-0" pass but "007" fails.
    const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
    if (text.size() == digits ||
        text.find_first_not_of("0123456789", digits) != std::string::npos ||
        (text[digits] == '0' && text.size() > digits + 1)) {
        return false;
    }
    char *end = nullptr;
    // errno is cleared because strtoll only sets it on failure. An out-of-range value leaves
    // ERANGE and is refused.
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

// An offset: decimal, or hexadecimal after 0x.
bool to_offset(const std::string &text, long long *value)
{
    // Only a lowercase "0x" prefix selects hexadecimal, so "0X10" falls to to_number and fails. A
    // bare "0x" is refused, and "0x1F" gives 31.
    if (text.rfind("0x", 0) != 0) {
        return to_number(text, value);
    }
    if (text.size() == 2 ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 16);
    return *end == '\0' && errno == 0;
}

// A number that a screen position or a status line count can hold.
bool to_int(const std::string &text, long long low, int *value)
{
    // `low` is inclusive and INT_MAX is the upper limit. take_shot passes 1, so "@0" fails, while
    // parse_numbers passes INT_MIN, so negative coordinates are kept.
    long long v = 0;
    if (!to_number(text, &v) || v < low || v > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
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
    // Only the last word is looked at, and it is never empty because it came from stream
    // extraction. "@3" sets shot 3. With no "@" word, shot stays 0, the final screen.
    if (!words->empty() && words->back()[0] == '@') {
        int n = 0;
        if (!to_int(words->back().substr(1), 1, &n)) {
            return false;
        }
        *shot = static_cast<unsigned>(n);
        words->pop_back();
    }
    return true;
}

// Fills `out[0..count)` from `words[from..]`. It fails if a word is missing or is not an int, so
// `out` must hold `count` values.
bool parse_numbers(const std::vector<std::string> &words, std::size_t from, std::size_t count,
                   int *out)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (from + i >= words.size() || !to_int(words[from + i], INT_MIN, &out[i])) {
            return false;
        }
    }
    return true;
}

// One line of the [expect] section; blocks (stderr, stdout) are handled by
// the caller.
bool parse_expect_line(const std::string &line, const std::string &where, test_case *tc,
                       std::string *error)
{
    // `words[0]` exists because parse_case only passes non-blank trimmed lines.
    std::vector<std::string> words = words_of(line);
    const std::string key = words[0];
    // Value-initialised, so `shot` starts at 0 and unused fields are zero or empty.
    check c{};
    c.where = where;
    // Works because the trimmed line starts with the key. It returns the rest with inner spacing
    // kept, so "log  a  b" gives "a  b".
    const auto rest_after = [&line](const std::string &k) { return trim(line.substr(k.size())); };
    if (key == "pixel" || key == "rect" || key == "lit") {
        // The "@N" word is taken off before the word counts below are checked, so it never counts
        // as an argument.
        if (!take_shot(&words, &c.shot)) {
            *error = where + ": bad @N";
            return false;
        }
        int v[4] = {0, 0, 0, 0};
        if (key == "pixel" && words.size() == 4 && parse_numbers(words, 1, 2, v) &&
            parse_colour(words[3], &c)) {
            c.kind = check_kind::pixel;
            // A pixel is stored as a one-point rectangle.
            c.x0 = c.x1 = v[0];
            c.y0 = c.y1 = v[1];
        } else if (key == "rect" && words.size() == 6 && parse_numbers(words, 1, 4, v) &&
                   parse_colour(words[5], &c)) {
            c.kind = check_kind::rect;
            // Corners are normalised so x0<=x1 and y0<=y1: "rect 10 5 2 8" gives (2,5)-(10,8).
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
        // Needs a count plus at least one pattern word.
        if (words.size() < 3 || !to_number(words[1], &c.count)) {
            *error = where + ": log-count wants N PATTERN";
            return false;
        }
        // The rest after the key is trimmed, so it starts with the count word, and cutting that
        // word's length leaves the pattern. "log-count 2 a b" gives pattern "a b".
        c.pattern = trim(rest_after(key).substr(words[1].size()));
    } else if (key == "attr") {
        c.kind = check_kind::attr;
        if (words.size() < 3) {
            *error = where + ": attr wants NAME none or NAME \"text\"...";
            return false;
        }
        c.entry = words[1];
        const std::string rest = trim(rest_after(key).substr(words[1].size()));
        // "none" leaves `texts` empty. Otherwise each quoted text is read by unquote, which
        // advances `pos` past it.
        if (rest != "none") {
            std::size_t pos = 0;
            while (pos < rest.size()) {
                std::string text;
                if (!unquote(rest, &pos, &text)) {
                    *error = where + ": bad quoted text in attr";
                    return false;
                }
                c.texts.push_back(text);
                // Only spaces between quoted texts are skipped, so a tab there makes the next
                // unquote fail.
                while (pos < rest.size() && rest[pos] == ' ') {
                    ++pos;
                }
            }
        }
    } else if (key == "fb-bytes") {
        c.kind = check_kind::fb_bytes;
        long long offset = 0;
        // The offset must be non-negative and at least one byte must follow.
        if (words.size() < 3 || !to_offset(words[1], &offset) || offset < 0) {
            *error = where + ": fb-bytes wants OFFSET HEX...";
            return false;
        }
        c.offset = static_cast<unsigned long long>(offset);
        for (std::size_t i = 2; i < words.size(); ++i) {
            char *end = nullptr;
            // Each byte is a hex word; strtoul in base 16 also takes a "0x" prefix. "fb-bytes 0x10
            // ff 00" gives offset 16 and bytes ff, 00.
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
    // Checks keep their order in the case file.
    tc->checks.push_back(c);
    return true;
}

}  // namespace

// getline drops each '\n', so a trailing newline adds no empty last line, but a last line without
// one is still kept. Carriage returns stay in the lines.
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
    std::string why;
    if (!read_input_file(path, &text, &why)) {
        *error = path + ": cannot read: " + why;
        return false;
    }
    *out = test_case{};
    out->exit_status = -1;
    // The name is the file name without its folder and last extension: "cases/boot.case" gives
    // "boot". A name without a dot is kept whole, since rfind's npos makes substr take everything.
    const auto slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    out->name = file.substr(0, file.rfind('.'));
    const std::vector<std::string> lines = split_lines(text);
    std::string section;
    bool any_check = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trim(lines[i]);
        const std::string where = file + ":" + std::to_string(i + 1);
        // A header must be exactly "[scenario]" or "[expect]" after trimming.
        if (!line.empty() && line[0] == '[') {
            section = line;
            if (section != "[scenario]" && section != "[expect]") {
                *error = where;
                *error += ": unknown section " + section + " ([scenario] or [expect])";
                return false;
            }
            continue;
        }
        // The whole [scenario] section is skipped here, along with blank and '#' lines.
        if (line.empty() || line[0] == '#' || section == "[scenario]") {
            continue;
        }
        const std::vector<std::string> words = words_of(line);
        // In the preamble, a later "args" replaces an earlier one, and "close-fd" may repeat and
        // add duplicates. Arguments are split on whitespace, so none can hold a blank.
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
        // Body lines must start with '|' in column one of the untrimmed line. One space after it
        // is dropped and each line gets a "\n", so "| hi" gives "hi\n". The block ends at the
        // first other line, including an empty one. A repeated keyword replaces the earlier text.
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
        // "exit" does not set `any_check`; a status outside 0 to 255 is refused.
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
        // Any other keyword becomes one check, or an error naming its line.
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

// Collects the distinct non-zero shot numbers in ascending order, leaving out 0 (the final
// screen). Shots 3, 0, 1, 3 give {1, 3}.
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

}  // namespace sim
