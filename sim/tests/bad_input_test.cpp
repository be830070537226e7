// What the stand-in does with input it cannot serve, and how it makes sure
// it is active in the program before the program's main runs.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_check.h"
#include "launch.h"
#include "scenario.h"
#include "sim_common.h"
#include "target_emulator.h"
#include "test_support.h"
#include "text_files.h"

namespace {

using sim_test::exists;
using sim_test::probe_command;
using sim_test::read_file;

void write_file(const std::string &path, const std::string &text)
{
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

std::string test_dir(const std::string &name)
{
    mkdir(SIM_TEST_OUT, 0755);
    return std::string(SIM_TEST_OUT) + "/" + name;
}

std::vector<char *> c_words(std::vector<std::string> *words)
{
    std::vector<char *> out;
    for (std::string &w : *words) {
        out.push_back(w.data());
    }
    out.push_back(nullptr);
    return out;
}

struct runner_result {
    int status;
    std::string out;  // the runner's standard output
    std::string err;  // its standard error
};

// Runs the runner with these words and extra environment settings.
runner_result run_runner(const std::string &name, std::vector<std::string> args,
                         const std::vector<std::string> &extra_env = {})
{
    const std::string base = test_dir(name);
    args.insert(args.begin(), SIM_RUNNER);
    // An extra setting takes the place of the environment's own.
    std::vector<std::string> env = extra_env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string setting = *e;
        const std::string key = setting.substr(0, setting.find('=') + 1);
        bool replaced = false;
        for (const std::string &x : extra_env) {
            replaced = replaced || x.rfind(key, 0) == 0;
        }
        if (!replaced) {
            env.push_back(setting);
        }
    }
    std::vector<char *> argv = c_words(&args);
    std::vector<char *> envp = c_words(&env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (base + ".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (base + ".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(base + ".stdout"),
            read_file(base + ".stderr")};
}

// The runner on a scenario, the probe as the program.
runner_result run_scenario(const std::string &name, const std::string &scenario_text,
                           std::vector<std::string> options, const std::vector<std::string> &ops,
                           const std::vector<std::string> &extra_env = {})
{
    const std::string base = test_dir(name);
    write_file(base + ".scn", scenario_text);
    std::vector<std::string> args = {base + ".scn", "--out", base};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    const std::vector<std::string> probe = probe_command();
    args.insert(args.end(), probe.begin(), probe.end());
    args.insert(args.end(), ops.begin(), ops.end());
    return run_runner(name, args, extra_env);
}

// ---------------------------------------------------------------------------
// Screens.

TEST(ScenarioScreen, RefusesScreensTheStandInCannotServe)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"screen 0x0\n", "t.scn:1: a 0x0 screen has no pixels"},
        {"screen 800x0\n", "t.scn:1: a 800x0 screen has no pixels"},
        {"screen 800x480 bpp=7\n", "t.scn:1: bpp=7 is not a depth the stand-in models"},
        {"screen 800x480 bpp=64\n", "t.scn:1: bpp=64 is not a depth the stand-in models"},
        {"screen 100000x100000\n",
         "t.scn:1: 100000x100000 at 32 bpp needs 40000000000 bytes of framebuffer memory"},
        // 2^34 bytes, which a 32-bit field would hold as 0.
        {"screen 65536x65536\n", "t.scn:1: 65536x65536 at 32 bpp needs 17179869184 bytes"},
        {"screen 800x480 smem_len=4294967295\n", "t.scn:1: smem_len=4294967295 is more than"},
        // An explicit 0 is not "fill it in".
        {"screen 2056891109x2 bpp=32 smem_len=0\n", "t.scn:1: smem_len must not be 0"},
        {"screen 800x480 virtual=800x4294967295\n", "needs 13743895344000 bytes"},
        // The operator looks at every pixel.
        {"screen 20000x20000 smem_len=4096\noperator\n",
         "t.scn:2: the operator cannot take in a screen of more than"},
    };
    for (const auto &c : cases) {
        sim::scenario sc{};
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(c.text, "t.scn", &sc, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "gave: " << error;
    }
}

// A NUL byte in the file must not cut a number short.
TEST(ScenarioScreen, ANumberIsTheWholeWord)
{
    for (const std::string &text : {std::string("screen 800x480 smem_len=4096\0"
                                                "77\n",
                                                32),
                                    std::string("screen 800x480 smem_len=\0"
                                                "9\n",
                                                27),
                                    std::string("limit virtual-time 2\0"
                                                "x\n",
                                                23)}) {
        sim::scenario sc{};
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(text, "t.scn", &sc, &error)) << text;
        EXPECT_NE(error.find("t.scn:1: "), std::string::npos) << error;
    }
}

