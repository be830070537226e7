// The touch controller's reports, laid out as the controller does: byte 0
// the finger mark, bytes 1..3 the position, a fixed pattern after, byte 42
// the checksum.
#include "report.h"

namespace sim {

void seal_report(std::uint8_t *bytes)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < REPORT_SIZE; ++i) {
        sum += bytes[i];
    }
    bytes[REPORT_SIZE - 1] = static_cast<std::uint8_t>(0U - sum);
}

namespace {

std::vector<std::uint8_t> positioned_report(std::uint8_t mark, int x, int y)
{
    std::vector<std::uint8_t> bytes(REPORT_SIZE, 0);
    const auto ux = static_cast<unsigned>(x);
    const auto uy = static_cast<unsigned>(y);
    bytes[0] = mark;
    bytes[1] = static_cast<std::uint8_t>(((ux >> 4U) & 0xF0U) | ((uy >> 8U) & 0x0FU));
    bytes[2] = static_cast<std::uint8_t>(ux & 0xFFU);
    bytes[3] = static_cast<std::uint8_t>(uy & 0xFFU);
    // Bytes 5..41 carry a pattern a reader must ignore.
    for (std::size_t i = 5; i + 1 < REPORT_SIZE; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 11U);
    }
    seal_report(bytes.data());
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> touch_report_bytes(int x, int y)
{
    return positioned_report(FINGER_MARK, x, y);
}

std::vector<std::uint8_t> lift_report_bytes(int x, int y)
{
    if (x == 0 && y == 0) {
        return std::vector<std::uint8_t>(REPORT_SIZE, 0);
    }
    return positioned_report(0x00, x, y);
}

std::vector<std::uint8_t> nofinger_ff_report_bytes()
{
    std::vector<std::uint8_t> bytes(REPORT_SIZE, 0);
    bytes[0] = FINGER_MARK;
    bytes[1] = bytes[2] = bytes[3] = bytes[4] = 0xFF;
    seal_report(bytes.data());
    return bytes;
}

}  // namespace sim
