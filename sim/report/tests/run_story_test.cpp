// The story of a run read back from its event log, and the names its
// screenshots get.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report_page.h"
#include "run_story.h"
#include "screen.h"
#include "text_files.h"

namespace {

// Each case pairs a printed line with the phase and stem step_name must return.
TEST(StepName, NamesEachLineTheProgramPrintsForAPerson)
{
    const struct {
        const char *text;
        const char *phase;
        const char *name;
    } cases[] = {
        {"fb: 800x480, 32bpp, line_length=3200", "start", "start-screen"},
        {"touch the TL marker and hold still...", "marker", "marker-TL-prompt"},
        {"touch the CTR marker and hold still...", "marker", "marker-CTR-prompt"},
        {"  BR: raw=(3789,3682)", "marker", "marker-BR-captured"},
        {"swipe left to right along the line, then lift...", "swipe", "swipe-horizontal-prompt"},
        {"swipe top to bottom along the line, then lift...", "swipe", "swipe-vertical-prompt"},
        {"horizontal swipe test done", "swipe", "swipe-horizontal-done"},
        {"vertical swipe test done", "swipe", "swipe-vertical-done"},
        {"calibration applied", "handoff", "handoff-applied"},
        {"kernel touch driver rejected calibration: Invalid argument", "handoff",
         "handoff-rejected"},
        {"kernel touch driver not found (no sysfs calibration attribute)", "handoff",
         "handoff-not-found"},
        {"calibration done -- touch anywhere to draw", "drawing", "drawing-start"},
        {"something else", "other", "status"},
        // A name from the program's words holds nothing but a file name's.
        {"touch the A/B marker and hold still...", "marker", "marker-A-B-prompt"},
    };
    for (const auto &c : cases) {
        std::string phase;
        EXPECT_EQ(sim::step_name(c.text, &phase), c.name) << c.text;
        EXPECT_EQ(phase, c.phase) << c.text;
    }
}

const char EVENTS[] =
    "0.000000 status 1 \"fb: 8x8, 32bpp, line_length=32\\n\" screen-0001.png\n"
    "0.000000 status 2 \"touch the TL marker and hold still...\\n\" screen-0002.png\n"
    "0.020000 read fd 3 43 -> 43 lift (operator: idle)\n"
    "0.040000 read fd 3 43 -> 43 touch 100 200 (operator: marker TL at 1,1)\n"
    "0.060000 read fd 3 43 -> 43 touch 101 201 (operator: marker TL at 1,1)\n"
    "0.080000 read fd 3 43 -> 5 (short)\n"
    "1.000000 status 3 \"  TL: raw=(100,200)\\n\" screen-0003.png\n"
    "1.000000 status 4 \"calibration done -- touch anywhere to draw\\n\" screen-0004.png\n"
    "1.020000 read fd 3 43 -> 43 touch 300 300 (operator: grid 1 at 4,4)\n"
    "1.020000 status 5 \"raw=(300,300) -> screen=(4,4)\\n\"\n"
    "1.040000 read fd 3 43 -> 43 touch 301 300 (operator: grid 1 at 4,4)\n"
    "1.040000 status 6 \"raw=(301,300) -> screen=(4,4)\\n\"\n"
    "1.060000 read fd 3 43 -> scenario ran out (operator done)\n"
    "1.060000 end scenario ran out\n";

TEST(ParseStory, TellsPromptsAndOutcomesAndCountsTheReportsBetween)
{
    sim::run_story story;
    std::string error;
    ASSERT_TRUE(sim::parse_story(EVENTS, &story, &error)) << error;
    ASSERT_EQ(story.steps.size(), 4U);  // the trace lines are counted, not told
    EXPECT_EQ(story.steps[1].text, "touch the TL marker and hold still...");
    EXPECT_EQ(story.steps[1].shot, "screen-0002.png");
    // The TL prompt gets the two touch reads. The lift read and the short read count in reads but
    // not in touched.
    EXPECT_EQ(story.steps[1].touched, 2);
    EXPECT_EQ(story.steps[1].traced, 0);
    // The captured line at status 3 has no reads after it. The drawing step gets the two touches
    // at 1.02 and 1.04 and the two traces.
    EXPECT_EQ(story.steps[2].touched, 0);
    EXPECT_EQ(story.steps[3].touched, 2);
    EXPECT_EQ(story.steps[3].traced, 2);
    ASSERT_EQ(story.steps[3].trace.size(), 2U);
    EXPECT_EQ(story.steps[3].trace[1], "raw=(301,300) -> screen=(4,4)");
    // Six reads are counted: lift, two touches, the short read and two more touches. The "scenario
    // ran out" read fails the numeric scan and is not counted.
    EXPECT_EQ(story.reads, 6);  // the short read counts, the end does not
    // Two finger reports in the marker step plus two in the drawing step.
    EXPECT_EQ(story.touched, 4);
    EXPECT_EQ(story.end, "scenario ran out");

    const std::string text = sim::story_text(story);
    // The phase padded to 8 columns, then the step's count line indented beneath it.
    EXPECT_NE(text.find("  marker   touch the TL marker and hold still...\n"
                        "             (2 reports with a finger)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(2 reports with a finger, 2 traced)"), std::string::npos) << text;
    // Trace lines are counted in the terminal story but never printed there.
    EXPECT_EQ(text.find("-> screen="), std::string::npos) << text;

    // A log with reads but no status line fails, and so does a status line without a quoted text.
    EXPECT_FALSE(sim::parse_story("0.0 read fd 3 43 -> 43 lift\n", &story, &error));
    EXPECT_FALSE(sim::parse_story("0.0 status 1 broken\n", &story, &error));
}

TEST(NameScreenshots, DropsBlackScreensAndNamesTheRestByPlaceAndStep)
{
    // The folder is wiped and made again, so files left by an earlier run cannot satisfy the
    // checks that files exist.
    const std::string dir = std::string(SIM_TEST_OUT) + "/story-shots";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    std::string error;
    sim::image black{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)};
    sim::image cross = black;
    // Byte (4*8+4)*3 = 108 is the red channel of pixel (4,4).
    cross.rgb[(4 * 8 + 4) * 3] = 255;  // one lit pixel is something to see
    // The picture sequence is black, lit, black, lit, with a lit final screen. Step 4 repeats step
    // 2's picture but is kept, because black step 3 became the screen it is compared with.
    ASSERT_TRUE(sim::write_png(dir + "/screen-0001.png", black, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0002.png", cross, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0003.png", black, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0004.png", cross, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-final.png", cross, &error)) << error;

