// The report decoder against its contract, for any bytes of any length:
// 1 only for a whole report whose 43 bytes sum to 0 mod 256; then a finger
// is down exactly when byte 0 is the mark and bytes 1..4 are not all
// 0xFF, and only a finger writes raw x and y, each within 0..4095; 0
// leaves the report as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "touch/touch_link.h"

namespace {

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Values a decode must leave alone, different for every input.
    const touch_report before{static_cast<int>(size % 3U) + 5, -7 - static_cast<int>(size),
                              9000 + static_cast<int>(size)};
    touch_report r = before;
    const int valid = touch_decode(data, size, &r);
    check(valid == 0 || valid == 1);

    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    const bool whole = size == TOUCH_REPORT_SIZE && sum % 256U == 0U;
    check((valid == 1) == whole);
    if (valid == 0) {
        check(r.touched == before.touched && r.raw_x == before.raw_x && r.raw_y == before.raw_y);
        return 0;
    }
    const bool finger = data[0] == TOUCH_FINGER_MARK &&
                        !(data[1] == 0xFF && data[2] == 0xFF && data[3] == 0xFF && data[4] == 0xFF);
    check(r.touched == (finger ? 1 : 0));
    if (!finger) {
        check(r.raw_x == before.raw_x && r.raw_y == before.raw_y);
        return 0;
    }
    check(r.raw_x == (data[1] >> 4) * 256 + data[2] && r.raw_y == (data[1] & 0x0F) * 256 + data[3]);
    check(r.raw_x >= 0 && r.raw_x <= 4095 && r.raw_y >= 0 && r.raw_y <= 4095);
    return 0;
}