// A limit must be a number: NaN passes no range check by comparing, and
// turning it into nanoseconds is undefined.
TEST(ScenarioLimits, NotANumberAndInfinityAreRefusedWithFileAndLine)
{
    for (const char *value :
         {"nan", "NaN", "-nan", "nan(0x1)", "inf", "-inf", "infinity", "1e400"}) {
        const std::string text = std::string("screen 16x8\nlimit virtual-time ") + value + "\n";
        sim::scenario sc{};
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(text, "t.scn", &sc, &error)) << value;
        EXPECT_EQ(error, std::string("t.scn:2: bad virtual time '") + value + "' (seconds)")
            << value;
    }
    sim::scenario sc{};
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("limit virtual-time 2.5s\n", "t.scn", &sc, &error)) << error;
    EXPECT_EQ(sc.max_virtual_ns, 2500000000LL);
}

// An include reads only a regular file of bounded size: a device that never
// ends, a FIFO without a writer or a folder is refused at once, with the
// line that names it.
TEST(ScenarioInclude, OnlyRegularFilesOfBoundedSizeAreRead)
{
    const std::string dir = test_dir("include-kinds");
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(sim_test::make_folders(dir + "/folder"));
    ASSERT_EQ(mkfifo((dir + "/fifo.scn").c_str(), 0644), 0);
    write_file(dir + "/small.scn", "touch 1 2 x3\n");
    // Sparse: one byte more than an input may hold, without the disk space.
    const int big = open((dir + "/big.scn").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, static_cast<off_t>(sim::MAX_INPUT_BYTES) + 1), 0);
    close(big);
    const struct {
        const char *path;
        const char *why;
    } cases[] = {
        {"fifo.scn", "not a regular file"},        {"/dev/zero", "not a regular file"},
        {"/dev/null", "not a regular file"},       {"folder", "a folder, not a file"},
        {"big.scn", "larger than 67108864 bytes"}, {"missing.scn", "No such file or directory"},
    };
    for (const auto &c : cases) {
        const std::string text = std::string("screen 16x8\n\ninclude ") + c.path + "\n";
        const std::string path = c.path[0] == '/' ? c.path : dir + "/" + c.path;
        sim::scenario sc{};
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(text, dir + "/main.scn", &sc, &error)) << c.path;
        EXPECT_EQ(error, "main.scn:3: cannot read '" + path + "': " + c.why) << c.path;
    }
    // Files that each include the next one twice are read twice as often
    // at each level: 127 reads of 700 kB here. What they read in all is
    // bounded.
    for (int level = 0; level < 7; ++level) {
        std::string text = "touch 1 1\n#";
        text.resize(700000, '#');
        text += "\n";
        if (level < 6) {
            const std::string next = "level" + std::to_string(level + 1) + ".scn";
            text += "include " + next + "\ninclude " + next + "\n";
        }
        write_file(dir + "/level" + std::to_string(level) + ".scn", text);
    }
    {
        sim::scenario sc{};
        std::string error;
        EXPECT_FALSE(sim::parse_scenario("include level0.scn\n", dir + "/main.scn", &sc, &error));
        EXPECT_EQ(error.rfind("level", 0), 0U) << error;
        EXPECT_NE(error.find(": the includes read more than 67108864 bytes in all"),
                  std::string::npos)
            << error;
    }
    // The scenario itself, named to the runner, is read the same way.
    sim::scenario sc{};
    std::string error;
    EXPECT_FALSE(sim::load_scenario(dir + "/fifo.scn", &sc, &error));
    EXPECT_EQ(error, dir + "/fifo.scn: not a regular file");
    ASSERT_TRUE(sim::parse_scenario("include small.scn\n", dir + "/main.scn", &sc, &error))
        << error;
    EXPECT_EQ(sim::answer_count(sc), 3);
}

