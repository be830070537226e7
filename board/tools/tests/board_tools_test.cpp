// The emulated-board cases are only as good as the script they feed the
// board and the judge that reads the results: both are checked here, on
// the host, without booting anything.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "board_screen.h"
#include "board_script.h"
#include "case_file.h"
#include "check.h"
#include "report.h"
#include "run_model.h"
#include "scenario.h"
#include "touch/touch_link.h"

namespace {

// EXPECT rather than ASSERT lets a bad parse still return a script and the test carry on. The
// origin makes each answer's tag "test.scn:N".
board_script script_of(const std::string &text)
{
    board_script s;
    std::string error;
    EXPECT_TRUE(parse_script(text, "test.scn", &s, &error)) << error;
    return s;
}

// ---------------------------------------------------------------- reports

TEST(BoardScript, ReportsMeanTheSameToTheProgramsOwnDecoder)
{
    // valid and touched are ints because touch_decode reports through ints. The expected values -1
    // and -7 are the ones report starts with at 572, so those rows check that touch_decode leaves
    // the field unwritten.
    struct decode_case {
        const char *line;
        int valid;
        int touched;
        int raw_x;
        int raw_y;
    };
    // The "touch 255 3840" row tests each nibble of the packed byte on its own. The raw row is
    // invalid because its bytes sum to 0x5A + 0x12 + 0x34 + 0x56 = 246, not 0 modulo 256.
    const decode_case cases[] = {
        {"touch 2578 1332", 1, 1, 0xA12, 0x534},
        {"touch 0 0", 1, 1, 0, 0},
        {"touch 4095 4095", 1, 1, 4095, 4095},
        {"touch 255 3840", 1, 1, 0x0FF, 0xF00},
        {"report 5A FF FF FF FE", 1, 1, 4095, 4095},
        {"lift", 1, 0, -7, -7},
        {"lift 100 200", 1, 0, -7, -7},
        {"nofinger-ff", 1, 0, -7, -7},
        {"report 5A FF FF FF FF", 1, 0, -7, -7},
        {"bad-checksum 100 200", 0, -1, -7, -7},
        {"raw 5A 12 34 56 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
         0, -1, -7, -7},
    };
    // Each script line must decode the same way through the program's touch_decode and through
    // read_report, which the expected transcript depends on.
    for (const decode_case &c : cases) {
        const board_script s = script_of(c.line);
        ASSERT_EQ(s.answers.size(), 1U) << c.line;
        const report_bytes &bytes = s.answers[0].bytes;
        touch_report report{-1, -7, -7};
        EXPECT_EQ(touch_decode(bytes.data(), bytes.size(), &report), c.valid) << c.line;
        EXPECT_EQ(report.touched, c.touched) << c.line;
        EXPECT_EQ(report.raw_x, c.raw_x) << c.line;
        EXPECT_EQ(report.raw_y, c.raw_y) << c.line;
        // The board's own reading, which the expected transcript is built on.
        const report_meaning m = read_report(bytes);
        EXPECT_EQ(m.valid, c.valid == 1) << c.line;
        EXPECT_EQ(m.touched, c.touched == 1) << c.line;
        // read_report leaves x and y at 0 when there is no touch, while touch_report keeps -7, so
        // the coordinates are compared only for touches.
        if (m.touched) {
            EXPECT_EQ(m.x, c.raw_x) << c.line;
            EXPECT_EQ(m.y, c.raw_y) << c.line;
        }
    }
}

TEST(BoardScript, ImageHoldsTheAnswersBackToBackThenNoFinger)
{
    const board_script s = script_of("touch 1 2\nlift\ntouch 3000 4000\n");
    const std::vector<std::uint8_t> image = build_image(s);
    ASSERT_EQ(image.size(), EEPROM_SIZE);
    // The three answers must sit at offsets 0, 43 and 86.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::equal(s.answers[i].bytes.begin(), s.answers[i].bytes.end(),
                               image.begin() + static_cast<long>(i * REPORT_SIZE)));
    }
    // Every whole report after the script says "no finger".
    for (std::size_t i = 3; (i + 1) * REPORT_SIZE <= EEPROM_SIZE; ++i) {
        // touched starts at -1 so the check below fails unless touch_decode actually wrote 0.
        touch_report report{-1, 0, 0};
        ASSERT_EQ(touch_decode(&image[i * REPORT_SIZE], REPORT_SIZE, &report), 1) << i;
        ASSERT_EQ(report.touched, 0) << i;
    }
}

