// Plain-text profiles of the simulated operator and panel: one "KEY VALUE"
// per line, '#' starts a comment; scenario lines add "KEY=VALUE" words on
// top of a profile file.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct setting {
    std::string key;
    std::string value;
    std::string where;  // file:line or the scenario line, for messages
};

// Appends the settings of a profile text; `origin` names it in messages.
bool parse_settings_text(const std::string &text, const std::string &origin,
                         std::vector<setting> *out, std::string *error);

// Appends "KEY=VALUE" words.
bool parse_setting_words(const std::vector<std::string> &words, const std::string &where,
                         std::vector<setting> *out, std::string *error);

// The value as a number within [min, max], an integer within [min, max],
// or a yes/no flag; false with a message naming the setting otherwise.
bool setting_number(const setting &s, double min, double max, double *out, std::string *error);
bool setting_integer(const setting &s, long min, long max, long *out, std::string *error);
bool setting_flag(const setting &s, bool *out, std::string *error);

// A profile as the scenario names it: a file (read here; empty for the
// built-in values) and settings on top.
bool load_profile_settings(const std::string &path, const std::vector<std::string> &words,
                           const std::string &where, std::vector<setting> *out, std::string *error);

}  // namespace sim
