// The touch link read through a real descriptor: a SOCK_SEQPACKET pair keeps
// message boundaries, so a shorter message is a short read.
#include "touch/touch_link.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using report_bytes = std::array<std::uint8_t, TOUCH_REPORT_SIZE>;

// Sets the last byte so that all 43 bytes sum to 0 modulo 256. For example, if the first 42 sum to
// 300, that is 44 modulo 256, so the last byte becomes 212 and 44 + 212 = 256.
void seal(report_bytes *bytes)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes->size(); ++i) {
        sum += (*bytes)[i];
    }
    (*bytes)[TOUCH_REPORT_SIZE - 1] = static_cast<std::uint8_t>(0U - sum);
}

// Bytes 0 to 4 are given and the rest is filler. The report is sealed, so it always passes the
// checksum.
report_bytes make_report(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                         std::uint8_t b4)
{
    report_bytes bytes{};
    bytes[0] = b0;
    bytes[1] = b1;
    bytes[2] = b2;
    bytes[3] = b3;
    bytes[4] = b4;
    for (std::size_t i = 5; i + 1 < bytes.size(); ++i) {
        // i * 7 is cut to a byte, so the filler varies across the body without depending on the
        // test.
        bytes[i] = static_cast<std::uint8_t>(i * 7);  // filler the link must ignore
    }
    seal(&bytes);
    return bytes;
}

// The link reads from one end of a socket pair, and the test writes whole messages into the other
// end through peer_.
class TouchLink : public ::testing::Test {
  protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        link_.fd = fds[0];
        peer_ = fds[1];
    }
    void TearDown() override
    {
        close(link_.fd);
        close(peer_);
    }
    void send_bytes(const std::uint8_t *data, std::size_t len) const
    {
        // An ASSERT in a void helper only returns from the helper. The failure is still recorded
        // against the test.
        ASSERT_EQ(write(peer_, data, len), static_cast<ssize_t>(len));
    }
    void send(const report_bytes &bytes) const { send_bytes(bytes.data(), bytes.size()); }

    touch_link link_{};
    int peer_ = -1;
};

// A report that is not a touch, starting from a known last position.
constexpr touch_report KNOWN{1, 1234, 2345};

// The cases show the packing: byte 1's high nibble tops x and its low nibble tops y. For example,
// 0xA5, 0x12, 0x34 gives x = 0xA12 and y = 0x534.
TEST_F(TouchLink, DecodesCoordinatePacking)
{
    struct decode_case {
        std::uint8_t b1, b2, b3, b4;
        std::int32_t x, y;
    };
    const decode_case cases[] = {
        {0xA5, 0x12, 0x34, 0x00, 0xA12, 0x534}, {0x00, 0x00, 0x00, 0x00, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFE, 4095, 4095},  // not the all-ones no-finger mark
        {0x0F, 0x00, 0xFF, 0xFF, 0x000, 0xFFF}, {0xF0, 0xFF, 0x00, 0xFF, 0xFFF, 0x000},
    };
    for (const auto &c : cases) {
        send(make_report(0x5A, c.b1, c.b2, c.b3, c.b4));
        touch_report report = KNOWN;
        // touched starts at 0, so reading 1 afterwards proves the decode set it.
        report.touched = 0;
        ASSERT_EQ(touch_read(&link_, &report), 1);
        EXPECT_EQ(report.touched, 1);
        EXPECT_EQ(report.raw_x, c.x) << "byte1=" << int{c.b1};
        EXPECT_EQ(report.raw_y, c.y) << "byte1=" << int{c.b1};
    }
}

// A report whose byte 0 is not 0x5A, or whose bytes 1 to 4 are all 0xFF, still reads as valid
// (returns 1). It reports no touch and leaves raw_x and raw_y as they were.
TEST_F(TouchLink, NoFingerReportsKeepLastPosition)
{
    const report_bytes cases[] = {
        make_report(0x00, 0xA5, 0x12, 0x34, 0x00),  // byte 0 is not 'Z'
        make_report(0x5B, 0xA5, 0x12, 0x34, 0x00),
        make_report(0x5A, 0xFF, 0xFF, 0xFF, 0xFF),  // all-ones no-finger mark
    };
    for (const auto &bytes : cases) {
        send(bytes);
        touch_report report = KNOWN;
        ASSERT_EQ(touch_read(&link_, &report), 1);
        EXPECT_EQ(report.touched, 0);
        EXPECT_EQ(report.raw_x, KNOWN.raw_x);
        EXPECT_EQ(report.raw_y, KNOWN.raw_y);
    }
}