// ------------------------------------------------------------- the format

TEST(BoardScript, ReadsTheStandInBoardsScenarioFormat)
{
    const board_script s =
        script_of("# a comment\nscreen 640x400 bpp=24\nsysfs 1-0026 calibration\n"
                  "touch 1 2 x3\nlift  # trailing comment\nstroke 100 0 0 100 2\n"
                  "bad-checksum\nnofinger-ff x2\nlimit virtual-time 60\n");
    // touch x3 gives 3 answers, lift 1, the two-step stroke 3, bad-checksum 1 and nofinger-ff x2
    // gives 2, for 10 in all. sysfs, limit and screen add none.
    ASSERT_EQ(s.answers.size(), 10U);
    EXPECT_EQ(read_report(s.answers[2].bytes).x, 1);
    EXPECT_FALSE(read_report(s.answers[3].bytes).touched);
    // A stroke of STEPS steps: STEPS + 1 touches, both ends exact.
    EXPECT_EQ(read_report(s.answers[4].bytes).x, 100);
    EXPECT_EQ(read_report(s.answers[5].bytes).x, 50);
    EXPECT_EQ(read_report(s.answers[5].bytes).y, 50);
    EXPECT_EQ(read_report(s.answers[6].bytes).y, 100);
    // bad-checksum without a position repeats the last touch, damaged.
    EXPECT_FALSE(read_report(s.answers[7].bytes).valid);
    // The stroke ended at (0,100). This requires the board encoder and the simulator's
    // touch_report_bytes to produce identical bytes for the same touch.
    const std::vector<std::uint8_t> touch = sim::touch_report_bytes(0, 100);
    report_bytes damaged{};
    std::copy(touch.begin(), touch.end(), damaged.begin());
    damaged[REPORT_SIZE - 1] = static_cast<std::uint8_t>(damaged[REPORT_SIZE - 1] + 1U);
    EXPECT_EQ(s.answers[7].bytes, damaged);
    EXPECT_EQ(s.answers[9].origin, "test.scn:8");
    EXPECT_EQ(s.screen.width, 640U);
    EXPECT_EQ(s.screen.bpp, 24U);
    EXPECT_EQ(s.screen.line_length, 1920U);  // width times bytes per pixel unless given

    EXPECT_EQ(script_of("screen 640x400 bpp=24 line_length=1936").screen.line_length, 1936U);
    // A case file contributes only its [scenario] section.
    EXPECT_EQ(script_of("exit 1\n[scenario]\nlift x2\n[expect]\nlit 0\n").answers.size(), 2U);
}

