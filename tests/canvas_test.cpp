// Drawing onto a canvas whose memory and geometry the test owns.
#include "display/fb_canvas.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct geometry {
    unsigned xres, yres, xoffset, yoffset, bpp, line_length, smem_len;
};

// A canvas over a vector with a margin of sentinel bytes after the mapping.
class memory_canvas {
  public:
    explicit memory_canvas(const geometry &g) : bytes_(g.smem_len + MARGIN, SENTINEL)
    {
        canvas_.mem = bytes_.data();
        canvas_.var.xres = g.xres;
        canvas_.var.yres = g.yres;
        canvas_.var.xoffset = g.xoffset;
        canvas_.var.yoffset = g.yoffset;
        canvas_.var.bits_per_pixel = g.bpp;
        canvas_.fix.line_length = g.line_length;
        canvas_.fix.smem_len = g.smem_len;
        canvas_.fd = -1;
        canvas_clear(&canvas_);
    }
    const fb_canvas *get() const { return &canvas_; }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }
    std::size_t offset(int x, int y) const
    {
        return (static_cast<std::size_t>(y) + canvas_.var.yoffset) * canvas_.fix.line_length +
               (static_cast<std::size_t>(x) + canvas_.var.xoffset) *
                   (canvas_.var.bits_per_pixel / 8);
    }
    bool white(int x, int y) const { return bytes_[offset(x, y)] == 0xFF; }
    // Every lit pixel of the visible screen, from the memory itself.
    std::set<std::pair<int, int>> lit() const
    {
        std::set<std::pair<int, int>> out;
        for (unsigned y = 0; y < canvas_.var.yres; ++y) {
            for (unsigned x = 0; x < canvas_.var.xres; ++x) {
                if (white(static_cast<int>(x), static_cast<int>(y))) {
                    out.emplace(x, y);
                }
            }
        }
        return out;
    }
    std::size_t nonzero_bytes() const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < canvas_.fix.smem_len; ++i) {
            n += bytes_[i] != 0 ? 1U : 0U;
        }
        return n;
    }
    bool margin_intact() const
    {
        for (std::size_t i = canvas_.fix.smem_len; i < bytes_.size(); ++i) {
            if (bytes_[i] != SENTINEL) {
                return false;
            }
        }
        return true;
    }

  private:
    static constexpr std::size_t MARGIN = 64;
    static constexpr std::uint8_t SENTINEL = 0xA5;
    std::vector<std::uint8_t> bytes_;
    fb_canvas canvas_{};
};

std::set<std::pair<int, int>> block(int x0, int x1, int y0, int y1)
{
    std::set<std::pair<int, int>> out;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            out.emplace(x, y);
        }
    }
    return out;
}

constexpr geometry SMALL32{40, 30, 0, 0, 32, 40 * 4, 40 * 30 * 4};

TEST(Canvas, PixelSetsExactlyItsBytesAtEachDepth)
{
    for (unsigned bpp : {16U, 24U, 32U}) {
        const unsigned bytes = bpp / 8;
        // Padded lines and an offset visible area, so every term of the
        // offset matters.
        const geometry g{10, 8, 3, 2, bpp, 16 * bytes + 5, (16 * bytes + 5) * 12};
        memory_canvas c(g);
        put_pixel(c.get(), 4, 5);
        const std::size_t at = (5 + 2) * g.line_length + (4 + 3) * bytes;
        for (std::size_t i = 0; i < bytes; ++i) {
            EXPECT_EQ(c.bytes()[at + i], 0xFF) << bpp << "bpp byte " << i;
        }
        EXPECT_EQ(c.bytes()[at - 1], 0) << bpp;
        EXPECT_EQ(c.bytes()[at + bytes], 0) << bpp << "bpp: byte after the pixel";
        EXPECT_EQ(c.nonzero_bytes(), bytes) << bpp;
    }
}

TEST(Canvas, OffsetsFollowPanningAndLineLength)
{
    // 800x480 panned to the second half of a double-height buffer.
    const geometry g{800, 480, 0, 480, 32, 3200, 3200 * 960};
    memory_canvas c(g);
    put_pixel(c.get(), 10, 2);
    EXPECT_EQ(c.bytes()[482 * 3200 + 40], 0xFF);
    EXPECT_EQ(c.nonzero_bytes(), 4U);
}

TEST(Canvas, OffScreenPixelsAreSkipped)
{
    memory_canvas c(SMALL32);
    const std::pair<int, int> outside[] = {{40, 0}, {0, 30}, {-1, 5}, {5, -1}, {-100000, -1}};
    for (const auto &[x, y] : outside) {
        put_pixel(c.get(), x, y);
    }
    EXPECT_EQ(c.nonzero_bytes(), 0U);
    put_pixel(c.get(), 39, 29);
    EXPECT_EQ(c.lit(), (std::set<std::pair<int, int>>{{39, 29}}));
    EXPECT_TRUE(c.margin_intact());
}

TEST(Canvas, UnsupportedDepthDrawsNothing)
{
    for (unsigned bpp : {1U, 8U, 15U}) {
        memory_canvas c({40, 30, 0, 0, bpp, 40, 40 * 30});
        draw_cross(c.get(), 20, 15);
        draw_thick_line(c.get(), 0, 0, 39, 29);
        EXPECT_EQ(c.nonzero_bytes(), 0U) << bpp;
    }
}

TEST(Canvas, ClearZeroesTheWholeMapping)
{
    memory_canvas c({4, 2, 0, 0, 32, 16, 64 + 100});  // memory beyond the visible lines too
    std::vector<std::uint8_t> &raw = const_cast<std::vector<std::uint8_t> &>(c.bytes());
    std::fill(raw.begin(), raw.begin() + 164, 0x77);
    canvas_clear(c.get());
    EXPECT_EQ(c.nonzero_bytes(), 0U);
    EXPECT_TRUE(c.margin_intact());
}

