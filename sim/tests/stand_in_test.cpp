// The preloaded stand-in seen from inside a program: sysfs semantics, the
// device listing, the controller and virtual time. A fault in any of these
// would hide the same fault in the program under test.
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_check.h"
#include "report.h"
#include "scenario.h"
#include "target_emulator.h"
#include "test_support.h"
#include "text_files.h"

namespace {

using sim_test::exists;
using sim_test::probe_command;
using sim_test::read_file;

// Holds one probe run's results; status is the runner's exit status, or -1 when it did not exit
// normally or could not be started.
struct probe_run {
    int status;
    std::string out;  // what the probe printed, one line per operation
    std::string log;  // the event log
    // The run's output folder, where the tests look for the files the runner wrote, such as
    // sysfs/<device>/calibration.
    std::string dir;
};

// Runs the probe with these operations on a scenario, through the runner.
probe_run run_probe(const std::string &name, const std::string &scenario_text,
                    const std::vector<std::string> &ops)
{
    // The output folder and the scenario file are both named after the test, so two tests sharing
    // a name would overwrite each other's files.
    const std::string dir = std::string(SIM_TEST_OUT) + "/" + name;
    const std::string scenario_file = std::string(SIM_TEST_OUT) + "/" + name + ".scn";
    // The result is ignored, so a folder that already exists is fine; if fopen then fails, the
    // runner is handed whatever scenario file is already there.
    mkdir(SIM_TEST_OUT, 0755);
    if (FILE *f = std::fopen(scenario_file.c_str(), "w")) {
        std::fputs(scenario_text.c_str(), f);
        std::fclose(f);
    }
    // Everything after "--" is the program's command line: the emulator words, if any, then the
    // probe, then its operations.
    std::vector<std::string> args = {SIM_RUNNER, scenario_file,   "--out", dir,
                                     "--quiet",  "--screenshots", "none",  "--"};
    const std::vector<std::string> probe = probe_command();
    args.insert(args.end(), probe.begin(), probe.end());
    args.insert(args.end(), ops.begin(), ops.end());
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    // The pointers point into the strings in args, which stays unchanged and alive until the spawn
    // and the wait are done.
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The runner's own stdout is discarded; what the probe printed is read back from stdout.txt in
    // the output folder.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    // argv[0] is used as a path with no PATH search; a failed spawn leaves status at -1, which the
    // return below reports as -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir + "/stdout.txt"),
            read_file(dir + "/events.log"), dir};
}

// i2c-1 has no calibration attribute, 1-0026 accepts writes, 1-0038's driver refuses them and
// 1-0040's attribute cannot be opened for writing; the tests below rely on these four roles.
const char SYSFS_LAYOUT[] = "sysfs i2c-1\n"
                            "sysfs 1-0026 calibration\n"
                            "sysfs 1-0038 calibration=refuse\n"
                            "sysfs 1-0040 calibration=readonly\n";

// Every mode that could create a file (w, wc, wcx, creat, a) must fail with ENOENT on an attribute
// that does not exist, and leave nothing behind in the sysfs copy.
TEST(StandInSysfs, OpeningAMissingAttributeCreatesNothingInAnyMode)
{
    const probe_run r =
        run_probe("no-create", SYSFS_LAYOUT,
                  {"fopen:i2c-1:w", "open:i2c-1:wc", "open:i2c-1:w", "open:i2c-1:wcx",
                   "creat:i2c-1", "fopen:nosuch:w", "open:nosuch:wc", "fopen:i2c-1:a"});
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.out, "fopen i2c-1 w -> -1 ENOENT\n"
                     "open i2c-1 wc -> -1 ENOENT\n"
                     "open i2c-1 w -> -1 ENOENT\n"
                     "open i2c-1 wcx -> -1 ENOENT\n"
                     "creat i2c-1 -> -1 ENOENT\n"
                     "fopen nosuch w -> -1 ENOENT\n"
                     "open nosuch wc -> -1 ENOENT\n"
                     "fopen i2c-1 a -> -1 ENOENT\n");
    EXPECT_FALSE(exists(r.dir + "/sysfs/i2c-1/calibration"));
    EXPECT_FALSE(exists(r.dir + "/sysfs/nosuch"));
    // Shows that the scenario's own attribute does exist in the copy, so the two missing paths
    // above are not missing only because the copy was never made.
    EXPECT_TRUE(exists(r.dir + "/sysfs/1-0026/calibration"));
}

