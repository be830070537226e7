// Link to the touch controller: slave 0x26 on I2C bus 1, read through i2c-dev.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *TOUCH_DEVICE = "/dev/i2c-1";
constexpr unsigned TOUCH_SLAVE_ADDRESS = 0x26;
constexpr std::size_t TOUCH_REPORT_SIZE = 43;
constexpr std::uint8_t TOUCH_FINGER_MARK = 0x5A;

struct touch_link {
    int fd;
};

// One decoded controller report. raw_x and raw_y are only written by a
// report with a finger down, so they keep the last touched position.
struct touch_report {
    int touched;
    std::int32_t raw_x;
    std::int32_t raw_y;
};

// Opens the bus and selects the controller. On failure prints one
// diagnostic line on stderr and returns false.
bool touch_open(touch_link *link);

// Reads one report: 1 when a whole, checksum-correct report arrived (the
// report is updated), 0 otherwise (the report is left alone).
int touch_read(const touch_link *link, touch_report *report);

// Checks and decodes one report already in memory; same contract as
// touch_read for a buffer of len bytes.
int touch_decode(const std::uint8_t *bytes, std::size_t len, touch_report *report);
