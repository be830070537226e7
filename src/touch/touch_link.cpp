#include "touch/touch_link.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool touch_open(touch_link *link)
{
    const int fd = open(TOUCH_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("open i2c bus");
        return false;
    }
    // i2c-dev binds every later plain read on this descriptor to the slave.
    if (ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(TOUCH_SLAVE_ADDRESS)) < 0) {
        perror("I2C_SLAVE ioctl");
        close(fd);
        return false;
    }
    link->fd = fd;
    return true;
}

int touch_decode(const std::uint8_t *bytes, std::size_t len, touch_report *report)
{
    if (len != TOUCH_REPORT_SIZE) {
        return 0;
    }
    // All 43 bytes sum to 0 modulo 256. Summed a word at a time: the even
    // and the odd bytes of each word add up in 16-bit lanes that cannot
    // overflow, and one multiplication adds the lanes.
    constexpr std::size_t WORD = sizeof(std::size_t);
    constexpr std::size_t WORDS = TOUCH_REPORT_SIZE / WORD;
    constexpr std::size_t LANES = SIZE_MAX / 0xFFFFU;  // 0x0001 in each 16-bit lane
    constexpr std::size_t LOW_BYTES = LANES * 0xFFU;   // 0x00FF in each lane
    std::size_t lanes = 0;
    for (std::size_t i = 0; i < WORDS; ++i) {
        std::size_t word = 0;
        std::memcpy(&word, bytes + (i * WORD), WORD);
        lanes += (word & LOW_BYTES) + ((word >> 8U) & LOW_BYTES);
    }
    unsigned sum = static_cast<unsigned>((lanes * LANES) >> ((WORD - 2) * 8));
    for (std::size_t i = WORDS * WORD; i < TOUCH_REPORT_SIZE; ++i) {
        sum += bytes[i];
    }
    if ((sum & 0xFFU) != 0) {
        return 0;
    }
    // The controller marks "no finger" either by a missing 'Z' in byte 0
    // or by all-ones in bytes 1..4.
    if (bytes[0] != TOUCH_FINGER_MARK || (bytes[1] & bytes[2] & bytes[3] & bytes[4]) == 0xFF) {
        report->touched = 0;
        return 1;
    }
    report->touched = 1;
    report->raw_x = static_cast<std::int32_t>(((unsigned{bytes[1]} << 4U) & 0xF00U) | bytes[2]);
    report->raw_y = static_cast<std::int32_t>(((unsigned{bytes[1]} << 8U) & 0xF00U) | bytes[3]);
    return 1;
}

int touch_read(const touch_link *link, touch_report *report)
{
    std::uint8_t bytes[TOUCH_REPORT_SIZE];
    // One plain read: the controller answers with a whole report and needs
    // no register address written first.
    const ssize_t got = read(link->fd, bytes, sizeof bytes);
    if (got != static_cast<ssize_t>(TOUCH_REPORT_SIZE)) {
        return 0;
    }
    return touch_decode(bytes, TOUCH_REPORT_SIZE, report);
}
