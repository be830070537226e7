// A long free-drawing run on the stand-in: a million controller reads, 30 %
// of them garbage (bad checksums, short reads, read errors, no finger).
// The program's memory and descriptors must stay flat from start to end,
// and every report with a finger must be traced, in order.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "case_check.h"
#include "scenario.h"
#include "test_support.h"
#include "text_files.h"

namespace {

using sim_test::quoted;

constexpr long BLOCKS = 25000;  // 40 reads each
constexpr long TOUCHES_PER_RUN = 14;
constexpr long GARBAGE_PER_BLOCK = 12;
constexpr long USAGE_EVERY = 20000;
// Memory that is no file's or shared memory's may move by a few pages (the
// C library's buffers); a leak of one allocation per report would add tens
// of megabytes. The whole resident size also grows by the framebuffer
// pages the program first draws on late, up to the framebuffer's size.
constexpr long ANON_SLACK_KIB = 64;
constexpr long RSS_SLACK_KIB = 800 * 480 * 4 / 1024 + ANON_SLACK_KIB;

struct usage_sample {
    long long reads;
    long rss_kib;
    long anon_kib;
    int descriptors;
};

TEST(Soak, AMillionReadsWithGarbageKeepMemoryAndDescriptorsFlat)
{
    const std::string base = std::string(SIM_TEST_OUT) + "/soak";
    // The calibration comes from the cases' folder, through a link: a
    // scenario line is split at blanks, and the folder's path may hold some.
    ASSERT_TRUE(sim_test::make_folders(SIM_TEST_OUT));
    ASSERT_TRUE(sim_test::relink_folder(std::string(SIM_CASES_DIR) + "/include",
                                        std::string(SIM_TEST_OUT) + "/soak-include"));

    // Two resting fingers per block, garbage between and after them; the
    // positions follow a fixed walk over the whole raw range.
    std::string text = "usage-every " + std::to_string(USAGE_EVERY) +
                       "\nlimit virtual-time 100000\n"
                       "screen 800x480 bpp=32\nsysfs i2c-1\nsysfs 1-0026 calibration\n"
                       "include soak-include/quick-run.scn\n";
    std::vector<std::pair<int, int>> touches;
    unsigned walk = 12345;
    const auto next = [&walk] {
        walk = walk * 1103515245U + 12345U;
        return static_cast<int>((walk >> 8U) % 4096U);
    };
    for (long b = 0; b < BLOCKS; ++b) {
        const int x1 = next(), y1 = next(), x2 = next(), y2 = next();
        text += "touch " + std::to_string(x1) + " " + std::to_string(y1) +
                " x14\nbad-checksum x2\n" + "touch " + std::to_string(x2) + " " +
                std::to_string(y2) + " x14\nshort 20 x3\nerror EIO x3\nlift x2\nnofinger-ff x2\n";
        touches.insert(touches.end(), TOUCHES_PER_RUN, {x1, y1});
        touches.insert(touches.end(), TOUCHES_PER_RUN, {x2, y2});
    }
    if (FILE *f = std::fopen((base + ".scn").c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // The run takes a minute or two on a busy machine; the wall-clock limit
    // only catches a hang.
    const std::string command = quoted(SIM_RUNNER) + " " + quoted(base + ".scn") + " --out " +
                                quoted(base) + " --quiet --screenshots none --timeout 1800 -- " +
                                quoted(TOUCHCAL_BINARY) + " > " + quoted(base + ".txt");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 99);

    std::string events;
    ASSERT_TRUE(sim::read_text_file(base + "/events.log", &events));
    std::vector<usage_sample> usage;
    long long garbage = 0;
    long long reads = 0;
    for (const std::string &line : sim::split_lines(events)) {
        usage_sample u{};
        if (std::sscanf(line.c_str(),
                        "%*s usage reads %lld rss %ld KiB anonymous %ld KiB descriptors %d",
                        &u.reads, &u.rss_kib, &u.anon_kib, &u.descriptors) == 4) {
            usage.push_back(u);
        }
        if (line.find(" read fd 3 43 -> ") != std::string::npos) {
            ++reads;
            const bool bad = line.find("-> 43 touch ") == std::string::npos;
            garbage += bad ? 1 : 0;
        }
    }
    const long long soak_reads = BLOCKS * 40;
    EXPECT_GE(reads, soak_reads);
    EXPECT_GE(garbage, BLOCKS * GARBAGE_PER_BLOCK);
    ASSERT_EQ(usage.size(), static_cast<std::size_t>(reads / USAGE_EVERY)) << "usage lines";
    const usage_sample &first = usage.front();
    const usage_sample &last = usage.back();
    for (const usage_sample &u : usage) {
        EXPECT_EQ(u.descriptors, first.descriptors) << "after " << u.reads << " reads";
        EXPECT_LE(u.anon_kib, first.anon_kib + ANON_SLACK_KIB) << "after " << u.reads << " reads";
        EXPECT_LE(u.rss_kib, first.rss_kib + RSS_SLACK_KIB) << "after " << u.reads << " reads";
    }

    // After the announcement every status line is a trace line, one per
    // report with a finger, in the order the controller sent them.
    std::string stream;
    ASSERT_TRUE(sim::read_text_file(base + "/stderr.txt", &stream));
    const std::string done = "calibration done -- touch anywhere to draw\n";
    const auto from = stream.find(done);
    ASSERT_NE(from, std::string::npos);
    std::size_t traced = 0;
    std::size_t wrong = 0;
    for (const std::string &line : sim::split_lines(stream.substr(from + done.size()))) {
        int x = -1, y = -1, sx = -1, sy = -1;
        const bool trace =
            std::sscanf(line.c_str(), "raw=(%d,%d) -> screen=(%d,%d)", &x, &y, &sx, &sy) == 4;
        if (!trace || traced >= touches.size() || touches[traced] != std::make_pair(x, y)) {
            if (wrong++ < 3) {
                ADD_FAILURE() << "status line " << traced << " after the announcement: " << line;
            }
        }
        ++traced;
    }
    EXPECT_EQ(traced, touches.size());
    EXPECT_EQ(wrong, 0U);
    std::printf("soak: %lld reads, %lld of them garbage (%.1f %%), %zu traced; after %lld reads "
                "rss %ld KiB (anonymous %ld), after %lld rss %ld KiB (anonymous %ld); "
                "descriptors %d and %d\n",
                reads, garbage, 100.0 * static_cast<double>(garbage) / static_cast<double>(reads),
                traced, first.reads, first.rss_kib, first.anon_kib, last.reads, last.rss_kib,
                last.anon_kib, first.descriptors, last.descriptors);
    if (!HasFailure()) {
        // Some hundred megabytes of log; the verdict is all that is kept.
        std::remove((base + "/events.log").c_str());
        std::remove((base + "/stderr.txt").c_str());
        std::remove((base + ".scn").c_str());
    }
}

}  // namespace
