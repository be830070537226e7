// The built binary on a machine without the board's devices.
#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "procedure/procedure.h"

namespace {

// The status is the exit code, or 128 plus the signal number when the child was killed. It stays
// -1 when posix_spawn itself failed.
struct run_result {
    int status;
    std::string out;
    std::string err;
};

// Reads from the descriptor's current offset until read returns 0 or fails. A read error simply
// ends the text.
std::string slurp(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t got = 0;
    while ((got = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(got));
    }
    return text;
}

run_result run_binary(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    std::string program = TOUCHCAL_BINARY;
    argv.push_back(program.data());
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings this
    // function owns. They stay alive until the spawn returns.
    std::vector<std::string> copy = args;
    for (auto &a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    char out_name[] = "/tmp/touchcal-out-XXXXXX";
    char err_name[] = "/tmp/touchcal-err-XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    // Unlinking right after mkstemp keeps the open descriptors usable while leaving nothing behind
    // in /tmp.
    unlink(out_name);
    unlink(err_name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr are both redirected into the temporary files, while stdin is
    // inherited unchanged.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = 0;
    run_result result{-1, {}, {}};
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child writes through the same open file, so the offset has moved to the end. It is
    // rewound here so that slurp sees the whole output.
    lseek(out_fd, 0, SEEK_SET);
    lseek(err_fd, 0, SEEK_SET);
    result.out = slurp(out_fd);
    result.err = slurp(err_fd);
    close(out_fd);
    close(err_fd);
    return result;
}

// There is no I2C bus here, so start-up stops at the very first device.
TEST(Startup, MissingTouchBusIsFatalWithOneLine)
{
    ASSERT_NE(access("/dev/i2c-1", F_OK), 0) << "this test needs a machine without /dev/i2c-1";
    const std::vector<std::vector<std::string>> argument_sets = {
        {}, {"--help"}, {"-x", "extra", "words"}};
    for (const auto &args : argument_sets) {
        const run_result r = run_binary(args);
        // The same status and single stderr line are expected for every argument set. This shows
        // that the arguments are not looked at before the bus open fails.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "open i2c bus: No such file or directory\n");
        EXPECT_EQ(r.out, "");
    }
}

// In a child started with some of descriptors 0, 1 and 2 closed: each
// closed one must become the null device, open for reading and writing,
// and each open one must stay what it was. Returns the child's verdict:
// 0 when all holds, else the number of the first descriptor that is wrong
// plus 10.
int standard_descriptors_in_child(const std::vector<int> &closed)
{
    // Descriptors are closed in a forked child so that the test process keeps its own 0, 1 and 2.
    const pid_t pid = fork();
    if (pid == 0) {
        // The device and inode of each descriptor are recorded before closing. This lets a
        // descriptor that stays open be checked as unchanged rather than reopened.
        struct stat before[3] = {};
        struct stat null_device = {};
        // A missing /dev/null gives exit code 2. A failing open_standard_descriptors gives 3,
        // which keeps both apart from the 10-plus-descriptor codes.
        if (stat("/dev/null", &null_device) != 0) {
            _exit(2);
        }
        for (int fd = 0; fd <= 2; ++fd) {
            fstat(fd, &before[fd]);
        }
        for (const int fd : closed) {
            close(fd);
        }
        if (!open_standard_descriptors()) {
            _exit(3);
        }
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat now = {};
            const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const struct stat &want = was_closed ? null_device : before[fd];
            // Identity is compared by device and inode. The read-write access mode is checked only
            // on descriptors that were closed, since open ones keep whatever mode they had.
            if (fstat(fd, &now) != 0 || now.st_dev != want.st_dev || now.st_ino != want.st_ino ||
                (was_closed && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)) {
                _exit(10 + fd);
            }
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Startup, ClosedStandardDescriptorsGetTheNullDevice)
{
    // Closing 0, 1 and 2 together means the null device must fill every slot.
    const std::vector<std::vector<int>> closed_sets = {{}, {2}, {0}, {1}, {0, 2}, {0, 1, 2}};
    for (const auto &closed : closed_sets) {
        std::string which;
        for (const int fd : closed) {
            which += std::to_string(fd) + " ";
        }
        EXPECT_EQ(standard_descriptors_in_child(closed), 0) << "closed: " << which;
    }
}

}  // namespace