TEST_F(TouchLink, InvalidReadsChangeNothing)
{
    const report_bytes good = make_report(0x5A, 0xA5, 0x12, 0x34, 0x00);
    report_bytes off_by_one = good;
    // Index 42 is the seal byte. Adding 1 makes the whole report sum to 1 modulo 256.
    off_by_one[TOUCH_REPORT_SIZE - 1] = static_cast<std::uint8_t>(off_by_one[42] + 1);
    report_bytes corrupt_body = good;
    corrupt_body[20] ^= 0x01;
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);

    // Four messages are queued, and each touch_read takes exactly one: a 42-byte message, a bad
    // seal, a flipped body bit and a 1-byte message.
    send_bytes(good.data(), TOUCH_REPORT_SIZE - 1);  // short read of 42 bytes
    send(off_by_one);
    send(corrupt_body);
    send_bytes(good.data(), 1);
    for (int i = 0; i < 4; ++i) {
        touch_report report = KNOWN;
        EXPECT_EQ(touch_read(&link_, &report), 0) << "message " << i;
        EXPECT_EQ(report.touched, KNOWN.touched);
        EXPECT_EQ(report.raw_x, KNOWN.raw_x);
        EXPECT_EQ(report.raw_y, KNOWN.raw_y);
    }
}

TEST_F(TouchLink, EndOfStreamAndErrorsAreInvalid)
{
    touch_report report = KNOWN;
    // peer_ is set to -1 after closing so that TearDown does not close that number a second time.
    close(peer_);
    peer_ = -1;
    EXPECT_EQ(touch_read(&link_, &report), 0);  // read returns 0
    const touch_link closed{-1};
    EXPECT_EQ(touch_read(&closed, &report), 0);  // read fails with EBADF
    EXPECT_EQ(report.touched, KNOWN.touched);
    EXPECT_EQ(report.raw_x, KNOWN.raw_x);
}

TEST(TouchDecode, ChecksumMakesTheWholeReportSumToZero)
{
    // Every single-bit error in any byte is caught.
    const report_bytes good = make_report(0x5A, 0x12, 0x34, 0x56, 0x00);
    // Flipping bit b changes the byte sum by plus or minus 2^b. No such change is a multiple of
    // 256, so every one of the 43 * 8 flips must be rejected.
    for (std::size_t i = 0; i < TOUCH_REPORT_SIZE; ++i) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            report_bytes bad = good;
            bad[i] = static_cast<std::uint8_t>(bad[i] ^ (1U << bit));
            touch_report report = KNOWN;
            EXPECT_EQ(touch_decode(bad.data(), bad.size(), &report), 0) << i << ":" << bit;
        }
    }
    touch_report report{};
    EXPECT_EQ(touch_decode(good.data(), good.size(), &report), 1);
}

TEST(TouchDecode, ChecksumOverAnyBytes)
{
    // Reports full of 0xFF as well as random ones, sealed or off by 1 to
    // 255: the checksum holds exactly when all 43 bytes sum to 0 mod 256.
    std::mt19937 random(43);
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (unsigned n = 0; n < 4000; ++n) {
        report_bytes bytes{};
        // n % 4 picks the fill and n % 3 decides sealing, so over 4000 reports every fill is tried
        // both sealed and unsealed.
        const unsigned fill = n % 4;  // 0: random, 1: all 0xFF, 2: all 0, 3: a mix
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
            const unsigned v = fill == 1 ? 0xFFU : fill == 2 ? 0U : byte(random);
            // In the mixed fill, every even random value becomes 0xFF. This puts runs of 0xFF
            // among random bytes.
            bytes[i] = static_cast<std::uint8_t>(fill == 3 && v % 2 == 0 ? 0xFFU : v);
        }
        seal(&bytes);
        // off is 1 plus a value from 0 to 254, so it lies in 1 to 255 and is never a multiple of
        // 256.
        const unsigned off = n % 3 == 0 ? 0U : 1U + (byte(random) % 255U);
        // off is added to the seal byte after sealing, so the report sums to off modulo 256. It is
        // accepted only when off is 0.
        bytes[TOUCH_REPORT_SIZE - 1] = static_cast<std::uint8_t>(bytes[42] + off);
        touch_report report = KNOWN;
        EXPECT_EQ(touch_decode(bytes.data(), bytes.size(), &report), off == 0 ? 1 : 0)
            << "report " << n << " off by " << off;
    }
}

}  // namespace
