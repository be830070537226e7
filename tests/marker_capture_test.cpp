// The average of a marker's samples, worked out without a divide instruction.
#include <cstdint>

#include <gtest/gtest.h>

#include "procedure/procedure.h"

namespace {

// The largest 12-bit reading. A marker's sum of 25 samples therefore reaches at most 25 * 4095 =
// 102375, which stays far inside 32 bits.
constexpr std::uint32_t READING_MAX = 4095;

struct average_case {
    const char *what;
    std::uint32_t sum;
    std::uint32_t count;
    std::uint32_t expected;
};

TEST(Capture, AverageTruncatesLikeIntegerDivision)
{
    // Each case needs truncation, not rounding. For example, 12 * 500 + 13 * 501 = 12513, and
    // 12513 / 25 = 500.52 gives 500. Likewise 20999 / 7 = 2999.86 gives 2999.
    const average_case cases[] = {
        {"20 at 500 and 5 at 501", (20 * 500) + (5 * 501), 25, 500},
        {"12 at 500 and 13 at 501 (mean 500.52)", (12 * 500) + (13 * 501), 25, 500},
        {"4 at 600 and 6 at 620", (4 * 600) + (6 * 620), 10, 612},
        {"one sample", 4095, 1, 4095},
        {"all samples at the top", 25 * READING_MAX, 25, READING_MAX},
        {"all samples at 0", 0, 25, 0},
        {"one below a whole multiple", (7 * 3000) - 1, 7, 2999},
    };
    for (const average_case &c : cases) {
        EXPECT_EQ(average_reading(c.sum, c.count), c.expected) << c.what;
    }
}

// Every sum 25 samples of 12-bit readings can reach, with every count.
TEST(Capture, AverageMatchesDivisionForEverySampleSum)
{
    // Count 0 is never tried, and the inner bound count * READING_MAX covers every sum that count
    // samples can reach.
    for (std::uint32_t count = 1; count <= static_cast<std::uint32_t>(SAMPLE_COUNT); ++count) {
        std::uint32_t wrong = 0;
        std::uint32_t first_wrong = 0;
        for (std::uint32_t sum = 0; sum <= count * READING_MAX; ++sum) {
            // The post-increment tests the count before it grows, so only the first mismatch is
            // recorded while every mismatch is still counted.
            if (average_reading(sum, count) != sum / count && wrong++ == 0) {
                first_wrong = sum;
            }
        }
        EXPECT_EQ(wrong, 0U) << "count " << count << ", first at sum " << first_wrong;
    }
}

}  // namespace
