// The touch controller's script: the answers it gives to successive reads,
// and the EEPROM image that makes the emulated bus give them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

constexpr std::size_t REPORT_SIZE = 43;
constexpr std::size_t EEPROM_SIZE = 65536;
// Reports that fit before the EEPROM wraps, less room for the reads the
// program makes between the end of the script and being stopped.
constexpr std::size_t MAX_SCRIPT_ANSWERS = 1400;
constexpr int RAW_MAX = 4095;

enum class answer_kind {
    touch,    // a finger at (x, y)
    lift,     // no finger: byte 0 is not the finger mark
    lift_ff,  // no finger: finger mark, but bytes 1 to 4 all 0xFF
    corrupt,  // a touch at (x, y) with a wrong checksum: the read is invalid
};

struct answer {
    answer_kind kind;
    int x;
    int y;
};

// "snapshot NAME": the screen is captured while the program reads the
// answers that follow the mark.
struct snapshot_mark {
    std::string name;
    std::size_t at;  // index of the first answer after the mark
};

struct scenario {
    std::vector<answer> answers;
    std::vector<snapshot_mark> snapshots;
};

// Parses the script format (see board/README.md). On failure returns false
// and names the line in *error.
bool parse_scenario(std::istream &in, scenario *out, std::string *error);

// The 43 bytes the controller sends for one answer. index varies the bytes
// the program does not interpret.
std::array<std::uint8_t, REPORT_SIZE> encode_answer(const answer &a, std::size_t index);

// The whole EEPROM image: the script's answers back to back, then answers
// without a finger up to EEPROM_SIZE.
bool build_image(const scenario &s, std::vector<std::uint8_t> *image, std::string *error);
