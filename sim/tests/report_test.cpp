// The controller model's reports, read back with the program's own decoder:
// a wrong encoding here would make every system test lie.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report.h"
#include "scenario.h"
#include "touch/touch_link.h"

namespace {

// Reduces the sum of all bytes modulo 256, so a report whose checksum byte balances the others
// gives 0.
unsigned byte_sum(const std::vector<std::uint8_t> &bytes)
{
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    return sum % 256U;
}

// The check is non-fatal, so a failed parse still returns the default-built scenario, and the
// caller's own assertions then fail on it.
sim::scenario parse_ok(const std::string &text)
{
    sim::scenario sc{};
    std::string error;
    EXPECT_TRUE(sim::parse_scenario(text, "test.scn", &sc, &error)) << error;
    return sc;
}

// Decodes the bytes a 43-byte read of this answer returns.
int decode_answer(const sim::answer &a, touch_report *report)
{
    // A "short 42" answer passes only its 42 bytes. Anything longer is cut to one report's worth,
    // as a fixed-size read would be.
    const std::size_t n = a.bytes.size() < TOUCH_REPORT_SIZE ? a.bytes.size() : TOUCH_REPORT_SIZE;
    return touch_decode(a.bytes.data(), n, report);
}

TEST(ControllerReport, EveryCoordinateRoundTripsThroughTheProgramsDecoder)
{
    // All values on each axis with the other held at an awkward value, so
    // every bit of both 12-bit packings is exercised.
    for (int v = 0; v <= sim::RAW_MAX; ++v) {
        // 0xA5A and 0x5A5 alternate their bits, so a nibble landing in the wrong place changes the
        // other coordinate visibly.
        for (const auto &[x, y] : {std::pair{v, 0xA5A}, std::pair{0x5A5, v}}) {
            const std::vector<std::uint8_t> bytes = sim::touch_report_bytes(x, y);
            ASSERT_EQ(bytes.size(), 43U);
            ASSERT_EQ(byte_sum(bytes), 0U) << x << "," << y;
            ASSERT_EQ(bytes[0], 0x5A);
            // Starting from -1 ensures a decoder that leaves the position unwritten cannot pass by
            // accident.
            touch_report r{0, -1, -1};
            ASSERT_EQ(touch_decode(bytes.data(), bytes.size(), &r), 1) << x << "," << y;
            ASSERT_EQ(r.touched, 1);
            ASSERT_EQ(r.raw_x, x);
            ASSERT_EQ(r.raw_y, y);
        }
    }
}

TEST(ControllerReport, PackingMatchesTheDocumentedLayout)
{
    // x 0xA12 and y 0x534 give byte 1 = 0xA5 (the high nibbles of x then y), byte 2 = 0x12 (the
    // low byte of x) and byte 3 = 0x34 (the low byte of y).
    const std::vector<std::uint8_t> bytes = sim::touch_report_bytes(0xA12, 0x534);
    EXPECT_EQ(bytes[1], 0xA5);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x34);
}

struct answer_case {
    const char *line;
    long reads;  // how many reads the line answers
    int valid;   // touch_decode's verdict
    int touched;
    int raw_x;  // expected position after the decode; 7 and 9 mean "left alone"
    int raw_y;
    int error;  // errno of a failing read
};

class AnswerKinds : public ::testing::TestWithParam<answer_case> {};

// Each case line follows the touch, so it is always answers[1].
TEST_P(AnswerKinds, DecodeAsTheProgramMustSeeThem)
{
    const answer_case &c = GetParam();
    // A touch first, so answers without coordinates have a last position.
    const sim::scenario sc = parse_ok(std::string("touch 300 400\n") + c.line + "\n");
    ASSERT_EQ(sc.answers.size(), 2U);
    const sim::answer &a = sc.answers[1];
    EXPECT_EQ(a.repeat, c.reads);
    EXPECT_EQ(a.error, c.error);
    // An error answer carries no bytes, so there is nothing to decode.
    if (c.error != 0) {
        EXPECT_TRUE(a.bytes.empty());
        return;
    }
    // 5, 7 and 9 are sentinels. Any field the decoder does not write keeps its value.
    touch_report r{5, 7, 9};
    EXPECT_EQ(decode_answer(a, &r), c.valid) << c.line;
    // A refused report must leave touched alone. A valid lift writes touched but keeps the
    // sentinel position.
    if (c.valid == 0) {
        EXPECT_EQ(r.touched, 5);  // untouched report
    } else {
        EXPECT_EQ(r.touched, c.touched);
    }
    EXPECT_EQ(r.raw_x, c.raw_x);
    EXPECT_EQ(r.raw_y, c.raw_y);
}