TEST(ScenarioScreen, HugeGeometriesWithLittleMemoryStayAccepted)
{
    const struct {
        const char *text;
        unsigned xres, yres, line_length, smem_len;
    } cases[] = {
        {"screen 2147483648x2 bpp=32 line_length=4 smem_len=4096", 2147483648U, 2, 4, 4096},
        {"screen 1x4294967295 bpp=16 line_length=2 smem_len=4096", 1, 4294967295U, 2, 4096},
        {"screen 800x480 xoffset=6 yoffset=4294967283 line_length=4294967285 smem_len=4096", 800,
         480, 4294967285U, 4096},
        {"screen 4294967295x4294967295 smem_len=4096", 4294967295U, 4294967295U, 0, 4096},
        {"screen 7680x4320 bpp=32", 7680, 4320, 30720, 7680U * 4320U * 4U},
        {"screen 1x1 bpp=8", 1, 1, 1, 1},
    };
    for (const auto &c : cases) {
        sim::scenario sc{};
        std::string error;
        ASSERT_TRUE(sim::parse_scenario(c.text, "t.scn", &sc, &error)) << c.text << ": " << error;
        EXPECT_EQ(sc.fb.xres, c.xres) << c.text;
        EXPECT_EQ(sc.fb.yres, c.yres) << c.text;
        if (c.line_length != 0) {
            EXPECT_EQ(sc.fb.line_length, c.line_length) << c.text;
        }
        EXPECT_EQ(sc.fb.smem_len, c.smem_len) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The runner's own input and report.

TEST(RunnerInput, HelpPrintsUsageAndSucceeds)
{
    for (const char *word : {"--help", "-h"}) {
        const runner_result r = run_runner("help", {word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out.rfind("usage: touchcal-sim SCENARIO", 0), 0U) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Time limits are finite numbers of seconds above 0.
    for (const char *option : {"--timeout", "--start-timeout"}) {
        for (const char *value : {"nan", "-nan", "inf", "1e400", "0", "-1", "5x", ""}) {
            const runner_result r = run_runner("bad-time", {"x.scn", option, value, "--", "true"});
            EXPECT_EQ(r.status, 2) << option << " " << value;
            EXPECT_EQ(r.err.rfind("touchcal-sim: " + std::string(option) +
                                      " wants a number of seconds above 0 and at most a year, "
                                      "not '" +
                                      value + "'\n",
                                  0),
                      0U)
                << r.err;
        }
    }
    const runner_result wrong = run_runner("wrong-option", {"--frobnicate"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err.rfind("touchcal-sim: unexpected argument '--frobnicate'\nusage:", 0), 0U)
        << wrong.err;
}

// A command line without a program is a mistake, refused before the
// output folder is touched. What an earlier run left (the folder a runner
// with this fault made) is gone first, and what this one leaves after it.
TEST(RunnerInput, AnEmptyProgramOrASecondDashDashIsRefused)
{
    const std::string dir = test_dir("no-program");
    const auto clear = [&dir] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        for (const char *end : {".scn", ".stdout", ".stderr"}) {
            std::filesystem::remove(dir + end, ignored);
        }
    };
    clear();
    for (const std::vector<std::string> &program :
         {std::vector<std::string>{""}, std::vector<std::string>{"--", SIM_PROBE}}) {
        write_file(dir + ".scn", "screen 16x8\n");
        std::vector<std::string> args = {dir + ".scn", "--out", dir, "--"};
        args.insert(args.end(), program.begin(), program.end());
        const runner_result r = run_runner("no-program", args);
        EXPECT_EQ(r.status, 2) << program[0];
        EXPECT_EQ(r.err.rfind("touchcal-sim: '-- PROGRAM' wants a program, not '" + program[0] +
                                  "'\nusage:",
                              0),
                  0U)
            << r.err;
        EXPECT_FALSE(exists(dir)) << program[0];
        clear();
    }
}

// Numbers in a case are decimal and within range: a number that would
// wrap (to 0 or 1) or be read as octal is refused with its line.
TEST(CaseFile, NumbersThatWouldBeMisreadAreRefused)
{
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"pixel 4294967296 5 white", ":4: expected 'pixel X Y COLOUR [@N]'"},
        {"pixel 1 -9999999999 white", ":4: expected 'pixel X Y COLOUR [@N]'"},
        {"lit 3 @4294967297", ":4: bad @N"},
        {"pixel 0 0 white @0x10", ":4: bad @N"},
        {"exit 0143", ":4: exit wants a status"},
        {"exit 0x10", ":4: exit wants a status"},
    };
    for (const auto &c : cases) {
        const std::string path = test_dir("misread") + ".case";
        write_file(path, std::string("[scenario]\nscreen 16x8\n[expect]\n") + c.line + "\n");
        sim::test_case tc{};
        std::string error;
        EXPECT_FALSE(sim::parse_case(path, &tc, &error)) << c.line;
        EXPECT_EQ(error.rfind(std::string("misread.case") + c.message, 0), 0U)
            << c.line << ": " << error;
    }
    // What is well written still reads as written.
    const std::string path = test_dir("well-read") + ".case";
    write_file(path, "[scenario]\nscreen 16x8\n[expect]\nexit 143\npixel 7 0 white @2\n"
                     "fb-bytes 0x10 00\n");
    sim::test_case tc{};
    std::string error;
    ASSERT_TRUE(sim::parse_case(path, &tc, &error)) << error;
    EXPECT_EQ(tc.exit_status, 143);
    ASSERT_EQ(tc.checks.size(), 2U);
    EXPECT_EQ(tc.checks[0].x0, 7);
    EXPECT_EQ(tc.checks[0].shot, 2U);
}

// Mistakes in the scenario or the profiles it names are reported before
// anything runs, and the previous run's outputs stay.
TEST(RunnerInput, ABadScenarioIsReportedBeforeTheOutputFolderIsTouched)
{
    const struct {
        const char *name;
        const char *text;
        const char *message;
    } cases[] = {
        {"bad-depth", "screen 800x480 bpp=7\n", "bad-depth.scn:1: bpp=7 is not a depth"},
        {"bad-size", "screen 100000x100000\n", "bad-size.scn:1: 100000x100000 at 32 bpp needs"},
        {"bad-panel", "screen 320x240\noperator\npanel nosuch.panel\n",
         "bad-panel.scn:3: cannot read '"},
        {"bad-operator", "screen 320x240\noperator hold_polls=-3\n", "hold_polls"},
        {"sysfs-parent", "sysfs ..\n", "sysfs-parent.scn:1: sysfs wants NAME"},
        {"sysfs-itself", "sysfs . calibration\n", "sysfs-itself.scn:1: sysfs wants NAME"},
    };
    for (const auto &c : cases) {
        const std::string dir = test_dir(c.name);
        const runner_result good = run_scenario(c.name, "", {}, {"sleep"});
        ASSERT_EQ(good.status, 0) << good.err;
        ASSERT_TRUE(exists(dir + "/events.log"));
        const runner_result r = run_scenario(c.name, c.text, {}, {"sleep"});
        EXPECT_EQ(r.status, sim::EXIT_SETUP) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(exists(dir + "/events.log")) << c.name << ": the previous run is gone";
    }
}

TEST(RunnerReport, TheSummaryNamesOnlyWhatTheRunWrote)
{
    const std::string dir = test_dir("outputs-none");
    const runner_result none = run_scenario("outputs-none", "", {"--screenshots", "none"}, {});
    EXPECT_EQ(none.out, "touchcal-sim: " + probe_command()[0] +
                            " ended with status 0 after 0 reads, 0.000000 s of virtual time\n"
                            "touchcal-sim: outputs in " +
                            dir + "/: stderr.txt, events.log, fb-final.raw, sysfs/\n");
    const runner_result each = run_scenario("outputs-each", "screen 16x8\n", {}, {});
    EXPECT_NE(each.out.find("/: stderr.txt, events.log, screen-final.png, fb-final.raw, sysfs/\n"),
              std::string::npos)
        << each.out;
}

// A screenshot that could not be written is not among the outputs, and the
// summary says so.
TEST(RunnerReport, AScreenshotThatCannotBeWrittenIsNamedAsNotWritten)
{
    const std::string dir = test_dir("shot-unwritable");
    // A folder in the screenshot's place, made during the run by a helper
    // (which has no stand-in).
    std::string command;
    for (const std::string &w : probe_command()) {
        command += " " + sim_test::quoted(w);
    }
    write_file(dir + ".scn", "screen 16x8\n");
    const runner_result r = run_runner(
        "shot-unwritable",
        {dir + ".scn", "--out", dir, "--screenshots", "final", "--program", SIM_PROBE, "--",
         "/bin/sh", "-c", "mkdir \"$TOUCHCAL_SIM_OUT/screen-final.png\" && exec" + command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/: stderr.txt, events.log, fb-final.raw, sysfs/\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("touchcal-sim: screenshot not written: screen-final.png: "),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(dir + "/screen-final.png"));
#if TOUCHCAL_SIM_HAVE_LIBPNG
    // libpng writes no row of more than a million pixels.
    const runner_result wide =
        run_scenario("shot-too-wide", "screen 1100000x1\n", {"--screenshots", "final"}, {});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.out.find("screen-final.png,"), std::string::npos) << wide.out;
    EXPECT_NE(wide.out.find("touchcal-sim: screenshot not written: screen-final.png: "),
              std::string::npos)
        << wide.out;
    EXPECT_FALSE(exists(test_dir("shot-too-wide") + "/screen-final.png"));
#endif
}

TEST(RunnerReport, ACapSaysWhichCapStoppedTheRun)
{
    const runner_result r =
        run_scenario("cap-named", "limit virtual-time 1.5\n", {"--screenshots", "none"}, {"sleep"});
    EXPECT_EQ(r.status, sim::EXIT_CAP);
    EXPECT_NE(r.out.find(" ended with status 98 (safety cap reached: virtual-time) after 0 reads"),
              std::string::npos)
        << r.out;
}

// ---------------------------------------------------------------------------
// The stand-in is active before main, or the program does not go on.

TEST(StandInHandshake, APreloadPathWithBlanksOrColonsStillLoads)
{
    const std::string tmp = test_dir("link-tmp");
    std::filesystem::remove_all(tmp);
    ASSERT_TRUE(sim_test::make_folders(tmp));
    for (const char *folder : {"with blank", "with:colon", "with\ttab"}) {
        const std::string dir = test_dir(folder);
        mkdir(dir.c_str(), 0755);
        const std::string library = dir + "/libtouchcal_sim_preload.so";
        std::error_code copied;
        std::filesystem::copy_file(SIM_PRELOAD, library,
                                   std::filesystem::copy_options::overwrite_existing, copied);
        ASSERT_FALSE(copied) << copied.message();
        const runner_result r =
            run_scenario("odd-preload", "", {"--preload", library, "--screenshots", "none"},
                         {"device:/sys/kernel"}, {"TMPDIR=" + tmp});
        // Only the stand-in answers ENOENT for /sys/kernel (a folder).
        EXPECT_EQ(r.status, 0) << folder << ": " << r.err;
        EXPECT_EQ(read_file(test_dir("odd-preload") + "/stdout.txt"),
                  "open /sys/kernel -> -1 ENOENT\n")
            << folder;
    }
    // The links are gone with the runs.
    EXPECT_EQ(rmdir(tmp.c_str()), 0) << "links left in " << tmp;
}

// What the dynamic loader cannot load the stand-in into is refused before
// it starts, with one line naming the cause; no output folder is made.
TEST(StandInHandshake, WhatCannotBeServedIsRefusedBeforeItStarts)
{
    const std::string text = test_dir("not-a-library.so");
    write_file(text, "not a library\n");
    // The stand-in library with another machine in its header.
    const std::string foreign = test_dir("foreign-library.so");
    std::error_code copied;
    std::filesystem::copy_file(SIM_PRELOAD, foreign,
                               std::filesystem::copy_options::overwrite_existing, copied);
    ASSERT_FALSE(copied) << copied.message();
    {
        const int fd = open(foreign.c_str(), O_WRONLY);
        const unsigned char machine[2] = {0xEF, 0xBE};  // e_machine 0xBEEF, little-endian
        ASSERT_EQ(pwrite(fd, machine, 2, 18), 2);
        close(fd);
    }
    struct refusal {
        std::string name;
        std::vector<std::string> options;
        std::vector<std::string> command;
        std::string message;
    };
    std::vector<refusal> cases = {
        {"text-library",
         {"--preload", text},
         probe_command(),
         "touchcal-sim: cannot use " + text +
             " as the stand-in library: it is not a shared library\n"},
        {"folder-library",
         {"--preload", SIM_TEST_OUT},
         probe_command(),
         "touchcal-sim: cannot use " SIM_TEST_OUT " as the stand-in library: it is a folder\n"},
        {"foreign-library",
         {"--preload", foreign},
         probe_command(),
         "touchcal-sim: cannot serve " + std::string(SIM_PROBE) + " with " + foreign +
             ": the library is built for machine 48879 ("},
    };
#ifdef SIM_PROBE_STATIC
    cases.push_back({"static-program",
                     {},
                     {SIM_PROBE_STATIC},
                     "touchcal-sim: cannot serve " SIM_PROBE_STATIC
                     ": it is statically linked, so no dynamic loader can load the stand-in "
                     "into it\n"});
#endif
    for (const refusal &c : cases) {
        const std::string dir = test_dir("refused-" + c.name);
        std::filesystem::remove_all(dir);
        write_file(dir + ".scn", "screen 16x8\n");
        std::vector<std::string> args = {dir + ".scn", "--out", dir};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.emplace_back("--");
        args.insert(args.end(), c.command.begin(), c.command.end());
        args.emplace_back("device:/sys/kernel");
        const runner_result r = run_runner("refused-" + c.name, args);
        EXPECT_EQ(r.status, sim::EXIT_SETUP) << c.name;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0U) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": not one line: " << r.err;
        EXPECT_FALSE(exists(dir)) << c.name << ": the program was started";
    }
}

// A library the dynamic loader loads that is not the stand-in never says
// it started: the program, which would run for ever, is stopped once the
// start time is up. However slow the machine, the program is still
// running then.
TEST(StandInHandshake, AProgramTheStandInIsNotActiveInIsStopped)
{
    Dl_info libc{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&getpid), &libc), 0);
    const runner_result r = run_scenario(
        "not-active", "", {"--preload", libc.dli_fname, "--start-timeout", "1"}, {"spin"});
    EXPECT_EQ(r.status, sim::EXIT_SETUP);
    EXPECT_NE(r.err.find("touchcal-sim: the stand-in was not active in "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("so it was stopped (killed by signal 9)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("ended with status"), std::string::npos) << r.out;
}

// A start slower than the wall-clock limit is named as such; a start
// slower than the start limit is a library that may not load.
TEST(StandInHandshake, AWallClockLimitShorterThanTheStartIsNotBlamedOnTheLibrary)
{
    // The runner loads it too; a sanitized runner must accept it first.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> slow = {std::string("LD_PRELOAD=") + SIM_SLOW_START,
                                           std::string("ASAN_OPTIONS=") +
                                               (asan != nullptr ? std::string(asan) + ":" : "") +
                                               "verify_asan_link_order=0"};
    const struct {
        const char *limit;
        const char *said;
    } limits[] = {
        {"--timeout", "the wall-clock limit (--timeout 1 s) ran out before the stand-in began to "
                      "start in "},
        {"--start-timeout", "never said it was serving it within the start limit "
                            "(--start-timeout 1 s)"},
    };
    for (const auto &l : limits) {
        const runner_result r = run_scenario("slow-start", "screen 16x8\n", {l.limit, "1"},
                                             {"device:/sys/kernel"}, slow);
        EXPECT_EQ(r.status, sim::EXIT_SETUP) << l.limit;
        EXPECT_NE(r.err.find(l.said), std::string::npos) << l.limit << ": " << r.err;
        EXPECT_EQ(r.err.find(l.limit[2] == 't' ? "Does the library load" : "--timeout 1 s"),
                  std::string::npos)
            << l.limit << ": " << r.err;
    }
}

// A wrapper that clears LD_PRELOAD before it becomes the program: the run is
// not reported as the program's, and the program saw no device.
TEST(StandInHandshake, AProgramThatBecomesOneWithoutTheStandInIsNotReportedAsARun)
{
    std::string command;
    for (const std::string &w : probe_command()) {
        command += " " + sim_test::quoted(w);
    }
    const std::string dir = test_dir("became-unserved");
    write_file(dir + ".scn", "screen 16x8\n");
    const runner_result unset = run_runner(
        "became-unserved", {dir + ".scn", "--out", dir, "--program", "/bin/sh", "--", "/bin/sh",
                            "-c", "unset LD_PRELOAD; exec" + command + " device:/dev/fb0"});
    EXPECT_EQ(unset.status, sim::EXIT_SETUP);
    // Under an emulator, the shell of the build machine never has the
    // library: it is the program that never said it was served.
    EXPECT_NE(unset.err.find(TARGET_EMULATOR[0] != nullptr
                                 ? "touchcal-sim: the stand-in was not active in /bin/sh: "
                                 : "touchcal-sim: the stand-in was not active in /bin/sh when it "
                                   "ended (status 0): it became a program that runs without the "
                                   "stand-in"),
              std::string::npos)
        << unset.err;
    EXPECT_EQ(unset.out, "");
    // Only the kernel's answer: the machine's own /dev is not there.
    EXPECT_EQ(read_file(dir + "/stdout.txt"), "open /dev/fb0 -> -1 ENOENT\n");
}

// bash passes on its own copy of the environment, which still names the
// descriptor the stand-in moved away in bash itself.
TEST(StandInHandshake, AProgramStartedThroughBashIsServed)
{
    if (!exists("/bin/bash")) {
        GTEST_SKIP() << "no /bin/bash";
    }
    std::string command;
    for (const std::string &w : probe_command()) {
        command += sim_test::quoted(w) + " ";
    }
    const std::string dir = test_dir("through-bash");
    write_file(dir + ".scn", "screen 16x8\n");
    // bash execs the program, or starts it as a child; bash itself is not
    // the program and is left alone.
    const std::vector<std::string> scripts = {command + "device:/sys/kernel",
                                              "exec " + command + "device:/sys/kernel",
                                              command + "device:/sys/kernel; true"};
    for (const std::string &script : scripts) {
        const runner_result r =
            run_runner("through-bash", {dir + ".scn", "--out", dir, "--program", SIM_PROBE, "--",
                                        "/bin/bash", "-c", script});
        EXPECT_EQ(r.status, 0) << script << ": " << r.err;
        EXPECT_EQ(read_file(dir + "/stdout.txt"), "open /sys/kernel -> -1 ENOENT\n") << script;
    }
}

// The stand-in speaks only in processes of the program, in its order:
// start, then ready (which gets its go) or failed, then, once let go, an
// output error. Each process is heard on its own, as the kernel names it:
// the words of a helper that never started, or of the program's main
// after its go, are not the stand-in's.
TEST(StandInHandshake, EachProcessOfTheProgramGetsItsGo)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_EQ(fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(sim::hear_senders(pair[0]));
    sim::handshake h{pair[0], false, false, false, "", "", "0123456789abcdef", "", {}};
    const struct {
        bool helper;  // written by another process, which never said start
        const char *said;
        bool started, confirmed, failed;
        const char *output_error;
        int goes;  // go answers sent for it
    } steps[] = {
        {false, "rea", false, false, false, "", 0},
        {false, "dy 7", false, false, false, "", 0},
        {false, "\nstart 9\n", true, false, false, "", 0},
        {true, "failed boom\nready 4\nerror boom\n", true, false, false, "", 0},
        {false, "ready 9\n", true, true, false, "", 1},
        {false, "failed late\nerror late\nerror 0123456789abcdeX late\n", true, true, false, "", 0},
        {true, "error boom\n", true, true, false, "", 0},
        {true, "error 0123456789abcdef full\n", true, true, false, "full", 0},
        {false, "start 12\n", true, true, false, "full", 0},
        {false, "ready 12\n", true, true, false, "full", 1},
        {true, "start 5\nfailed no scenario\n", true, true, true, "full", 0},
    };
    for (const auto &step : steps) {
        const std::string line = step.said;
        if (step.helper) {
            // Another process: a shell of this machine's, spawned rather than
            // forked, since a forked copy of this test dies under qemu-user.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
            std::string sh = "/bin/sh";
            std::string script = "printf %s \"$1\" >&3";
            std::string name = "helper";
            std::string said = line;
            char *argv[] = {sh.data(),     const_cast<char *>("-c"),
                            script.data(), name.data(),
                            said.data(),   nullptr};
            pid_t child = -1;
            const int spawned = posix_spawn(&child, sh.c_str(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            ASSERT_EQ(spawned, 0) << step.said;
            int status = -1;
            waitpid(child, &status, 0);
            ASSERT_EQ(status, 0) << step.said;
        } else {
            ASSERT_EQ(write(pair[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        EXPECT_TRUE(sim::serve_handshake(&h)) << step.said;
        EXPECT_EQ(h.started, step.started) << step.said;
        EXPECT_EQ(h.confirmed, step.confirmed) << step.said;
        EXPECT_EQ(h.failed, step.failed) << step.said;
        EXPECT_EQ(h.output_error, step.output_error) << step.said;
        char go[64] = {};
        const ssize_t got = recv(pair[1], go, sizeof go, MSG_DONTWAIT);
        EXPECT_EQ(std::string(go, got < 0 ? 0 : static_cast<std::size_t>(got)),
                  step.goes == 1 ? "g0123456789abcdef" : "")
            << step.said;
    }
    EXPECT_EQ(h.why, "no scenario");
    close(pair[1]);
    EXPECT_FALSE(sim::serve_handshake(&h));
}

// The time a program may take to load the stand-in ends when the library
// says it is starting: what the program does after that (the stand-in
// reading a long scenario) does not count against it. The held probe says
// it is starting and then sleeps twice the start time; the start time
// itself is a guard, far above the probe's loading even under an emulator.
TEST(StandInHandshake, WhatFollowsTheStartDoesNotCountAgainstTheStartTime)
{
    constexpr int START_S = 5;
    const std::string dir = test_dir("held-after-start");
    write_file(dir + ".scn", "screen 16x8\n");
    std::vector<std::string> args = {
        dir + ".scn",    "--out", dir, "--start-timeout", std::to_string(START_S),
        "--screenshots", "none",  "--"};
    for (const char *const *w = TARGET_EMULATOR; *w != nullptr; ++w) {
        args.emplace_back(*w);
    }
    args.emplace_back(SIM_PROBE_HELD);
    args.emplace_back("device:/sys/kernel");
    timespec began{};
    timespec ended{};
    clock_gettime(CLOCK_MONOTONIC, &began);
    const runner_result r = run_runner(
        "held-after-start", args, {"SIM_TEST_START_HOLD_MS=" + std::to_string(2 * START_S * 1000)});
    clock_gettime(CLOCK_MONOTONIC, &ended);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/stdout.txt"), "open /sys/kernel -> -1 ENOENT\n");
    // The hold did happen: the run outlasted the start time.
    EXPECT_GE(ended.tv_sec - began.tv_sec, 2 * START_S);
}

// When the stand-in cannot start in the program (started through a
// shell here), the runner says why.
TEST(StandInHandshake, AStandInThatCannotStartSaysWhyAndStopsTheProgram)
{
    const std::string base = test_dir("vanishing");
    std::string command;
    for (const std::string &w : probe_command()) {
        command += " '" + w + "'";
    }
    // The scenario is read by the runner, then removed with the output
    // folder's old contents, before the program's stand-in reads it.
    const std::string scenario = base + "/vanishing.scn";
    std::filesystem::create_directories(base);
    write_file(base + "/.touchcal-sim", "touchcal-sim output folder\n");
    write_file(scenario, "screen 16x8\n");
    const runner_result chain =
        run_runner("vanishing", {scenario, "--out", base, "--program", SIM_PROBE, "--", "/bin/sh",
                                 "-c", "exec" + command + " device:/sys/kernel"});
    EXPECT_EQ(chain.status, sim::EXIT_SETUP);
    EXPECT_NE(chain.err.find("touchcal-sim: the stand-in could not start: " + scenario +
                             ": No such file or directory; /bin/sh was stopped before its main"),
              std::string::npos)
        << chain.err;
    EXPECT_EQ(chain.out, "");
    EXPECT_EQ(read_file(base + "/stdout.txt"), "");
}

// The preload library, without the runner: it says it is ready, and the
// program's main runs only after the runner's go.
struct held_program {
    int status;
    std::string started;  // the stand-in's first line on the handshake
    std::string said;     // what it said then
    std::string out;      // what the program printed
};

held_program hold_probe(const std::string &name, char answer, const std::string &shots,
                        bool scenario = true)
{
    const std::string dir = test_dir(name);
    mkdir(dir.c_str(), 0755);
    std::remove((dir + ".scn").c_str());
    if (scenario) {
        write_file(dir + ".scn", "screen 16x8\n");
    }
    int pair[2];
    int out_pipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
        pipe2(out_pipe, O_CLOEXEC) != 0) {
        return {-1, "", "", ""};
    }
    // LD_PRELOAD is split at blanks: the library through a link in a
    // folder without any.
    std::string link_dir = "/tmp/touchcal-sim-test.XXXXXX";
    if (mkdtemp(link_dir.data()) == nullptr ||
        symlink(SIM_PRELOAD, (link_dir + "/preload.so").c_str()) != 0) {
        return {-1, "", "", ""};
    }
    std::vector<std::string> args = probe_command();
    args.emplace_back("device:/sys/kernel");
    std::vector<std::string> env = {"LD_PRELOAD=" + link_dir + "/preload.so",
                                    "ASAN_OPTIONS=verify_asan_link_order=0",
                                    std::string(sim::ENV_SCENARIO) + "=" + dir + ".scn",
                                    std::string(sim::ENV_OUT) + "=" + dir,
                                    std::string(sim::ENV_SHOTS) + "=" + shots,
                                    std::string(sim::ENV_HANDSHAKE) + "=" +
                                        std::to_string(sim::HANDSHAKE_SPAWN_FD)};
    std::vector<char *> argv = c_words(&args);
    std::vector<char *> envp = c_words(&env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pair[1], sim::HANDSHAKE_SPAWN_FD);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    close(out_pipe[1]);
    held_program h{-1, "", "", ""};
    if (spawned == 0) {
        // "start PID", then (after the scenario) "ready PID" or "failed WHY".
        char buf[256];
        std::string heard;
        ssize_t got = 0;
        while (heard.find('\n') == heard.rfind('\n') &&
               (got = read(pair[0], buf, sizeof buf)) > 0) {
            heard.append(buf, static_cast<std::size_t>(got));
        }
        const std::size_t first = heard.find('\n');
        h.started = heard.substr(0, first);
        h.said = first == std::string::npos ? "" : heard.substr(first + 1);
        // Held: nothing of main has happened, and the program has not ended.
        pollfd p{out_pipe[0], POLLIN, 0};
        if (h.said.rfind("ready ", 0) == 0 && poll(&p, 1, 200) != 0) {
            h.said += " (but the program went on)";
        }
        // A go comes with the run's token.
        const std::string reply =
            answer == sim::HANDSHAKE_GO
                ? std::string(1, answer) + std::string(sim::HANDSHAKE_TOKEN_SIZE, '5')
                : std::string(1, answer);
        if (h.said.rfind("ready ", 0) == 0 &&
            send(pair[0], reply.data(), reply.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(reply.size())) {
            h.said += " (no answer possible)";
        }
        // As the runner does once it has heard: a stand-in that failed
        // waits for that.
        close(pair[0]);
        pair[0] = -1;
        ssize_t n = 0;
        while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) {
            h.out.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        h.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (pair[0] >= 0) {
        close(pair[0]);
    }
    close(out_pipe[0]);
    unlink((link_dir + "/preload.so").c_str());
    rmdir(link_dir.c_str());
    return h;
}

TEST(StandInHandshake, TheProgramIsHeldUntilTheRunnerLetsItGo)
{
    const held_program go = hold_probe("held-go", sim::HANDSHAKE_GO, "none");
    EXPECT_EQ(go.started, "start " + go.said.substr(6, go.said.size() - 7)) << go.said;
    EXPECT_EQ(go.said.rfind("ready ", 0), 0U) << go.said;
    EXPECT_EQ(go.said.back(), '\n') << go.said;
    EXPECT_EQ(go.status, 0);
    EXPECT_EQ(go.out, "open /sys/kernel -> -1 ENOENT\n");

    const held_program no = hold_probe("held-no", 'n', "none");
    EXPECT_EQ(no.said.rfind("ready ", 0), 0U) << no.said;
    EXPECT_EQ(no.status, sim::EXIT_SETUP);
    EXPECT_EQ(no.out, "");  // main never ran

    const held_program failed = hold_probe("held-failed", sim::HANDSHAKE_GO, "sometimes");
    EXPECT_EQ(failed.said, "failed bad screenshot policy 'sometimes'\n");
    EXPECT_EQ(failed.status, sim::EXIT_SETUP);
    EXPECT_EQ(failed.out, "");

    // The stand-in says it is starting before it reads the scenario, so the
    // reading is not counted against the start time.
    const held_program unread = hold_probe("held-unread", sim::HANDSHAKE_GO, "none", false);
    EXPECT_EQ(unread.started.rfind("start ", 0), 0U) << unread.started;
    EXPECT_EQ(unread.said,
              "failed " + test_dir("held-unread") + ".scn: No such file or directory\n");
    EXPECT_EQ(unread.status, sim::EXIT_SETUP);
    EXPECT_EQ(unread.out, "");
}

}  // namespace
