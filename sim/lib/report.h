// The touch controller's 43-byte report, encoded exactly as the controller
// lays it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

constexpr std::size_t REPORT_SIZE = 43;
constexpr std::uint8_t FINGER_MARK = 0x5A;
constexpr int RAW_MAX = 4095;

void seal_report(std::uint8_t *bytes);  // sets byte 42 so all 43 bytes sum to 0 mod 256
std::vector<std::uint8_t> touch_report_bytes(int x, int y);
std::vector<std::uint8_t> lift_report_bytes(int x, int y);  // byte 0 is not the finger mark
std::vector<std::uint8_t> nofinger_ff_report_bytes();       // mark present, bytes 1..4 all 0xFF

}  // namespace sim