// "report" turns 5A A5 12 34 into a full, valid report, but "raw" sends only those four bytes,
// which the decoder refuses.
INSTANTIATE_TEST_SUITE_P(
    Scenario, AnswerKinds,
    ::testing::Values(
        answer_case{"touch 4095 4095 x25", 25, 1, 1, 4095, 4095, 0},
        answer_case{"lift x3", 3, 1, 0, 7, 9, 0},
        // Coordinates in a report without the finger mark must not count.
        answer_case{"lift 100 200", 1, 1, 0, 7, 9, 0}, answer_case{"nofinger-ff", 1, 1, 0, 7, 9, 0},
        answer_case{"bad-checksum 100 200 x2", 2, 0, 0, 7, 9, 0},
        answer_case{"bad-checksum", 1, 0, 0, 7, 9, 0}, answer_case{"short 42", 1, 0, 0, 7, 9, 0},
        answer_case{"short 0", 1, 0, 0, 7, 9, 0}, answer_case{"error EIO x4", 4, 0, 0, 7, 9, EIO},
        answer_case{"error EREMOTEIO", 1, 0, 0, 7, 9, EREMOTEIO},
        // Byte 4 alone keeps an all-ones position a touch.
        answer_case{"report 5A FF FF FF FE", 1, 1, 1, 4095, 4095, 0},
        answer_case{"report 5A A5 12 34", 1, 1, 1, 0xA12, 0x534, 0},
        answer_case{"raw 5A A5 12 34", 1, 0, 0, 7, 9, 0}),
    [](const ::testing::TestParamInfo<answer_case> &param) {
        // "bad-checksum 100 200 x2" at index 4 is named "4_bad_checksum". The index keeps the two
        // "lift" cases apart.
        std::string name = std::to_string(param.index) + "_";
        for (const char *p = param.param.line; *p != '\0' && *p != ' '; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
        }
        return name;
    });

TEST(ControllerReport, RawBytesAreSentExactlyAsWritten)
{
    std::string line = "raw";
    std::vector<std::uint8_t> expected = sim::touch_report_bytes(10, 20);
    // Flipping the low bit of the last byte breaks the zero sum, so an equal result shows the
    // parser repaired nothing.
    expected[42] = static_cast<std::uint8_t>(expected[42] ^ 0x01U);
    for (const std::uint8_t b : expected) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        line += hex;
    }
    const sim::scenario sc = parse_ok(line + "\n");
    ASSERT_EQ(sc.answers.size(), 1U);
    EXPECT_EQ(sc.answers[0].bytes, expected);
}

TEST(ControllerReport, StrokeSpreadsTouchesEvenlyIncludingBothEnds)
{
    // Four steps give five touches. The y values 12 and 37 are 12.5 and 37.5 rounded down.
    const sim::scenario sc = parse_ok("stroke 0 0 100 50 4\n");
    const int expected[5][2] = {{0, 0}, {25, 12}, {50, 25}, {75, 37}, {100, 50}};
    ASSERT_EQ(sc.answers.size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) {
        touch_report r{0, -1, -1};
        ASSERT_EQ(decode_answer(sc.answers[i], &r), 1);
        EXPECT_EQ(r.raw_x, expected[i][0]);
        EXPECT_EQ(r.raw_y, expected[i][1]);
    }
    EXPECT_EQ(sim::answer_count(sc), 5);
}

// Each message fragment must appear in the error. For example, 4096 is beyond the raw range on the
// second line, so the error names "test.scn:2".
TEST(ScenarioFile, MistakesNameTheLineAndTheRule)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"screen 800x480\ntouch 4096 0\n", "test.scn:2"},
        {"touch 1 2 x0\n", "repeat"},
        {"fault fb-mmap EWHAT\n", "errno"},
        {"sysfs a\nsysfs a calibration\n", "twice"},
        {"screen 800x480 bpp=32 colour=red\n", "colour=red"},
        {"tuch 1 2\n", "unknown line 'tuch'"},
    };
    for (const auto &c : cases) {
        sim::scenario sc{};
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(c.text, "test.scn", &sc, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(ScenarioFile, GeometryDefaultsFollowTheVisibleSize)
{
    // yoffset=480 makes the virtual height 960. The line length is 800 pixels × 2 bytes = 1600,
    // and the memory is 1600 × 960. The second screen shows that explicit values override these
    // defaults.
    const sim::scenario sc = parse_ok("screen 800x480 bpp=16 yoffset=480\n");
    EXPECT_EQ(sc.fb.yres_virtual, 960U);
    EXPECT_EQ(sc.fb.line_length, 1600U);
    EXPECT_EQ(sc.fb.smem_len, 1600U * 960U);
    const sim::scenario given = parse_ok("screen 10x10 bpp=24 line_length=40 smem_len=4096\n");
    EXPECT_EQ(given.fb.line_length, 40U);
    EXPECT_EQ(given.fb.smem_len, 4096U);
}

}  // namespace