TEST(Canvas, CrossArmsReachTenPixels)
{
    memory_canvas c({60, 60, 0, 0, 32, 240, 240 * 60});
    draw_cross(c.get(), 24, 24);
    std::set<std::pair<int, int>> want = block(14, 34, 24, 24);
    const auto column = block(24, 24, 14, 34);
    want.insert(column.begin(), column.end());
    EXPECT_EQ(c.lit(), want);
}

TEST(Canvas, DotAndLines)
{
    struct line_case {
        const char *name;
        int x0, y0, x1, y1;
        std::set<std::pair<int, int>> want;
    };
    const auto centres = [](std::initializer_list<std::pair<int, int>> points) {
        std::set<std::pair<int, int>> out;
        for (const auto &[x, y] : points) {
            const auto b = block(x - 1, x + 1, y - 1, y + 1);
            out.insert(b.begin(), b.end());
        }
        return out;
    };
    const line_case cases[] = {
        {"horizontal", 10, 10, 13, 10, block(9, 14, 9, 11)},
        {"single point", 7, 8, 7, 8, block(6, 8, 7, 9)},
        // Divisions truncate toward zero: centres (0,0) (0,1) (-1,2) (-2,3),
        // clipped at the left edge.
        {"up-left truncation", 5, 5, 3, 8, centres({{5, 5}, {5, 6}, {4, 7}, {3, 8}})},
        {"steep", 20, 2, 22, 10,
         centres(
             {{20, 2}, {20, 3}, {20, 4}, {20, 5}, {21, 6}, {21, 7}, {21, 8}, {21, 9}, {22, 10}})},
    };
    for (const auto &lc : cases) {
        memory_canvas c(SMALL32);
        draw_thick_line(c.get(), lc.x0, lc.y0, lc.x1, lc.y1);
        EXPECT_EQ(c.lit(), lc.want) << lc.name;
    }
}

TEST(Canvas, TruncationTowardZeroAtTheOrigin)
{
    // From (0,0) to (-2,3): only the parts of the dots on screen remain.
    // Centres (0,0), (0,1), (-1,2), (-2,3) light columns 0..1 on rows 0..2
    // and column 0 on rows 1..3; flooring would put (-1,1) and (-2,2) in
    // the middle and leave (1,2) dark.
    memory_canvas c(SMALL32);
    draw_thick_line(c.get(), 0, 0, -2, 3);
    std::set<std::pair<int, int>> want = block(0, 1, 0, 2);
    const auto tail = block(0, 0, 1, 3);
    want.insert(tail.begin(), tail.end());
    EXPECT_EQ(c.lit(), want);
}

TEST(Canvas, GuideLinesSpanTheVisibleScreen)
{
    memory_canvas c(SMALL32);
    draw_hline(c.get(), 15);
    EXPECT_EQ(c.lit(), block(0, 39, 15, 15));
    memory_canvas v(SMALL32);
    draw_vline(v.get(), 20);
    EXPECT_EQ(v.lit(), block(20, 20, 0, 29));
    memory_canvas empty({0, 30, 0, 0, 32, 160, 160 * 30});
    draw_hline(empty.get(), 3);
    EXPECT_EQ(empty.nonzero_bytes(), 0U);
}

// A mode whose visible area reaches past smem_len: the pixels beyond the
// mapping are dropped, those inside it still drawn. The mapping ends right
// before an inaccessible page, so a stray store would fault.
TEST(Canvas, PixelsBeyondTheMappingAreDropped)
{
    const long page = sysconf(_SC_PAGESIZE);
    const auto page_size = static_cast<std::size_t>(page);
    void *area =
        mmap(nullptr, 3 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto *base = static_cast<std::uint8_t *>(area);
    ASSERT_EQ(mprotect(base + 2 * page_size, page_size, PROT_NONE), 0);

    struct overflow_case {
        const char *name;
        unsigned xoffset, yoffset, line_length, bpp, smem_len;
        std::size_t lit_bytes;  // bytes that end up white
    };
    // Memory for 32 lines of 64 pixels; the visible screen is 64x48.
    const overflow_case cases[] = {
        // 16 of the 48 visible rows fit in each of the first two cases.
        {"yoffset", 0, 16, 256, 32, 8192, 4096},
        {"line_length", 0, 0, 512, 32, 8192, 4096},
        {"xoffset", 32, 0, 256, 32, 8192, 8192 - 128},
        {"24bpp pixel straddling the end", 0, 0, 192, 24, (32 * 192) + 2, 6144},
    };
    for (const auto &oc : cases) {
        fb_canvas canvas{};
        canvas.fix.smem_len = oc.smem_len;
        canvas.fix.line_length = oc.line_length;
        canvas.mem = base + 2 * page_size - oc.smem_len;
        canvas.var.xres = 64;
        canvas.var.yres = 48;
        canvas.var.xoffset = oc.xoffset;
        canvas.var.yoffset = oc.yoffset;
        canvas.var.bits_per_pixel = oc.bpp;
        canvas_clear(&canvas);
        for (int y = 0; y < 48; ++y) {
            draw_hline(&canvas, y);
        }
        std::size_t lit = 0;
        for (std::size_t i = 0; i < oc.smem_len; ++i) {
            lit += canvas.mem[i] == 0xFF ? 1U : 0U;
        }
        EXPECT_EQ(lit, oc.lit_bytes) << oc.name;
    }
    munmap(area, 3 * page_size);
}

}  // namespace