TEST(BoardScript, RejectsWhatTheBoardCannotPlayNamingTheLine)
{
    const char *bad[] = {
        "lift\ntouch 4096 0\n", "lift\nstroke 0 0 1 1 0\n", "lift\nlift 3\n",
        "lift\njump\n",         "lift\ntouch 1 2 x0\n",     "lift\nshort 12\n",
        "lift\nerror EIO\n",    "lift\nraw 5A 00\n",        "lift\ninclude missing.scn\n",
    };
    for (const char *text : bad) {
        board_script s;
        std::string error;
        EXPECT_FALSE(parse_script(text, "dir/t.scn", &s, &error)) << text;
        // The "dir/" part of the origin must not appear, which shows that only the file name is
        // reported.
        EXPECT_EQ(error.rfind("t.scn:2:", 0), 0U) << text << " -> " << error;
    }
    board_script s;
    std::string error;
    EXPECT_FALSE(parse_script("lift\nshort 12\n", "t.scn", &s, &error));
    EXPECT_NE(error.find("always answers 43 bytes"), std::string::npos) << error;
    // 1401 is one more than MAX_SCRIPT_ANSWERS.
    EXPECT_FALSE(parse_script("touch 1 1 x1401\n", "t.scn", &s, &error));
    EXPECT_NE(error.find("EEPROM"), std::string::npos) << error;
    EXPECT_FALSE(parse_script("lift\nfault i2c-open\n", "t.scn", &s, &error));
    EXPECT_NE(error.find("device tree"), std::string::npos) << error;
}

// ------------------------------------------------------------- case files

// Each board is put together its own way: a case that mixes the two would
// boot a board other than the one its author meant.
TEST(BoardCase, EachBoardTakesOnlyItsOwnWayOfPlacingTheTouchDevice)
{
    // Appended to every row so the rows differ only in their board and device lines.
    const std::string failure = "startup-failure open fb0: No such file or directory\n";
    struct {
        const char *text;
        const char *error;  // nullptr: the case is good
    } const cases[] = {
        {"device-tree fb-none touch-driver-27\n", nullptr},
        {"board arm64\ntouch-device 0x27\nprogram armhf\n", nullptr},
        {"board arm64\ntouch-device none\nprogram aarch64\n", nullptr},
        {"board arm64\ndevice-tree fb-none\n", "no device-tree fragments"},
        {"driver load\n", "no device-tree line"},
        {"device-tree fb-none\ntouch-device 0x27\n", "device-tree fragment"},
        {"device-tree fb-none\nprogram aarch64\n", "only the armhf program"},
        {"board arm64\ntouch-device 27\n", "two-digit hex address"},
        {"board arm64\ntouch-device 0x2g\n", "two-digit hex address"},
        {"board riscv64\n", "armhf or arm64"},
        {"board arm64\nprogram x86_64\n", "armhf or aarch64"},
    };
    for (const auto &t : cases) {
        std::istringstream in(t.text + failure);
        board_case c;
        std::string error;
        const bool parsed = parse_case(in, &c, &error);
        if (t.error == nullptr) {
            EXPECT_TRUE(parsed) << t.text << " -> " << error;
        } else {
            EXPECT_FALSE(parsed) << t.text;
            EXPECT_NE(error.find(t.error), std::string::npos) << t.text << " -> " << error;
        }
    }
    // The touch device address is kept as the text written, including its "0x".
    std::istringstream in("board arm64\ntouch-device 0x26\nprogram aarch64\n" + failure);
    board_case c;
    std::string error;
    ASSERT_TRUE(parse_case(in, &c, &error)) << error;
    EXPECT_EQ(c.board, "arm64");
    EXPECT_EQ(c.touch_device, "0x26");
    EXPECT_EQ(c.program, "aarch64");
}

// -------------------------------------------------------------- the model

// Five markers touched steadily, one touch per swipe, one free-drawing tap.
const char *const SIMPLE_RUN = "touch 100 200 x26\nlift\ntouch 3900 210 x26\nlift\n"
                               "touch 110 3800 x26\nlift\ntouch 3890 3810 x26\nlift\n"
                               "touch 2000 2000 x26\nlift\n"
                               "touch 2000 2000\nlift\ntouch 2000 2000\nlift\n"
                               "touch 1000 1000\n";