TEST(StandInSysfs, AttributesAcceptRefuseAndRecordEachWrite)
{
    const probe_run r = run_probe(
        "writes", SYSFS_LAYOUT,
        {"open:1-0026:w", "fopen:1-0026:w", "open:1-0038:w", "fopen:1-0038:w", "open:1-0040:w",
         "open:1-0040:r", "open:1-0026:rw", "open:1-0026:r", "fopen:1-0026:w+", "open:1-0038:rw"});
    // The probe exits 0 because each operation's outcome is printed, not acted on.
    EXPECT_EQ(r.status, 0) << r.log;
    // A refusing driver fails the write, and so the stream's close that
    // flushes the buffered line; the formatted write itself succeeded.
    EXPECT_EQ(r.out, "open 1-0026 w -> ok, write -> 17, close -> 0\n"
                     "fopen 1-0026 w -> ok, fprintf -> 17, fclose -> 0\n"
                     "open 1-0038 w -> ok, write -> -1 EINVAL, close -> 0\n"
                     "fopen 1-0038 w -> ok, fprintf -> 17, fclose -> -1 EINVAL\n"
                     "open 1-0040 w -> -1 EACCES\n"
                     "open 1-0040 r -> ok, write -> -1 EBADF, close -> 0\n"
                     // The drivers' attributes are write-only: asking to read
                     // them is refused, as sysfs refuses it.
                     "open 1-0026 rw -> -1 EACCES\n"
                     "open 1-0026 r -> -1 EACCES\n"
                     "fopen 1-0026 w+ -> -1 EACCES\n"
                     "open 1-0038 rw -> -1 EACCES\n");
    // Each write() and each stream flush is one record, in order.
    const std::vector<std::string> lines = sim::split_lines(r.log);
    // The leading virtual timestamp, the text up to the first blank, is cut off so the expected
    // records do not depend on the clock.
    std::vector<std::string> writes;
    for (const std::string &l : lines) {
        if (l.find(" sysfs write ") != std::string::npos) {
            writes.push_back(l.substr(l.find(' ') + 1));
        }
    }
    // Five records: two accepted ones for 1-0026, two refused ones for 1-0038, and one for the
    // read-only open of 1-0040, whose write fails with EBADF; the opens refused with EACCES
    // produce none.
    EXPECT_EQ(writes,
              (std::vector<std::string>{"sysfs write 1-0026 \"1 -2 3 4 5 6 7 8\\n\" -> 17",
                                        "sysfs write 1-0026 \"1 -2 3 4 5 6 7 8\\n\" -> 17",
                                        "sysfs write 1-0038 \"1 -2 3 4 5 6 7 8\\n\" -> -1 EINVAL",
                                        "sysfs write 1-0038 \"1 -2 3 4 5 6 7 8\\n\" -> -1 EINVAL",
                                        "sysfs write 1-0040 \"1 -2 3 4 5 6 7 8\\n\" -> -1 EBADF"}));
    // Each accepted write is appended, so two accepted lines leave both in the file; the refused
    // writes to 1-0038 leave it empty.
    EXPECT_EQ(read_file(r.dir + "/sysfs/1-0026/calibration"),
              "1 -2 3 4 5 6 7 8\n1 -2 3 4 5 6 7 8\n");
    EXPECT_EQ(read_file(r.dir + "/sysfs/1-0038/calibration"), "");
}

// Entries come back in the order the scenario named them, after "." and "..", not sorted; a
// sysfs-unreadable line turns opendir into an EACCES failure.
TEST(StandInSysfs, ListingFollowsTheScenarioOrderOrFails)
{
    const probe_run listed =
        run_probe("listing", "sysfs z-last\nsysfs a-first calibration\nsysfs 1-0026\n", {"list"});
    EXPECT_EQ(listed.out, "list .,..,z-last,a-first,1-0026, closedir -> 0\n");
    const probe_run unreadable = run_probe("unreadable",
                                           "sysfs 1-0026 calibration\n"
                                           "sysfs-unreadable\n",
                                           {"list"});
    EXPECT_EQ(unreadable.out, "opendir -> -1 EACCES\n");
}

