/*
 * Converts a parsed scenario into the fixed-size answers the board's bus replays, rejecting
 * scenario features the board cannot reproduce, and lays those answers out as an EEPROM image.
 * read_report decodes one answer into checksum validity, finger state and 12-bit position, as a
 * reader of the controller would see it.
 */
#include "board_script.h"

#include <algorithm>

#include "report.h"
#include "scenario.h"

namespace {

constexpr std::uint8_t FINGER_MARK = 0x5A;

// Fails with a message on any start-up fault or unreadable sysfs, on any answer with an error or
// without exactly REPORT_SIZE bytes, or when expanding repeats passes MAX_SCRIPT_ANSWERS. out is
// reset first, so a failure can leave it partly filled.
bool from_scenario(const sim::scenario &sc, board_script *out, std::string *error)
{
    *out = board_script{};
    const sim::start_faults &f = sc.faults;
    if (f.i2c_open != 0 || f.i2c_slave != 0 || f.fb_open != 0 || f.fb_vscreeninfo != 0 ||
        f.fb_fscreeninfo != 0 || f.fb_mmap != 0 || sc.sysfs_unreadable != 0) {
        *error = "start-up faults cannot be played on the board: its device tree makes them";
        return false;
    }
    for (const sim::answer &a : sc.answers) {
        if (a.error != 0 || a.bytes.size() != REPORT_SIZE) {
            *error = a.origin + ": '" + a.text +
                     "' cannot be played on the board: its bus always answers 43 bytes";
            return false;
        }
        if (out->answers.size() + static_cast<std::size_t>(a.repeat) > MAX_SCRIPT_ANSWERS) {
            *error = a.origin + ": more than " + std::to_string(MAX_SCRIPT_ANSWERS) +
                     " answers do not fit the board's EEPROM";
            return false;
        }
        script_answer answer{{}, a.origin};
        std::copy(a.bytes.begin(), a.bytes.end(), answer.bytes.begin());
        // Each answer is copied repeat times, so the image needs no repeat logic; a repeat of zero
        // adds nothing.
        out->answers.insert(out->answers.end(), static_cast<std::size_t>(a.repeat), answer);
    }
    out->screen = {sc.fb.xres, sc.fb.yres, sc.fb.bits_per_pixel, sc.fb.line_length};
    return true;
}

}  // namespace

bool load_script(const std::string &path, board_script *out, std::string *error)
{
    sim::scenario sc;
    return sim::load_scenario(path, &sc, error) && from_scenario(sc, out, error);
}

bool parse_script(const std::string &text, const std::string &origin, board_script *out,
                  std::string *error)
{
    sim::scenario sc;
    return sim::parse_scenario(text, origin, &sc, error) && from_scenario(sc, out, error);
}

// The checksum holds when all 43 bytes sum to zero modulo 256. A valid report counts as touched
// only when byte 0 holds the finger mark and bytes 1 to 4 are not all 0xFF.
report_meaning read_report(const report_bytes &bytes)
{
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    report_meaning m{(sum & 0xFFU) == 0, false, 0, 0};
    if (!m.valid || bytes[0] != FINGER_MARK ||
        (bytes[1] & bytes[2] & bytes[3] & bytes[4]) == 0xFF) {
        return m;
    }
    m.touched = true;
    // Byte 1 carries the high nibbles: its upper four bits become x's bits 8-11 and its lower four
    // become y's. For example, bytes 0xA5 0x12 0x34 give x 0xA12 and y 0x534.
    m.x = static_cast<int>(((unsigned{bytes[1]} << 4U) & 0xF00U) | bytes[2]);
    m.y = static_cast<int>(((unsigned{bytes[1]} << 8U) & 0xF00U) | bytes[3]);
    return m;
}

std::vector<std::uint8_t> build_image(const board_script &s)
{
    std::vector<std::uint8_t> image(EEPROM_SIZE, 0);  // all-zero reports: no finger
    // Answers past the last whole report that fits are dropped. The rest of the image stays zero,
    // and all-zero bytes sum to zero, so they read as valid reports without a finger.
    for (std::size_t i = 0; i < s.answers.size() && (i + 1) * REPORT_SIZE <= EEPROM_SIZE; ++i) {
        std::copy(s.answers[i].bytes.begin(), s.answers[i].bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(i * REPORT_SIZE));
    }
    return image;
}