TEST(BoardModel, FollowsTheProgramThroughAWholeRun)
{
    const board_script s = script_of(
        // TL: 20 samples at 500 and 5 at 501 average to 500 (integer division).
        "lift x2\ntouch 500 600\ntouch 500 600 x20\ntouch 501 601 x5\nlift\n"
        // TR: a single touched report, then no finger for all 25 polls: the
        // touch that ended the wait is recorded.
        "touch 3000 700\nlift x25\nlift\n"
        // BL: damaged reports count for nothing; the wait for the lift
        // ignores them and ends on the other kind of no-finger report.
        "touch 800 3000\ntouch 800 3000 x10\nbad-checksum x15\nbad-checksum\nnofinger-ff\n"
        // BR and CTR.
        "touch 3100 3200 x26\nlift\ntouch 2000 2000 x26\nlift 5 5\n"
        // Horizontal swipe: no finger before the touch is ignored, a damaged
        // report in the middle does not end it, the first lift does.
        "lift x3\ntouch 1000 2000\nbad-checksum\ntouch 1100 2000\nlift\n"
        // Vertical swipe.
        "touch 2000 1000\nlift\n"
        // Free drawing: a stroke of two points, a lift, a tap.
        "touch 300 300\ntouch 400 400\nlift\ntouch 500 500\n");

    run_model m;
    std::string error;
    ASSERT_TRUE(model_run(s, {}, &m, &error)) << error;
    // Four corners only; CTR's position is not in corners. TL averages (20 * 500 + 5 * 501) / 25 =
    // 12505 / 25 = 500 and (20 * 600 + 5 * 601) / 25 = 600.
    const int corners[8] = {500, 600, 3000, 700, 800, 3000, 3100, 3200};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m.corners[i], corners[i]) << i;
    }
    std::vector<std::string> text;
    for (const expected_line &line : m.lines) {
        // The model cannot know screen positions, so every trace gets (1,2) and a placeholder
        // outcome text. " *" marks the first point of a stroke.
        text.push_back(line_text(line, "OUTCOME", 1, 2) + (line.new_stroke ? " *" : ""));
    }
    const std::vector<std::string> want = {
        "touch the TL marker and hold still...",
        "  TL: raw=(500,600)",
        "touch the TR marker and hold still...",
        "  TR: raw=(3000,700)",
        "touch the BL marker and hold still...",
        "  BL: raw=(800,3000)",
        "touch the BR marker and hold still...",
        "  BR: raw=(3100,3200)",
        "touch the CTR marker and hold still...",
        "  CTR: raw=(2000,2000)",
        "swipe left to right along the line, then lift...",
        "swipe raw=(1000,2000) -> screen=(1,2) *",
        "swipe raw=(1100,2000) -> screen=(1,2)",
        "horizontal swipe test done",
        "swipe top to bottom along the line, then lift...",
        "swipe raw=(2000,1000) -> screen=(1,2) *",
        "vertical swipe test done",
        "OUTCOME",
        "calibration done -- touch anywhere to draw",
        "raw=(300,300) -> screen=(1,2) *",
        "raw=(400,400) -> screen=(1,2)",
        "raw=(500,500) -> screen=(1,2) *",
    };
    EXPECT_EQ(text, want);
    // The run needs one read past the script's last answer. That read falls in the image's
    // no-finger tail.
    EXPECT_EQ(m.stop_reads, s.answers.size() + 1);
}

TEST(BoardModel, SnapshotWindowSpansTheReadsThatLeaveTheScreenAlone)
{
    const board_script s = script_of(SIMPLE_RUN);
    // Status line 4 is TR's prompt, printed after TL's lift (answer 26). TR's
    // touches are answers 27 to 52 and its lift is 53.
    run_model m;
    std::string error;
    ASSERT_TRUE(model_run(s, {{"cross-tr", 4}}, &m, &error)) << error;
    ASSERT_EQ(m.snapshots.size(), 1U);
    // Valid once answer 27 is being read (TL fully handled) and until TR's
    // lift, answer 53, is read: reads 28 to 53.
    EXPECT_EQ(m.snapshots[0].min_reads, 28U);
    EXPECT_EQ(m.snapshots[0].max_reads, 53U);
    EXPECT_EQ(m.snapshots[0].lines_before, 3U);
}