// The probe's sleep operation makes four calls: 20 ms, 1 s, 0.5 s and 0.25 s. Each is logged at
// the current virtual time, which then moves on: 0 to 0.02 to 1.02 to 1.52 to 1.77.
TEST(StandInTime, SleepsReturnAtOnceAndAdvanceTheVirtualClock)
{
    const probe_run r = run_probe("sleeps", "", {"sleep", "device:/dev/zero", "device:/dev/null"});
    const std::vector<std::string> lines = sim::split_lines(r.log);
    std::vector<std::string> sleeps;
    for (const std::string &l : lines) {
        if (l.find(" sleep ") != std::string::npos) {
            sleeps.push_back(l);
        }
    }
    EXPECT_EQ(sleeps, (std::vector<std::string>{"0.000000 sleep usleep 20000us",
                                                "0.020000 sleep sleep 1000000us",
                                                "1.020000 sleep nanosleep 500000us",
                                                "1.520000 sleep clock_nanosleep 250000us"}));
    // The clock after the last sleep stamps the next event.
    EXPECT_NE(r.log.find("\n1.770000 UNHANDLED open \"/dev/zero\""), std::string::npos) << r.log;
    // The null device is the machine's own, given to the program untouched.
    EXPECT_EQ(r.log.find("/dev/null"), std::string::npos) << r.log;
    // /dev/zero is not modelled, so it gets ENOENT, while /dev/null is passed through to the real
    // device.
    EXPECT_EQ(r.out, "slept\nopen /dev/zero -> -1 ENOENT\nopen /dev/null -> ok\n");
}

// Either cap ends the run with status 98 and an "end cap" line naming the limit that ran out.
TEST(StandInTime, AProgramThatNeverReadsIsStoppedByACap)
{
    // The spin operation keeps calling without ever reading; the expected log fixes the call at
    // which the count of 50 runs out.
    const probe_run calls = run_probe("cap-calls", "limit calls-without-read 50\n", {"spin"});
    EXPECT_EQ(calls.status, 98);
    EXPECT_NE(
        calls.log.find("\n1.000000 sleep usleep 20000us\n1.000000 end cap calls-without-read\n"),
        std::string::npos)
        << calls.log;
    // With a 1.5 s limit, the nanosleep logged at 1.02 would end at 1.52, past the limit, so the
    // run ends there and the probe never prints "slept".
    const probe_run time = run_probe("cap-time", "limit virtual-time 1.5\n", {"sleep"});
    EXPECT_EQ(time.status, 98);
    EXPECT_NE(time.log.find("\n1.020000 sleep nanosleep 500000us\n1.520000 end cap virtual-time\n"),
              std::string::npos)
        << time.log;
    EXPECT_EQ(time.out, "");
}

