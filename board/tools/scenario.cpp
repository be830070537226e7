#include "scenario.h"

#include <cmath>
#include <sstream>

namespace {

bool parse_int(const std::string &word, int *value)
{
    if (word.empty()) {
        return false;
    }
    std::size_t used = 0;
    long parsed = 0;
    try {
        parsed = std::stol(word, &used, 10);
    } catch (...) {
        return false;
    }
    if (used != word.size() || parsed < -100000 || parsed > 100000) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

bool raw_in_range(int v)
{
    return v >= 0 && v <= RAW_MAX;
}

// An optional trailing "*N" repeat count.
bool take_repeat(std::vector<std::string> *words, int *count)
{
    *count = 1;
    if (words->size() > 1 && words->back().size() > 1 && words->back()[0] == '*') {
        if (!parse_int(words->back().substr(1), count) || *count < 1) {
            return false;
        }
        words->pop_back();
    }
    return true;
}

bool parse_line(const std::vector<std::string> &line, scenario *out, std::string *why)
{
    std::vector<std::string> words = line;
    const std::string &verb = words[0];
    if (verb == "snapshot") {
        if (words.size() != 2) {
            *why = "snapshot takes one name";
            return false;
        }
        for (const snapshot_mark &m : out->snapshots) {
            if (m.name == words[1]) {
                *why = "snapshot name used twice";
                return false;
            }
        }
        out->snapshots.push_back({words[1], out->answers.size()});
        return true;
    }
    if (verb == "stroke") {
        int v[5];
        if (words.size() != 6) {
            *why = "stroke takes X0 Y0 X1 Y1 N";
            return false;
        }
        for (int i = 0; i < 5; ++i) {
            if (!parse_int(words[static_cast<std::size_t>(i) + 1], &v[i])) {
                *why = "not a number: " + words[static_cast<std::size_t>(i) + 1];
                return false;
            }
        }
        if (!raw_in_range(v[0]) || !raw_in_range(v[1]) || !raw_in_range(v[2]) ||
            !raw_in_range(v[3]) || v[4] < 2) {
            *why = "stroke needs raw positions 0 to 4095 and N of at least 2";
            return false;
        }
        // N answers evenly from the first point to the last, both included.
        const int n = v[4];
        for (int i = 0; i < n; ++i) {
            const double f = static_cast<double>(i) / static_cast<double>(n - 1);
            const auto x = static_cast<int>(std::lround(v[0] + (v[2] - v[0]) * f));
            const auto y = static_cast<int>(std::lround(v[1] + (v[3] - v[1]) * f));
            out->answers.push_back({answer_kind::touch, x, y});
        }
        return true;
    }
    int count = 1;
    if (!take_repeat(&words, &count)) {
        *why = "bad repeat count";
        return false;
    }
    answer a{answer_kind::lift, 0, 0};
    if (verb == "touch" || verb == "corrupt") {
        a.kind = verb == "touch" ? answer_kind::touch : answer_kind::corrupt;
        if (words.size() != 3 || !parse_int(words[1], &a.x) || !parse_int(words[2], &a.y) ||
            !raw_in_range(a.x) || !raw_in_range(a.y)) {
            *why = verb + " takes X Y, raw positions 0 to 4095, and an optional *N";
            return false;
        }
    } else if (verb == "lift" || verb == "lift-ff") {
        a.kind = verb == "lift" ? answer_kind::lift : answer_kind::lift_ff;
        if (words.size() != 1) {
            *why = verb + " takes only an optional *N";
            return false;
        }
    } else {
        *why = "unknown answer '" + verb + "'";
        return false;
    }
    out->answers.insert(out->answers.end(), static_cast<std::size_t>(count), a);
    return true;
}

}  // namespace

bool parse_scenario(std::istream &in, scenario *out, std::string *error)
{
    *out = scenario{};
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::size_t hash = text.find('#');
        if (hash != std::string::npos) {
            text.erase(hash);
        }
        std::istringstream words_in(text);
        std::vector<std::string> words;
        std::string word;
        while (words_in >> word) {
            words.push_back(word);
        }
        if (words.empty()) {
            continue;
        }
        std::string why;
        if (!parse_line(words, out, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (out->answers.size() > MAX_SCRIPT_ANSWERS) {
            *error = "line " + std::to_string(number) + ": more than " +
                     std::to_string(MAX_SCRIPT_ANSWERS) + " answers do not fit the EEPROM";
            return false;
        }
    }
    return true;
}

std::array<std::uint8_t, REPORT_SIZE> encode_answer(const answer &a, std::size_t index)
{
    std::array<std::uint8_t, REPORT_SIZE> r{};
    // Bytes 5 to 41 carry nothing the program reads; vary them anyway.
    for (std::size_t i = 5; i + 1 < REPORT_SIZE; ++i) {
        r[i] = static_cast<std::uint8_t>((index * 7 + i * 13) & 0xFFU);
    }
    const auto x = static_cast<unsigned>(a.x);
    const auto y = static_cast<unsigned>(a.y);
    switch (a.kind) {
    case answer_kind::touch:
    case answer_kind::corrupt:
        r[0] = 0x5A;
        r[1] = static_cast<std::uint8_t>(((x >> 4U) & 0xF0U) | ((y >> 8U) & 0x0FU));
        r[2] = static_cast<std::uint8_t>(x & 0xFFU);
        r[3] = static_cast<std::uint8_t>(y & 0xFFU);
        r[4] = 0x01;
        break;
    case answer_kind::lift:
        r[0] = 0x00;
        r[1] = static_cast<std::uint8_t>(index & 0xFFU);
        break;
    case answer_kind::lift_ff:
        r[0] = 0x5A;
        r[1] = r[2] = r[3] = r[4] = 0xFF;
        break;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < REPORT_SIZE; ++i) {
        sum += r[i];
    }
    r[REPORT_SIZE - 1] = static_cast<std::uint8_t>(0U - sum);
    if (a.kind == answer_kind::corrupt) {
        r[REPORT_SIZE - 1] = static_cast<std::uint8_t>(r[REPORT_SIZE - 1] + 1U);
    }
    return r;
}

bool build_image(const scenario &s, std::vector<std::uint8_t> *image, std::string *error)
{
    if (s.answers.size() > MAX_SCRIPT_ANSWERS) {
        *error = "the script does not fit the EEPROM";
        return false;
    }
    image->assign(EEPROM_SIZE, 0);
    const std::size_t slots = EEPROM_SIZE / REPORT_SIZE;
    for (std::size_t i = 0; i < slots; ++i) {
        const answer a = i < s.answers.size() ? s.answers[i] : answer{answer_kind::lift, 0, 0};
        const auto bytes = encode_answer(a, i);
        for (std::size_t b = 0; b < REPORT_SIZE; ++b) {
            (*image)[i * REPORT_SIZE + b] = bytes[b];
        }
    }
    return true;
}
