// Uncompressed PNG screenshots, the form a build without libpng writes: a
// fault here would make every pixel check of such a build read garbage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "png_stored.h"
#include "screen.h"

#if TOUCHCAL_SIM_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

class StoredPng : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/touchcal-sim-png-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    void TearDown() override { unlink(path_.c_str()); }

    // Every byte differs from its neighbours, so a shifted or dropped byte
    // shows.
    static sim::image pattern(unsigned width, unsigned height)
    {
        sim::image img{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3U)};
        for (std::size_t i = 0; i < img.rgb.size(); ++i) {
            img.rgb[i] = static_cast<std::uint8_t>(i * 7U + i / 251U);
        }
        return img;
    }

    std::string path_;
};

// One row, one stored block, and an 800x480 screen that spans many blocks
// with rows crossing block boundaries.
TEST_F(StoredPng, ImagesComeBackExactly)
{
    const std::vector<std::pair<unsigned, unsigned>> sizes = {{1, 1}, {5, 3}, {800, 480}};
    for (const auto &[w, h] : sizes) {
        const sim::image img = pattern(w, h);
        std::string error;
        ASSERT_TRUE(sim::write_stored_png(path_, img, &error)) << error;
        sim::image back{};
        ASSERT_TRUE(sim::read_stored_png(path_, &back, &error)) << w << "x" << h << ": " << error;
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_TRUE(back.rgb == img.rgb) << w << "x" << h;
    }
}

TEST_F(StoredPng, DamagedFilesAreRefused)
{
    std::string error;
    ASSERT_TRUE(sim::write_stored_png(path_, pattern(40, 30), &error)) << error;
    std::FILE *f = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // A byte inside the image data, past the signature and the header chunk.
    std::fseek(f, 200, SEEK_SET);
    const int byte = std::fgetc(f);
    std::fseek(f, 200, SEEK_SET);
    std::fputc(byte ^ 0x10, f);
    std::fclose(f);
    sim::image back{};
    EXPECT_FALSE(sim::read_stored_png(path_, &back, &error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

TEST_F(StoredPng, EmptyOrShortImagesAreNotWritten)
{
    std::string error;
    EXPECT_FALSE(sim::write_stored_png(path_, sim::image{0, 0, {}}, &error));
    sim::image short_one = pattern(4, 4);
    short_one.rgb.pop_back();
    EXPECT_FALSE(sim::write_stored_png(path_, short_one, &error));
}

#if TOUCHCAL_SIM_HAVE_LIBPNG
// Where libpng is at hand, it must read the uncompressed files as they are,
// and a compressed file must be refused with a reason, not misread.
TEST_F(StoredPng, LibpngAgrees)
{
    const sim::image img = pattern(300, 250);
    std::string error;
    ASSERT_TRUE(sim::write_stored_png(path_, img, &error)) << error;
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&pi, path_.c_str()), 0) << pi.message;
    pi.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(pi));
    ASSERT_NE(png_image_finish_read(&pi, nullptr, pixels.data(), 0, nullptr), 0) << pi.message;
    EXPECT_EQ(pi.width, 300U);
    EXPECT_EQ(pi.height, 250U);
    EXPECT_TRUE(pixels == img.rgb);

    // A black screen with one white line, as libpng writes it, compresses.
    constexpr std::size_t ROW_BYTES = std::size_t{300} * 3;
    sim::image screen{300, 250, std::vector<std::uint8_t>(ROW_BYTES * 250, 0)};
    std::fill_n(screen.rgb.begin() + static_cast<std::ptrdiff_t>(ROW_BYTES * 100), ROW_BYTES,
                std::uint8_t{0xFF});
    ASSERT_TRUE(sim::write_png(path_, screen, &error)) << error;
    sim::image back{};
    EXPECT_FALSE(sim::read_stored_png(path_, &back, &error));
    EXPECT_NE(error.find("compressed"), std::string::npos) << error;
}
#endif

}  // namespace
