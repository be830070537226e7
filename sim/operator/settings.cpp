/*
 * Turns profile text files and KEY=VALUE words into setting records that carry their origin, and
 * checks one setting's value as a bounded number, a bounded whole number or a yes/no flag. Every
 * value error names the setting's origin and what was wanted. load_profile_settings appends the
 * file's settings before the words, so a caller that applies them in order lets a word override
 * the same key from the file.
 */
#include "settings.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <sys/stat.h>

#include "scenario.h"
#include "text_files.h"

namespace sim {

namespace {

// Example message: "panel.txt:3: noise wants a number from 0 to 1000, not 'x'".
bool bad_value(const setting &s, const std::string &wanted, std::string *error)
{
    *error = s.where + ": " + s.key + " wants " + wanted + ", not '" + s.value + "'";
    return false;
}

// How messages name a profile file: by its own name, or, reached through a
// symbolic link (as the demo reaches the panel it is given), by the whole
// path of the file it leads to, the one whoever wrote it edits.
std::string profile_name(const std::string &path)
{
    // lstat examines the path itself, so only a symbolic link that realpath resolves gives the
    // full target path; anything else gives the last path component.
    struct stat st {};
    char real[PATH_MAX];
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        realpath(path.c_str(), real) != nullptr) {
        return real;
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool parse_settings_text(const std::string &text, const std::string &origin,
                         std::vector<setting> *out, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Every line is counted, blank and comment lines included, so the origin names the file's own
    // line. A '#' anywhere cuts the rest of the line, so a value cannot contain one.
    while (std::getline(in, line)) {
        ++number;
        const auto hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::string key, value, extra;
        if (!(words >> key)) {
            continue;
        }
        const std::string where = origin + ":" + std::to_string(number);
        // A line must hold exactly two words once its comment is removed.
        if (!(words >> value) || (words >> extra)) {
            *error = where + ": expected 'KEY VALUE'";
            return false;
        }
        out->push_back(setting{key, value, where});
    }
    return true;
}

bool parse_setting_words(const std::vector<std::string> &words, const std::string &where,
                         std::vector<setting> *out, std::string *error)
{
    for (const std::string &w : words) {
        const auto eq = w.find('=');
        // Rejects a word with no '=', an empty key or an empty value. The split is at the first
        // '=', so "a=b=c" gives key "a" and value "b=c".
        if (eq == std::string::npos || eq == 0 || eq + 1 == w.size()) {
            *error = where;
            *error += ": expected KEY=VALUE, not '" + w + "'";
            return false;
        }
        out->push_back(setting{w.substr(0, eq), w.substr(eq + 1), where});
    }
    return true;
}

bool setting_number(const setting &s, double min, double max, double *out, std::string *error)
{
    // errno is cleared so that only this call's overflow counts. The end check rejects trailing
    // text, and isfinite rejects values such as "inf" and "nan".
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(s.value.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) {
        std::ostringstream range;
        range << "a number from " << min << " to " << max;
        return bad_value(s, range.str(), error);
    }
    *out = v;
    return true;
}

bool setting_integer(const setting &s, long min, long max, long *out, std::string *error)
{
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(s.value.c_str(), &end, 10);
    // strtol on an empty string leaves end on the terminator, so the empty check is what rejects
    // it.
    if (errno != 0 || *end != '\0' || s.value.empty() || v < min || v > max) {
        return bad_value(
            s, "a whole number from " + std::to_string(min) + " to " + std::to_string(max), error);
    }
    *out = v;
    return true;
}

bool setting_flag(const setting &s, bool *out, std::string *error)
{
    // Only these exact, case-sensitive spellings are accepted.
    if (s.value == "yes" || s.value == "1" || s.value == "true") {
        *out = true;
        return true;
    }
    if (s.value == "no" || s.value == "0" || s.value == "false") {
        *out = false;
        return true;
    }
    return bad_value(s, "yes or no", error);
}

bool load_profile_settings(const std::string &path, const std::vector<std::string> &words,
                           const std::string &where, std::vector<setting> *out, std::string *error)
{
    // An empty path means there is no file, and the settings come from the words alone.
    if (!path.empty()) {
        std::string text;
        std::string why;
        if (!read_input_file(path, &text, &why)) {
            *error = where + ": cannot read '" + path + "': " + why;
            return false;
        }
        if (!parse_settings_text(text, profile_name(path), out, error)) {
            return false;
        }
    }
    return parse_setting_words(words, where, out, error);
}

}  // namespace sim