    sim::run_story story;
    ASSERT_TRUE(sim::parse_story(EVENTS, &story, &error)) << error;
    std::string final_shot;
    ASSERT_TRUE(sim::name_screenshots(dir, &story, &final_shot, &error)) << error;
    EXPECT_TRUE(story.steps[0].blank);
    EXPECT_EQ(story.steps[0].shot, "");
    EXPECT_EQ(story.steps[1].shot, "02-marker-TL-prompt.png");
    EXPECT_TRUE(story.steps[2].blank);
    EXPECT_EQ(story.steps[3].shot, "04-drawing-start.png");
    // Four steps, so the final screen takes place 5.
    EXPECT_EQ(final_shot, "05-drawing-final.png");
    // A file counts as present when it can be read as text.
    const auto exists = [&dir](const std::string &name) {
        std::string text;
        return sim::read_text_file(dir + "/" + name, &text);
    };
    // "01-start-screen.png" must never appear, since the black first screen is deleted instead of
    // renamed.
    for (const char *gone : {"screen-0001.png", "screen-0002.png", "screen-0003.png",
                             "screen-0004.png", "screen-final.png", "01-start-screen.png"}) {
        EXPECT_FALSE(exists(gone)) << gone;
    }
    for (const char *kept :
         {"02-marker-TL-prompt.png", "04-drawing-start.png", "05-drawing-final.png"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
}

// A screen like the one before it is named, not kept twice; the screen the
// operator saw a cross on gets a crop around that cross, which stays black
// beyond the screen's edge.
TEST(NameScreenshots, NamesAnUnchangedScreenAndCropsAroundTheCross)
{
    // Steps 1 to 3 show the same picture with one green pixel; step 4 adds a red pixel at (6,6)
    // and so differs.
    const std::string dir = std::string(SIM_TEST_OUT) + "/story-unchanged";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    std::string error;
    sim::image cross{8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 0)};
    // Byte (1*8+2)*3+1 is the green channel of pixel (2,1).
    cross.rgb[(1 * 8 + 2) * 3 + 1] = 255;  // green at (2,1)
    sim::image other = cross;
    other.rgb[(6 * 8 + 6) * 3] = 255;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0001.png", cross, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0002.png", cross, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0003.png", cross, &error)) << error;
    ASSERT_TRUE(sim::write_png(dir + "/screen-0004.png", other, &error)) << error;
    const char events[] =
        "0.0 status 1 \"touch the TL marker and hold still...\\n\" screen-0001.png\n"
        "0.0 operator sees cross \"TL\" at 2,1\n"
        "0.1 status 2 \"  TL: raw=(100,200)\\n\" screen-0002.png\n"
        "0.2 status 3 \"calibration applied\\n\" screen-0003.png\n"
        "0.3 status 4 \"calibration done -- touch anywhere to draw\\n\" screen-0004.png\n";
    sim::run_story story;
    ASSERT_TRUE(sim::parse_story(events, &story, &error)) << error;
    ASSERT_EQ(story.steps.size(), 4U);
    EXPECT_TRUE(story.steps[0].cross_seen);
    EXPECT_FALSE(story.steps[1].cross_seen);
    std::string final_shot;
    ASSERT_TRUE(sim::name_screenshots(dir, &story, &final_shot, &error)) << error;
    EXPECT_EQ(story.steps[0].shot, "01-marker-TL-prompt.png");
    // Both unchanged steps name step 1's file, not each other's, because before_name moves only on
    // kept screens; being unchanged, they are not marked blank.
    for (const std::size_t unchanged : {1U, 2U}) {
        EXPECT_EQ(story.steps[unchanged].shot, "") << unchanged;
        EXPECT_FALSE(story.steps[unchanged].blank) << unchanged;
        EXPECT_EQ(story.steps[unchanged].same_as, "01-marker-TL-prompt.png") << unchanged;
    }
    EXPECT_EQ(story.steps[3].shot, "04-drawing-start.png");
    EXPECT_EQ(story.steps[3].same_as, "");
    EXPECT_FALSE(std::filesystem::exists(dir + "/screen-0002.png"));
    // The handoff step reused step 1's picture, so no file of its own was written.
    EXPECT_FALSE(std::filesystem::exists(dir + "/03-handoff-applied.png"));

    ASSERT_EQ(story.steps[0].cross_shot, "01-marker-TL-cross.png");
    EXPECT_EQ(story.steps[3].cross_shot, "");
    sim::image crop;
    ASSERT_TRUE(sim::read_png(dir + "/01-marker-TL-cross.png", &crop, &error)) << error;
    // The crop has 2*20+1 = 41 pixels per side.
    const unsigned side = 2 * sim::CROSS_CROP_REACH + 1;
    ASSERT_EQ(crop.width, side);
    ASSERT_EQ(crop.height, side);
    std::size_t lit = 0;
    for (const std::uint8_t v : crop.rgb) {
        lit += v != 0 ? 1 : 0;
    }
    // Centred on (2,1) of an 8x8 screen, the crop reaches 18 pixels beyond the left edge and 19
    // beyond the top; those stay zero. Only the green byte is non-zero.
    EXPECT_EQ(lit, 1U);  // the screen's one lit pixel, and nothing from beyond its edge
    // The cross centre sits at (REACH, REACH) in the crop.
    const sim::rgb centre = sim::image_pixel(crop, sim::CROSS_CROP_REACH, sim::CROSS_CROP_REACH);
    EXPECT_EQ(centre.g, 255);
}

TEST(ReportPage, EscapesWhatItQuotes)
{
    // Each of <, >, & and the double quote becomes its entity; other characters pass through.
    EXPECT_EQ(sim::html_escaped("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
}

}  // namespace
