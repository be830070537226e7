// The sysfs hand-off over a devices folder that the test lays out.
#include "calibration/kernel_cal.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

class DevicesFolder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/touchcal-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
    }
    void TearDown() override { fs::remove_all(root_); }

    void device(const std::string &name) const { fs::create_directories(root_ / name); }
    void attribute(const std::string &name,
                   const std::string &content = "old contents here\n") const
    {
        device(name);
        std::ofstream(root_ / name / "calibration") << content;
    }
    std::string read_attribute(const std::string &name) const
    {
        std::ifstream in(root_ / name / "calibration");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool has_attribute(const std::string &name) const
    {
        return fs::exists(root_ / name / "calibration");
    }
    // Entry names as the directory itself lists them.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        DIR *dir = opendir(root_.c_str());
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        closedir(dir);
        return names;
    }
    int apply(const touch_cal &cal, int *refusal) const
    {
        return apply_kernel_calibration_in(root_.c_str(), &cal, refusal);
    }
    // The same while writes to regular files stop at `bytes`; *limited says
    // whether the limit could be set.
    int apply_with_file_size_limit(rlim_t bytes, const touch_cal &cal, int *refusal,
                                   bool *limited) const;

    fs::path root_;
};

constexpr touch_cal CAL{100, 200, 3900, 210, 110, 3800, 3890, 3810};

// While alive, a write to a regular file stops at this many bytes: it comes
// back short, or fails with EFBIG when no byte fits (SIGXFSZ ignored). A
// driver that takes part of the line and refuses the rest looks the same.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~file_size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;
    bool set() const { return set_; }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
    bool set_ = false;
};

TEST_F(DevicesFolder, WritesTheDeviceThatHasTheAttribute)
{
    device("i2c-1");
    attribute("1-0026");
    int refusal = -1;
    EXPECT_EQ(apply(CAL, &refusal), 1);
    EXPECT_EQ(refusal, 0);
    // Truncated, then exactly one line in record order.
    EXPECT_EQ(read_attribute("1-0026"), "100 200 3900 210 110 3800 3890 3810\n");
    EXPECT_FALSE(has_attribute("i2c-1")) << "the hand-off created an attribute";
}

TEST_F(DevicesFolder, OnlyTheFirstInDirectoryOrderReceivesTheLine)
{
    attribute("1-0038");
    attribute("1-0039");
    attribute("1-0040");
    int refusal = 0;
    EXPECT_EQ(apply(CAL, &refusal), 1);
    const std::vector<std::string> order = listing();
    ASSERT_EQ(order.size(), 3U);
    EXPECT_EQ(read_attribute(order[0]), "100 200 3900 210 110 3800 3890 3810\n");
    EXPECT_EQ(read_attribute(order[1]), "old contents here\n");
    EXPECT_EQ(read_attribute(order[2]), "old contents here\n");
}

TEST_F(DevicesFolder, NoAttributeAnywhereCreatesNothing)
{
    device("i2c-1");
    device("1-0026");
    device("1-0050");
    int refusal = -1;
    EXPECT_EQ(apply(CAL, &refusal), 0);
    EXPECT_EQ(refusal, 0);
    for (const char *name : {"i2c-1", "1-0026", "1-0050"}) {
        EXPECT_FALSE(has_attribute(name)) << name;
    }
}

TEST_F(DevicesFolder, HiddenEntriesAreSkipped)
{
    attribute(".cache");
    int refusal = -1;
    EXPECT_EQ(apply(CAL, &refusal), 0);
    EXPECT_EQ(read_attribute(".cache"), "old contents here\n");
}

TEST_F(DevicesFolder, NegativeValuesKeepTheirSign)
{
    attribute("1-0026");
    int refusal = 0;
    const touch_cal cal{-1, 0, -4095, 7, 2147483647, -2147483647 - 1, 3, -30};
    EXPECT_EQ(apply(cal, &refusal), 1);
    EXPECT_EQ(read_attribute("1-0026"), "-1 0 -4095 7 2147483647 -2147483648 3 -30\n");
}

TEST_F(DevicesFolder, RefusedLineIsNotSuccessAndTheSearchGoesOn)
{
    // /dev/full fails every write with ENOSPC, as a driver refusing the
    // numbers fails it with EINVAL.
    device("1-0010");
    fs::create_symlink("/dev/full", root_ / "1-0010" / "calibration");
    int refusal = 0;
    EXPECT_EQ(apply(CAL, &refusal), 0);
    EXPECT_EQ(refusal, ENOSPC);

    attribute("1-0026");
    EXPECT_EQ(apply(CAL, &refusal), 1);
    EXPECT_EQ(read_attribute("1-0026"), "100 200 3900 210 110 3800 3890 3810\n");
}

int DevicesFolder::apply_with_file_size_limit(rlim_t bytes, const touch_cal &cal, int *refusal,
                                              bool *limited) const
{
    const file_size_limit limit(bytes);
    *limited = limit.set();
    return *limited ? apply(cal, refusal) : -1;
}

TEST_F(DevicesFolder, ShortWriteIsARefusal)
{
    attribute("1-0026");
    int refusal = 0;
    bool limited = false;
    const int applied = apply_with_file_size_limit(10, CAL, &refusal, &limited);
    ASSERT_TRUE(limited);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(refusal, EIO);
    EXPECT_EQ(read_attribute("1-0026"), "100 200 39") << "the write was not cut short";
}

// Of two refusals the operator is told the last one: the outcome line
// follows the end of the search.
TEST_F(DevicesFolder, TheLastRefusalIsReported)
{
    device("1-0010");
    fs::create_symlink("/dev/full", root_ / "1-0010" / "calibration");  // ENOSPC
    attribute("1-0020");                                                // no byte fits: EFBIG
    const std::vector<std::string> order = listing();
    ASSERT_EQ(order.size(), 2U);
    const int last_error = order[1] == "1-0010" ? ENOSPC : EFBIG;
    int refusal = 0;
    bool limited = false;
    const int applied = apply_with_file_size_limit(0, CAL, &refusal, &limited);
    ASSERT_TRUE(limited);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(refusal, last_error) << "listing order " << order[0] << ", " << order[1];
}

TEST(KernelCalibration, UnreadableFolderIsNotFound)
{
    int refusal = -1;
    EXPECT_EQ(apply_kernel_calibration_in("/nonexistent/devices", &CAL, &refusal), 0);
    EXPECT_EQ(refusal, 0);
}

}  // namespace