TEST(BoardModel, RejectsScriptsThatCannotBeJudged)
{
    struct bad_case {
        const char *what;
        std::string script;
        std::vector<snapshot_request> snapshots;
        const char *error;
    };
    const std::string simple = SIMPLE_RUN;
    const bad_case cases[] = {
        {"ends in marker capture", "touch 1 1 x26\nlift\n", {}, "waits for a touch on marker TR"},
        {"nothing drawn", simple.substr(0, simple.rfind("touch")), {}, "draws nothing"},
        // Line 11 is CTR's result; the horizontal prompt follows it at once.
        {"no read after the line", simple, {{"late", 11}}, "without a read in between"},
        // Line 13 is the horizontal trace; the lift right after it ends the test.
        {"the next read changes the screen", simple, {{"swipe", 13}}, "very next read changes"},
        {"no such line", simple, {{"far", 99}}, "no such line"},
    };
    for (const bad_case &c : cases) {
        run_model m;
        std::string error;
        EXPECT_FALSE(model_run(script_of(c.script), c.snapshots, &m, &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

// ------------------------------------------------------------- the screen

TEST(BoardScreen, ThickLinesAndCrossesCoverExactlyTheirPixels)
{
    picture p;
    picture_clear(&p, 40, 40);
    // Each point gets a 3x3 dot, so x 10 to 13 spreads to 9 to 14 and y 10 to 9 to 11: 6 * 3 = 18
    // pixels.
    picture_thick_line(&p, 10, 10, 13, 10);
    int lit = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 9 && x <= 14 && y >= 9 && y <= 11;
            EXPECT_EQ(picture_at(p, x, y), inside) << x << "," << y;
            lit += picture_at(p, x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(lit, 18);

    // Dot centres divide toward zero: (5,5) to (3,8) passes (5,6) and
    // (4,7); dividing toward minus infinity would light (3,5) as well.
    picture_clear(&p, 40, 40);
    picture_thick_line(&p, 5, 5, 3, 8);
    EXPECT_FALSE(picture_at(p, 3, 5));
    // The centre (5,6) lights x 4 to 6 and y 5 to 7, which includes (6,7).
    EXPECT_TRUE(picture_at(p, 6, 7));

    picture_clear(&p, 40, 40);
    picture_cross(&p, 24, 24);
    // The arms reach exactly 10 pixels from the centre: 14 and 34 are lit, 13 is not. (25,25)
    // being dark shows the arms do not fill the diagonal.
    EXPECT_TRUE(picture_at(p, 14, 24));
    EXPECT_TRUE(picture_at(p, 34, 24));
    EXPECT_TRUE(picture_at(p, 24, 14));
    EXPECT_FALSE(picture_at(p, 13, 24));
    EXPECT_FALSE(picture_at(p, 25, 25));
}

TEST(BoardScreen, CaptureDecodingFindsEveryKindOfWrongByte)
{
    // 4x2 pixels at 24 bits per pixel, lines padded to 16 bytes, two spare
    // lines of memory, the visible area panned down by one line.
    const fb_layout layout{4, 2, 24, 16, 0, 1};
    std::vector<std::uint8_t> bytes(64, 0);
    // The + 1 line comes from the pan. pixel(1,0) is byte 16 + 3 = 19, and the 64 bytes hold four
    // 16-byte lines.
    auto pixel = [](std::size_t x, std::size_t y) { return (y + 1) * 16 + x * 3; };
    bytes[pixel(1, 0)] = bytes[pixel(1, 0) + 1] = bytes[pixel(1, 0) + 2] = 0xFF;

    picture want;
    picture_clear(&want, 4, 2);
    picture_pixel(&want, 1, 0);

    decoded_capture got;
    std::string error;
    ASSERT_TRUE(decode_capture(bytes, layout, &got, &error)) << error;
    std::string report;
    EXPECT_TRUE(compare_capture(want, got, &report)) << report;

    struct fault {
        const char *what;
        std::size_t byte;
        std::uint8_t value;
        const char *says;
    };
    const fault faults[] = {
        {"a white pixel with one byte short", pixel(1, 0) + 2, 0x00, "neither black nor white"},
        {"a pixel lit that should not be", pixel(3, 1), 0xFF, "neither black nor white"},
        {"a byte in the line padding", pixel(0, 0) + 12, 0x01, "outside the visible pixels"},
        {"a byte in the line above the panned area", 3, 0x80, "outside the visible pixels"},
    };
    for (const fault &f : faults) {
        std::vector<std::uint8_t> wrong = bytes;
        wrong[f.byte] = f.value;
        ASSERT_TRUE(decode_capture(wrong, layout, &got, &error)) << error;
        EXPECT_FALSE(compare_capture(want, got, &report)) << f.what;
        EXPECT_NE(report.find(f.says), std::string::npos) << f.what << ": " << report;
    }

    // Clearing the only white pixel must be reported both as a count and by its position.
    std::vector<std::uint8_t> missing = bytes;
    missing[pixel(1, 0)] = missing[pixel(1, 0) + 1] = missing[pixel(1, 0) + 2] = 0;
    ASSERT_TRUE(decode_capture(missing, layout, &got, &error));
    EXPECT_FALSE(compare_capture(want, got, &report));
    EXPECT_NE(report.find("1 expected white pixels are not white"), std::string::npos) << report;
    EXPECT_NE(report.find("(1,0): expected white"), std::string::npos) << report;

    const std::vector<std::uint8_t> too_short(40, 0);
    // The panned visible lines end at byte 3 * 16 = 48, so 40 bytes cannot hold them.
    EXPECT_FALSE(decode_capture(too_short, layout, &got, &error));
}

// -------------------------------------------------------------- the judge

// A results folder as the guest leaves it after a correct whole run on a
// 100x80 screen at 32 bits per pixel.
class BoardJudge : public ::testing::Test {
  protected:
    std::string dir;
    board_case c;

    void SetUp() override
    {
        char name[] = "/tmp/board-judge-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // The results folder layout the judge reads from.
        ASSERT_EQ(system(("mkdir -p " + dir + "/share/out").c_str()), 0);
        // Panel: raw = 100 + 40 x, raw = 100 + 50 y.
        write("run.scn", "screen 100x80 bpp=32\n"
                         "touch 1060 1300 x26\nlift\ntouch 3100 1300 x26\nlift\n"
                         "touch 1060 2850 x26\nlift\ntouch 3100 2850 x26\nlift\n"
                         "touch 2100 2100 x26\nlift\n"
                         "touch 2100 2100\nlift\ntouch 2100 2100\nlift\n"
                         "touch 1100 1100\nlift\n");
        // The panel line matches the comment above. TL (1060,1300) maps to ((1060 - 100) / 40,
        // (1300 - 100) / 50) = (24,24), CTR (2100,2100) to (50,40) and the final touch (1100,1100)
        // to (25,20), the dot written at 936.
        std::istringstream text("device-tree fb-pl111-32\ndriver load\nscenario run.scn\n"
                                "panel 100 40 100 50\n"
                                "outcome calibration applied\nkernel-log calibration\n");
        std::string error;
        ASSERT_TRUE(parse_case(text, &c, &error)) << error;
        write("share/out/transcript", good_transcript());
        write("share/out/status", "137\n");
        write("share/out/stop", "reads\n");
        write("share/out/stdout", "");
        // The logged calibration numbers are the four captured corners in TL, TR, BL, BR order.
        write("share/out/dmesg", "[    4.1] board_touch 1-0027: bound at 0x27\n"
                                 "[   22.5] board_touch 1-0027: calibration 1060 1300 3100 "
                                 "1300 1060 2850 3100 2850\n");
        write("share/out/fb0.bits_per_pixel", "32\n");
        // 400 bytes per line is 100 pixels at 4 bytes each, with no padding.
        write("share/out/fb0.stride", "400\n");
        write("share/out/fb0.pan", "0,0\n");
        write_screen(25, 20, 0);
    }

    void TearDown() override { EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0); }

    static std::string good_transcript()
    {
        return "fb: 100x80, 32bpp, line_length=400\n"
               "touch the TL marker and hold still...\n  TL: raw=(1060,1300)\n"
               "touch the TR marker and hold still...\n  TR: raw=(3100,1300)\n"
               "touch the BL marker and hold still...\n  BL: raw=(1060,2850)\n"
               "touch the BR marker and hold still...\n  BR: raw=(3100,2850)\n"
               "touch the CTR marker and hold still...\n  CTR: raw=(2100,2100)\n"
               "swipe left to right along the line, then lift...\n"
               "swipe raw=(2100,2100) -> screen=(50,40)\nhorizontal swipe test done\n"
               "swipe top to bottom along the line, then lift...\n"
               "swipe raw=(2100,2100) -> screen=(50,40)\nvertical swipe test done\n"
               "calibration applied\ncalibration done -- touch anywhere to draw\n"
               "raw=(1100,1100) -> screen=(25,20)\n";
    }

    void write(const std::string &name, const std::string &text) const
    {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << text;
    }

    // The final screen: one dot, and `spare` bytes of memory after the screen.
    void write_screen(int x, int y, std::size_t spare, std::uint8_t spare_value = 0) const
    {
        // 100 * 80 * 4 = 32000 bytes of screen, followed by the spare bytes.
        std::string fb(std::size_t{100} * 80 * 4 + spare, '\0');
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // For a dot at (25,20), the top-left pixel of the 3x3 block is (24,19) at byte 4 *
                // (19 * 100 + 24) = 7696.
                const auto at = 4 * static_cast<std::size_t>((y + dy) * 100 + x + dx);
                fb.replace(at, 4, 4, '\xff');
            }
        }
        if (spare > 0) {
            // Only the last spare byte is set, so the judge has to look at the whole tail to find
            // it.
            fb.back() = static_cast<char>(spare_value);
        }
        write("share/out/fb0.raw", fb);
    }

    std::string judge(bool *passed) const
    {
        std::string report;
        *passed = check_case(c, dir + "/board.case", dir, &report);
        return report;
    }

    static std::string replaced(std::string text, const std::string &from, const std::string &to)
    {
        // Replaces only the first occurrence of from.
        text.replace(text.find(from), from.size(), to);
        return text;
    }
};

TEST_F(BoardJudge, PassesACorrectRunAndPicturesItsScreen)
{
    bool passed = false;
    const std::string report = judge(&passed);
    EXPECT_TRUE(passed) << report;
    // A passing run still leaves a PNG of the final screen in the folder.
    EXPECT_EQ(access((dir + "/screen-final.png").c_str(), R_OK), 0);
}

TEST_F(BoardJudge, SaysWhichLineOfTheTranscriptDiffers)
{
    write("share/out/transcript",
          replaced(good_transcript(), "  BL: raw=(1060,2850)", "  BL: raw=(1061,2850)"));
    bool passed = true;
    std::string report = judge(&passed);
    EXPECT_FALSE(passed);
    EXPECT_NE(report.find("transcript line 7 differs:\n  expected:   BL: raw=(1060,2850)\n"
                          "  got:        BL: raw=(1061,2850)"),
              std::string::npos)
        << report;

    write("share/out/transcript",
          replaced(good_transcript(), "raw=(1100,1100) -> screen=(25,20)\n", ""));
    report = judge(&passed);
    EXPECT_NE(report.find("transcript line 20 differs"), std::string::npos) << report;
    EXPECT_NE(report.find("(end of transcript)"), std::string::npos) << report;

    write("share/out/transcript", good_transcript() + "raw=(1,1) -> screen=(0,0)\n");
    report = judge(&passed);
    EXPECT_NE(report.find("goes on after the script's last line"), std::string::npos) << report;

    write("share/out/transcript",
          replaced(good_transcript(), "line_length=400", "line_length=800"));
    report = judge(&passed);
    EXPECT_NE(report.find("transcript line 1 differs"), std::string::npos) << report;
}

TEST_F(BoardJudge, SaysWhereTheScreenDiffers)
{
    // The expected dot covers x 24 to 26. Moving the dot one pixel right leaves (24,19) black, the
    // first pixel the report names.
    write_screen(26, 20, 0);
    bool passed = true;
    std::string report = judge(&passed);
    EXPECT_FALSE(passed);
    EXPECT_NE(report.find("screen final differs"), std::string::npos) << report;
    EXPECT_NE(report.find("(24,19): expected white"), std::string::npos) << report;
    EXPECT_EQ(access((dir + "/difference-final.png").c_str(), R_OK), 0);

    // The screen itself is right, but one byte of memory past it is not zero.
    write_screen(25, 20, 4096, 0x10);
    report = judge(&passed);
    EXPECT_FALSE(passed);
    EXPECT_NE(report.find("outside the visible pixels"), std::string::npos) << report;
}

TEST_F(BoardJudge, SaysWhenTheCalibratedPointIsFarFromWhereItWasMeant)
{
    // The transcript and the screen agree with each other, but the panel maps raw 1100 to (1100 -
    // 100) / 40 = 25, not 40.
    write("share/out/transcript", replaced(good_transcript(), "screen=(25,20)", "screen=(40,20)"));
    write_screen(40, 20, 0);
    bool passed = true;
    const std::string report = judge(&passed);
    EXPECT_FALSE(passed);
    EXPECT_NE(report.find("raw (1100,1100) was meant for screen (25,20) but was mapped to (40,20)"),
              std::string::npos)
        << report;
}

TEST_F(BoardJudge, SaysHowTheRunEndedAndWhatTheDriverLogged)
{
    // The run is meant to be stopped after its reads and to log the real corners. Here it exits on
    // its own and logs other numbers, and both are reported.
    write("share/out/status", "0\n");
    write("share/out/stop", "exited\n");
    write("share/out/dmesg", "[   22.5] board_touch 1-0027: calibration 1 2 3 4 5 6 7 8\n");
    bool passed = true;
    const std::string report = judge(&passed);
    EXPECT_FALSE(passed);
    EXPECT_NE(report.find("ended by itself with status 0"), std::string::npos) << report;
    EXPECT_NE(report.find("kernel log: expected exactly \"calibration 1060 1300 3100 1300 1060 "
                          "2850 3100 2850\""),
              std::string::npos)
        << report;
}

TEST_F(BoardJudge, StartUpFailureMustPrintOneLineAndLeaveTheScreen)
{
    std::istringstream text("device-tree fb-pl111-32\nstartup-failure open fb0: No such file\n");
    std::string error;
    ASSERT_TRUE(parse_case(text, &c, &error)) << error;
    // A start-up failure prints just the error, with no geometry line.
    write("share/out/transcript", "open fb0: No such file\n");
    write("share/out/status", "1\n");
    write("share/out/stop", "exited\n");
    write("share/out/dmesg", "");
    bool passed = false;
    std::string report = judge(&passed);
    EXPECT_TRUE(passed) << report;

    // The judge compares this earlier capture with the final one, so a different content means the
    // screen changed.
    write("share/out/fb0-before.raw", "something else");
    write("share/out/transcript", "fb: 100x80, 32bpp, line_length=400\nopen fb0: No such file\n");
    report = judge(&passed);
    EXPECT_FALSE(passed);
    EXPECT_NE(report.find("transcript differs"), std::string::npos) << report;
    EXPECT_NE(report.find("the screen changed"), std::string::npos) << report;
}

}  // namespace