// The four answers are a touch at (100,200), a 5-byte short read, an EIO error and a lift; a fifth
// read asked for by "i2c:5" finds nothing left.
TEST(StandInController, ReadsGetTheAnswersInOrderThenTheRunEnds)
{
    const probe_run r =
        run_probe("controller", "touch 100 200\nshort 5\nerror EIO\nlift\n", {"i2c:5"});
    std::string touch_hex;
    // Two upper-case hex digits per byte, so the 43-byte report gives 86 characters; the short
    // read shows the first 5 bytes, that is 10 characters.
    for (const std::uint8_t b : sim::touch_report_bytes(100, 200)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", b);
        touch_hex += hex;
    }
    // The fifth read finds no answer left: the run ends there, with the
    // scenario-end status, before the probe prints it.
    EXPECT_EQ(r.status, 99);
    // The lift answer is a full 43-byte read of zero bytes, shown as 86 '0' characters.
    EXPECT_EQ(r.out, "read -> 43 " + touch_hex + "\n" + "read -> 5 " + touch_hex.substr(0, 10) +
                         "\n" + "read -> -1 EIO \n" + "read -> 43 " + std::string(86, '0') + "\n");
    // Selecting address 0x26 matches the 1-0026 device name the probe talks to.
    EXPECT_NE(r.log.find("ioctl fd 3 I2C_SLAVE 0x26 -> 0"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("read fd 3 43 -> scenario ran out\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("end scenario ran out\n"), std::string::npos);
}

TEST(StandInDevices, UnmodelledDevicePathsFailLoudlyInsteadOfReachingTheSystem)
{
    const probe_run r = run_probe("unmodelled", "", {"device:/dev/tty", "device:/sys/kernel"});
    EXPECT_EQ(r.out, "open /dev/tty -> -1 ENOENT\nopen /sys/kernel -> -1 ENOENT\n");
    EXPECT_NE(r.log.find(" UNHANDLED open \"/dev/tty\" O_RDWR -> -1 ENOENT"), std::string::npos)
        << r.log;
}

// Runs the runner on a case with the probe as the program; returns the
// runner's status and what it printed.
std::pair<int, std::string> run_case(const std::string &name, const std::string &case_text)
{
    const std::string base = std::string(SIM_TEST_OUT) + "/" + name;
    mkdir(SIM_TEST_OUT, 0755);
    if (FILE *f = std::fopen((base + ".case").c_str(), "w")) {
        std::fputs(case_text.c_str(), f);
        std::fclose(f);
    }
    // The case file holds the scenario, the expectations and, on its args line, the probe's
    // operations, so no operations are added after the probe here.
    std::vector<std::string> args = {SIM_RUNNER, "--case", base + ".case", "--out", base,
                                     "--quiet",  "--"};
    const std::vector<std::string> probe = probe_command();
    args.insert(args.end(), probe.begin(), probe.end());
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string report = base + ".report";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The runner's stdout, which is the case verdict, goes to a report file that is truncated on
    // each run and returned as the second value.
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(report)};
}

// Every expectation in this case is wrong on purpose; each failure must name its case line: 9 for
// the pixel, 11 for the second log pattern and 12 for the attribute.
TEST(CaseFormat, AFailingCaseSaysWhatDiffersAndWhere)
{
    const auto [status, report] = run_case("failing", "args sleep device:/dev/zero\n"
                                                      "[scenario]\n"
                                                      "screen 16x8 bpp=32\n"
                                                      "sysfs 1-0026 calibration\n"
                                                      "[expect]\n"
                                                      "exit 3\n"
                                                      "stderr\n"
                                                      "| touch the TL marker\n"
                                                      "pixel 2 3 white\n"
                                                      "log * sleep sleep 1000000us\n"
                                                      "log * sleep usleep 99us\n"
                                                      "attr 1-0026 \"1 2\\n\"\n");
    // Status 1 means the case ran but failed, unlike 97 for a case that is not valid.
    EXPECT_EQ(status, 1);
    // The one message of two lines.
    const char *no_log_match = "FAIL failing.case:11: no event log line after line 3 "
                               "'0.020000 sleep sleep 1000000us' matches\n"
                               "    * sleep usleep 99us\n";
    const char *expected[] = {
        "FAIL exit status: expected 3, got 0\n",
        "FAIL stderr differs from expected (- expected, + actual):\n  - touch the TL marker\n",
        "FAIL failing.case:9: expected white on screen-final.png, but pixel (2,3) is (0,0,0)\n",
        no_log_match,
        "FAIL failing.case:12: attribute of 1-0026 received nothing, expected \"1 2\\n\"\n",
        "FAIL event log: 1.770000 UNHANDLED open \"/dev/zero\" O_RDWR -> -1 ENOENT\n",
        "case failing: FAILED\n"};
    for (const char *e : expected) {
        EXPECT_NE(report.find(e), std::string::npos) << "missing: " << e << "\nin:\n" << report;
    }
}

// A case with no exit line, or with nothing but one, is rejected as not valid, with status 97.
TEST(CaseFormat, CasesMustStateAnExitStatusAndCheckSomething)
{
    const auto [no_exit, why_exit] = run_case("no-exit", "[expect]\nlit 0\n");
    EXPECT_EQ(no_exit, 97);
    const auto [no_check, why_check] = run_case("no-check", "[expect]\nexit 0\n");
    EXPECT_EQ(no_check, 97);
}

// In a pattern, * matches any run of characters and ? exactly one; in a diff, equal lines get four
// spaces, expected-only lines "  - " and actual-only lines "  + ".
TEST(CaseFormat, GlobAndDiffExplainMismatches)
{
    EXPECT_TRUE(sim::glob_match("* read fd * -> 43 touch 1? 2*",
                                "0.02 read fd 3 43 -> 43 touch 10 20 (a:1)"));
    EXPECT_FALSE(sim::glob_match("* read fd * -> 42 *", "0.02 read fd 3 43 -> 43 touch 1 2"));
    EXPECT_EQ(sim::line_diff("a\nb\nc\n", "a\nx\nc\n"), "    a\n  - b\n  + x\n    c\n");
}

}  // namespace
