// The touch controller's script for the emulated board: a scenario of the
// stand-in board (sim/README.md, read by its own parser) turned into the
// answers an EEPROM on the emulated bus gives to successive reads. That
// EEPROM always answers with 43 bytes, so short reads and read errors
// cannot be played; the board's kernel and device tree, not the scenario,
// decide the sysfs listing and the start-up faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t REPORT_SIZE = 43;
constexpr std::size_t EEPROM_SIZE = 65536;
// Reports that fit before the EEPROM wraps, less room for the reads the
// program makes between the end of the script and being stopped.
constexpr std::size_t MAX_SCRIPT_ANSWERS = 1400;

using report_bytes = std::array<std::uint8_t, REPORT_SIZE>;

struct script_answer {
    report_bytes bytes;
    std::string origin;  // file:line of the scenario line
};

// The scenario's screen: the framebuffer the board must present.
struct script_screen {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bpp = 0;
    unsigned line_length = 0;
};

struct board_script {
    std::vector<script_answer> answers;  // repeats spelled out
    script_screen screen;
};

// Reads a scenario file (only its "[scenario]" section when it has one).
// On failure returns false; *error says file:line and why.
bool load_script(const std::string &path, board_script *out, std::string *error);

// The same for text in memory; origin names it and anchors includes.
bool parse_script(const std::string &text, const std::string &origin, board_script *out,
                  std::string *error);

// What a report means to a reader of the controller.
struct report_meaning {
    bool valid;    // the checksum holds
    bool touched;  // a finger is down
    int x;
    int y;
};
report_meaning read_report(const report_bytes &bytes);

// The whole EEPROM image: the script's answers back to back, then reports
// without a finger up to EEPROM_SIZE.
std::vector<std::uint8_t> build_image(const board_script &s);
