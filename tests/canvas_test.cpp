// Drawing onto a canvas whose memory and geometry the test owns.
#include "display/fb_canvas.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct geometry {
    unsigned xres, yres, xoffset, yoffset, bpp, line_length, smem_len;
};

// A canvas over a vector with a margin of sentinel bytes before and after
// the mapping.
class memory_canvas {
  public:
    explicit memory_canvas(const geometry &g, std::size_t margin = MARGIN)
        : margin_(margin), bytes_(margin + g.smem_len + margin, SENTINEL)
    {
        canvas_.mem = bytes_.data() + margin;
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
    // The mapping itself (the canvas's memory, writable through a const
    // canvas as drawing does).
    std::span<std::uint8_t> bytes() const { return {canvas_.mem, canvas_.fix.smem_len}; }
    // The mapping with the margins around it.
    const std::vector<std::uint8_t> &whole() const { return bytes_; }
    std::size_t offset(int x, int y) const
    {
        return (static_cast<std::size_t>(y) + canvas_.var.yoffset) * canvas_.fix.line_length +
               (static_cast<std::size_t>(x) + canvas_.var.xoffset) *
                   (canvas_.var.bits_per_pixel / 8);
    }
    bool white(int x, int y) const { return bytes()[offset(x, y)] == 0xFF; }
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
        for (const std::uint8_t b : bytes()) {
            n += b != 0 ? 1U : 0U;
        }
        return n;
    }
    // Neither the bytes before the mapping nor those past smem_len changed.
    bool margin_intact() const
    {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            if ((i < margin_ || i >= margin_ + canvas_.fix.smem_len) && bytes_[i] != SENTINEL) {
                return false;
            }
        }
        return true;
    }

    static constexpr std::size_t MARGIN = 64;
    static constexpr std::uint8_t SENTINEL = 0xA5;

  private:
    std::size_t margin_;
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
    // Below, between and above the three depths that are drawn: a depth is
    // drawn only when it is exactly one of them.
    for (unsigned bpp : {1U, 8U, 15U, 17U, 18U, 20U, 25U, 40U, 48U, 64U}) {
        memory_canvas c({40, 30, 0, 0, bpp, 320, 320 * 30});
        put_pixel(c.get(), 5, 5);
        draw_cross(c.get(), 20, 15);
        draw_dot(c.get(), 10, 10);
        draw_thick_line(c.get(), 0, 0, 39, 29);
        draw_hline(c.get(), 3);
        draw_vline(c.get(), 3);
        EXPECT_EQ(c.nonzero_bytes(), 0U) << bpp;
        EXPECT_TRUE(c.margin_intact()) << bpp;
    }
}

// Lines without a length make every row the same bytes, so a row index of
// 2^32 or more (a panning offset near 2^32) is still row 0, not past the
// mapping.
TEST(Canvas, RowsPastTwoToTheThirtyTwoWithoutLineLengthAreRowZero)
{
    memory_canvas c({20, 40, 0, 0xFFFFFFF0U, 32, 0, 200});
    put_pixel(c.get(), 3, 20);  // row 2^32 + 4
    for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(c.bytes()[i], i >= 12 && i < 16 ? 0xFF : 0) << "byte " << i;
    }
    EXPECT_TRUE(c.margin_intact());
}

// On a fresh canvas, so that nothing but the guide line itself can light the
// bytes it must: screens 2^31 rows tall or more still get their line.
TEST(Canvas, GuideLineOnScreensTallerThanAnInt)
{
    for (const unsigned yres : {0x80000000U, 0x80000001U, 0xFFFFFFFFU}) {
        memory_canvas c({4, yres, 0, 0, 32, 16, 16 * 8});
        draw_hline(c.get(), 5);
        EXPECT_EQ(c.nonzero_bytes(), 16U) << yres;
        EXPECT_TRUE(std::all_of(&c.bytes()[5 * 16], &c.bytes()[6 * 16], [](std::uint8_t b) {
            return b == 0xFF;
        })) << yres;
        memory_canvas v({4, yres, 0, 0, 32, 16, 16 * 8});
        draw_hline(v.get(), 0x7FFFFFFF);
        EXPECT_EQ(v.nonzero_bytes(), 0U) << yres << ": that row is far past the mapping";
    }
}

TEST(Canvas, ClearZeroesTheWholeMapping)
{
    memory_canvas c({4, 2, 0, 0, 32, 16, 64 + 100});  // memory beyond the visible lines too
    std::fill(c.bytes().begin(), c.bytes().end(), 0x77);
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
// mapping are dropped, those inside it still drawn. Over ordinary memory the
// bytes past smem_len are checked; over a mapping that ends right before an
// inaccessible page, a stray store would also fault.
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
        // Over ordinary memory first, where a stray store would not fault:
        // the bytes past smem_len must keep their sentinel. The margin holds
        // every byte of the visible area, so a stray store lands in it.
        memory_canvas c({64, 48, oc.xoffset, oc.yoffset, oc.bpp, oc.line_length, oc.smem_len},
                        std::size_t{oc.yoffset + 49} * oc.line_length);
        for (int y = 0; y < 48; ++y) {
            draw_hline(c.get(), y);
            draw_thick_line(c.get(), 0, y, 63, y);
            draw_cross(c.get(), 62, y);
        }
        if (!c.margin_intact()) {
            ADD_FAILURE() << oc.name << ": bytes past smem_len were written";
            continue;  // the mapping below would fault
        }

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
        EXPECT_TRUE(std::equal(c.bytes().begin(), c.bytes().end(), canvas.mem)) << oc.name;
    }
    munmap(area, 3 * page_size);
}

// The pixel-by-pixel reading of the primitives, written independently of
// the program's drawing code: each pixel checked on its own, offsets from
// exact arithmetic, lines by the division formula.
class reference_canvas {
  public:
    // Past reach along either axis no pixel can land in the mapping; lines
    // and guide lines are only followed that far.
    explicit reference_canvas(const geometry &g, long long reach = 1 << 20)
        : g_(g), reach_(reach), bytes_(memory_canvas::MARGIN + g.smem_len + memory_canvas::MARGIN,
                                       memory_canvas::SENTINEL)
    {
        std::fill_n(bytes_.begin() + memory_canvas::MARGIN, g.smem_len, 0);
    }
    const std::vector<std::uint8_t> &whole() const { return bytes_; }

    void pixel(long long x, long long y)
    {
        if (x < 0 || y < 0 || x >= static_cast<long long>(g_.xres) ||
            y >= static_cast<long long>(g_.yres)) {
            return;
        }
        if (g_.bpp != 16 && g_.bpp != 24 && g_.bpp != 32) {
            return;
        }
        const std::uint64_t bytes = g_.bpp / 8;
        const std::uint64_t row = static_cast<std::uint64_t>(y) + g_.yoffset;
        if (g_.line_length != 0 && row > g_.smem_len / g_.line_length) {
            return;  // the row starts past the mapping
        }
        const std::uint64_t offset =
            row * g_.line_length + (static_cast<std::uint64_t>(x) + g_.xoffset) * bytes;
        if (offset + bytes > g_.smem_len) {
            return;
        }
        for (std::uint64_t i = 0; i < bytes; ++i) {
            bytes_[memory_canvas::MARGIN + static_cast<std::size_t>(offset + i)] = 0xFF;
        }
    }
    void dot(long long x, long long y)
    {
        for (long long dy = -1; dy <= 1; ++dy) {
            for (long long dx = -1; dx <= 1; ++dx) {
                pixel(x + dx, y + dy);
            }
        }
    }
    void line(long long x0, long long y0, long long x1, long long y1)
    {
        const long long dx = x1 - x0;
        const long long dy = y1 - y0;
        const auto adx = static_cast<std::uint64_t>(std::llabs(dx));
        const auto ady = static_cast<std::uint64_t>(std::llabs(dy));
        const std::uint64_t steps = std::max(adx, ady);
        if (steps == 0) {
            dot(x0, y0);
            return;
        }
        // i * |d| < 2^64 and the quotient truncates toward zero.
        const auto at = [steps](long long start, long long d, std::uint64_t a, std::uint64_t i) {
            const auto moved = static_cast<long long>((i * a) / steps);
            return d < 0 ? start - moved : start + moved;
        };
        const bool along_x = adx >= ady;
        if (!along_x && g_.line_length == 0) {
            // Every row is the same bytes, so nothing bounds the walk down
            // the rows; but a dot paints the same at any row that puts one
            // of its rows on the screen (centre rows -1 to yres). Those
            // centres pass through every column between the first's and
            // the last's.
            const long long sign = dy < 0 ? -1 : 1;
            const long long h = g_.yres;
            const long long low = std::max(0LL, sign > 0 ? -1 - y0 : y0 - h);
            const long long high =
                std::min(static_cast<long long>(steps), sign > 0 ? h - y0 : y0 + 1);
            if (low > high) {
                return;
            }
            const long long row = y0 + (sign * low);
            const long long xa = at(x0, dx, adx, static_cast<std::uint64_t>(low));
            const long long xb = at(x0, dx, adx, static_cast<std::uint64_t>(high));
            const long long w = g_.xres;
            for (long long x = std::max(std::min(xa, xb), -2LL);
                 x <= std::min({std::max(xa, xb), w + 1, reach_ + 2}); ++x) {
                dot(x, row);
            }
            return;
        }
        // Along the longer axis the centre moves one pixel per step, so the
        // steps before and after the reach are skipped over.
        const long long major = along_x ? x0 : y0;
        const long long sign = (along_x ? dx : dy) < 0 ? -1 : 1;
        const long long first =
            std::max(0LL, std::min((-2 - major) * sign, (reach_ + 2 - major) * sign));
        const long long last = std::max((-2 - major) * sign, (reach_ + 2 - major) * sign);
        for (auto i = static_cast<std::uint64_t>(first);
             i <= steps && static_cast<long long>(i) <= last; ++i) {
            dot(at(x0, dx, adx, i), at(y0, dy, ady, i));
        }
    }
    void cross(long long cx, long long cy)
    {
        for (long long i = -CROSS_ARM; i <= CROSS_ARM; ++i) {
            pixel(cx + i, cy);
            pixel(cx, cy + i);
        }
    }
    void hline(long long y)
    {
        for (long long x = 0; x < std::min<long long>(g_.xres, reach_); ++x) {
            pixel(x, y);
        }
    }
    void vline(long long x)
    {
        for (long long y = 0; y < std::min<long long>(g_.yres, reach_); ++y) {
            pixel(x, y);
        }
    }

  private:
    geometry g_;
    long long reach_;
    std::vector<std::uint8_t> bytes_;
};

// Random strokes, dots, crosses, guide lines and pixels, near and across
// the edges, on odd geometries: every byte of the mapping and of the
// margins around it is the same as the pixel-by-pixel reading gives.
TEST(Canvas, PrimitivesMatchThePixelByPixelReading)
{
    constexpr unsigned BIG = 0xFFFFFFFFU;
    std::vector<geometry> geometries = {
        SMALL32,
        {40, 30, 0, 0, 16, 80, 80 * 30},
        {40, 30, 0, 0, 24, 120, 120 * 30},
        // padded lines, panned, the mapping ending inside a pixel
        {33, 21, 5, 3, 24, 3 * 41 + 2, ((3 * 41 + 2) * 22) + 7},
        {33, 21, 7, 2, 16, 2 * 45, (2 * 45 * 15) + 31},
        // lines shorter than the visible width (rows overlap), no length
        {20, 20, 0, 0, 32, 12, 12 * 30},
        {20, 20, 3, 0, 32, 0, 200},
        // a mapping smaller than the visible area, or nothing but a pixel
        {50, 40, 0, 0, 32, 200, 1000},
        {50, 40, 0, 0, 16, 100, 2},
        {50, 40, 0, 0, 16, 100, 1},
        // offsets and line lengths near 2^32: the offset must not wrap
        {800, 480, 6, BIG - 12, 32, BIG - 10, 4096},
        {64, 64, BIG, 0, 32, 256, 4096},
        {64, 64, 0, BIG, 16, 1, 4096},
        {64, 64, BIG / 4, 0, 32, 256, 4096},
        // nothing drawn: an empty screen, a depth without drawing
        {0, 30, 0, 0, 32, 160, 4800},
        {40, 0, 0, 0, 32, 160, 4800},
        {40, 30, 0, 0, 8, 40, 1200},
    };
    std::mt19937 random(12);
    const auto pick = [&random](long long low, long long high) {
        return std::uniform_int_distribution<long long>(low, high)(random);
    };
    for (int extra = 0; extra < 40; ++extra) {
        const auto bpp = static_cast<unsigned>(8 * pick(1, 4));
        const auto xres = static_cast<unsigned>(pick(1, 48));
        const auto yres = static_cast<unsigned>(pick(1, 48));
        const auto line_length = static_cast<unsigned>(pick(0, 3LL * xres * (bpp / 8)));
        const auto rows = static_cast<unsigned>(pick(0, 2LL * yres));
        geometries.push_back({xres, yres, static_cast<unsigned>(pick(0, 9)),
                              static_cast<unsigned>(pick(0, 9)), bpp, line_length,
                              static_cast<unsigned>((1LL * rows * line_length) + pick(0, 64))});
    }
    for (const geometry &g : geometries) {
        memory_canvas c(g);
        reference_canvas want(g);
        const long long w = g.xres;
        const long long h = g.yres;
        for (int op = 0; op < 300; ++op) {
            const auto x0 = static_cast<int>(pick(-60, w + 60));
            const auto y0 = static_cast<int>(pick(-60, h + 60));
            const auto x1 = static_cast<int>(pick(-60, w + 60));
            const auto y1 = static_cast<int>(pick(-60, h + 60));
            switch (pick(0, 9)) {
            case 0:
                put_pixel(c.get(), x0, y0);
                want.pixel(x0, y0);
                break;
            case 1:
                draw_cross(c.get(), x0, y0);
                want.cross(x0, y0);
                break;
            case 2:
                draw_dot(c.get(), x0, y0);
                want.dot(x0, y0);
                break;
            case 3:
                draw_hline(c.get(), y0);
                want.hline(y0);
                break;
            case 4:
                draw_vline(c.get(), x0);
                want.vline(x0);
                break;
            case 5: {
                // a short stroke, as free drawing paints them
                const auto x2 = static_cast<int>(x0 + pick(-6, 6));
                const auto y2 = static_cast<int>(y0 + pick(-6, 6));
                draw_thick_line(c.get(), x0, y0, x2, y2);
                want.line(x0, y0, x2, y2);
                break;
            }
            default:
                draw_thick_line(c.get(), x0, y0, x1, y1);
                want.line(x0, y0, x1, y1);
                break;
            }
        }
        ASSERT_EQ(c.whole(), want.whole())
            << g.xres << "x" << g.yres << " offset " << g.xoffset << "," << g.yoffset << " bpp "
            << g.bpp << " line_length " << g.line_length << " smem_len " << g.smem_len;
    }
}

// A thick line as its contract reads, step by step: one 3x3 dot at
// (x0 + i * dx / steps, y0 + i * dy / steps) for i from 0 to steps, both
// quotients truncated toward zero. Along the longer axis the centre moves
// one pixel per step, so the steps whose centre lies more than a pixel off
// the screen along it paint nothing and are not visited; nothing else is
// left out. Returns the number of steps visited.
std::uint64_t per_step_line(reference_canvas *out, const geometry &g, long long x0, long long y0,
                            long long x1, long long y1)
{
    const long long dx = x1 - x0;
    const long long dy = y1 - y0;
    const auto adx = static_cast<std::uint64_t>(std::llabs(dx));
    const auto ady = static_cast<std::uint64_t>(std::llabs(dy));
    const std::uint64_t steps = std::max(adx, ady);
    if (steps == 0) {
        out->dot(x0, y0);
        return 1;
    }
    // |i * d| <= (2^32 - 1)^2 fits; the sign goes on after the division.
    const auto along = [steps](long long from, long long d, std::uint64_t ad, std::uint64_t i) {
        const auto moved = static_cast<long long>((i * ad) / steps);
        return d < 0 ? from - moved : from + moved;
    };
    const bool along_x = adx >= ady;
    const long long major = along_x ? x0 : y0;
    const long long sign = (along_x ? dx : dy) < 0 ? -1 : 1;
    const long long size = along_x ? g.xres : g.yres;
    const long long to_low = (-1 - major) * sign;
    const long long to_high = (size - major) * sign;
    const long long first = std::max(0LL, std::min(to_low, to_high));
    const long long last = std::min(static_cast<long long>(steps), std::max(to_low, to_high));
    std::uint64_t visited = 0;
    for (long long i = first; i <= last; ++i) {
        const auto step = static_cast<std::uint64_t>(i);
        out->dot(along(x0, dx, adx, step), along(y0, dy, ady, step));
        ++visited;
    }
    return visited;
}

// draw_thick_line against the step-by-step reading, one stroke at a time on
// a fresh canvas, every byte of the mapping and of the guard bytes around
// it: centres on the columns and rows next to each edge, strokes reaching
// far off the screen on either axis so that clipping cuts them, strokes
// taller than 2^31, single-column and single-row strokes, and random ones.
// Each screen at a line length of 0 (every row the same bytes, walked by
// column) and at ordinary ones.
TEST(Canvas, ThickLinesMatchTheStepByStepReading)
{
    constexpr int LOW = std::numeric_limits<int>::min();
    constexpr int HIGH = std::numeric_limits<int>::max();
    struct screen_case {
        const char *name;
        geometry g;
        // Rows beyond it are not used as end points: the reference would
        // walk too many steps on a screen this tall.
        int max_row;
    };
    const screen_case screens[] = {
        {"24x16 32bpp", {24, 16, 0, 0, 32, 24 * 4, 24 * 4 * 16}, HIGH},
        {"24x16 32bpp, no line length", {24, 16, 0, 0, 32, 0, 24 * 4}, HIGH},
        {"24x16 16bpp padded, panned", {24, 16, 2, 1, 16, 24 * 2 + 6, (24 * 2 + 6) * 18}, HIGH},
        {"24x16 16bpp panned, no line length", {24, 16, 3, 5, 16, 0, 27 * 2}, HIGH},
        // the mapping ends inside a pixel
        {"17x9 24bpp", {17, 9, 0, 0, 24, 17 * 3 + 1, ((17 * 3 + 1) * 8) + 20}, HIGH},
        {"17x9 24bpp, no line length", {17, 9, 0, 0, 24, 0, (17 * 3) - 1}, HIGH},
        // the mapping holds only the first columns, or rows, of the screen
        {"24x16 32bpp, 10 columns mapped, no line length", {24, 16, 0, 0, 32, 0, 10 * 4}, HIGH},
        {"24x16 32bpp, 10 columns and a byte mapped, no line length",
         {24, 16, 0, 0, 32, 0, (10 * 4) + 1},
         HIGH},
        {"24x16 32bpp, 7 rows mapped", {24, 16, 0, 0, 32, 24 * 4, 24 * 4 * 7}, HIGH},
        {"1x12 32bpp", {1, 12, 0, 0, 32, 4, 4 * 12}, HIGH},
        {"1x12 32bpp, no line length", {1, 12, 0, 0, 32, 0, 4}, HIGH},
        {"20x1 16bpp", {20, 1, 0, 0, 16, 40, 40}, HIGH},
        {"20x1 16bpp, no line length", {20, 1, 0, 0, 16, 0, 40}, HIGH},
        // heights past 2^31
        {"24x2^31 32bpp, no line length", {24, 0x80000000U, 0, 0, 32, 0, 24 * 4}, 40},
        {"24x(2^32-1) 32bpp, no line length", {24, 0xFFFFFFFFU, 0, 0, 32, 0, 24 * 4}, 40},
        {"24x(2^32-1) 24bpp panned, no line length",
         {24, 0xFFFFFFFFU, 2, 0xFFFFFFF0U, 24, 0, 20 * 3},
         40},
        {"24x(2^32-1) 32bpp", {24, 0xFFFFFFFFU, 0, 0, 32, 24 * 4, 24 * 4 * 12}, 40},
    };
    struct stroke {
        int x0, y0, x1, y1;
        std::string name() const
        {
            return "(" + std::to_string(x0) + "," + std::to_string(y0) + ")->(" +
                   std::to_string(x1) + "," + std::to_string(y1) + ")";
        }
    };
    std::mt19937 random(27);
    const auto any = [&random](long long low, long long high) {
        return static_cast<int>(std::uniform_int_distribution<long long>(low, high)(random));
    };
    std::size_t failed = 0;
    for (const screen_case &sc : screens) {
        const geometry &g = sc.g;
        const long long w = g.xres;
        const long long h = g.yres;
        // End points: the columns -1, 0, W - 1 and W and the rows -1, 0,
        // H - 1 and H, crossed with each other and with places far out on
        // the other axis, as far as the rows are used on this screen.
        const long long far[] = {LOW, (-5 * std::min(h, 1000LL)) - 7, (6 * std::min(h, 1000LL)) + 3,
                                 HIGH};
        std::vector<std::pair<int, int>> points;
        for (const long long c : {-1LL, 0LL, w - 1, w}) {
            for (const long long r : {-1LL, 0LL, h - 1, h}) {
                if (r <= sc.max_row) {
                    points.emplace_back(c, r);
                }
            }
            for (const long long f : far) {
                if (f <= sc.max_row) {
                    points.emplace_back(c, f);
                }
            }
        }
        for (const long long r : {-1LL, 0LL, h - 1, h}) {
            for (const long long f : far) {
                if (r <= sc.max_row) {
                    points.emplace_back(f, r);
                }
            }
        }
        std::vector<stroke> strokes;
        for (const auto &[px, py] : points) {
            for (const auto &[qx, qy] : points) {
                strokes.push_back({px, py, qx, qy});
            }
        }
        const long long bottom = std::min<long long>(h + 3, sc.max_row);
        for (int n = 0; n < 300; ++n) {
            // Near the screen, or anywhere on one axis; steep ones mostly,
            // which a line length of 0 walks by column.
            const bool wide = n % 3 == 0;
            const int x0 = wide ? any(LOW, HIGH) : any(-4, w + 3);
            const int x1 = any(-4, w + 3);
            const int y0 = sc.max_row == HIGH ? any(LOW, HIGH) : any(LOW, bottom);
            const int y1 = n % 2 == 0 ? any(-4, bottom) : any(LOW, bottom);
            strokes.push_back({x0, y0, x1, y1});
        }
        std::size_t failed_here = 0;
        for (const stroke &s : strokes) {
            memory_canvas c(g);
            reference_canvas want(g);
            draw_thick_line(c.get(), s.x0, s.y0, s.x1, s.y1);
            const std::uint64_t visited = per_step_line(&want, g, s.x0, s.y0, s.x1, s.y1);
            ASSERT_LE(visited, 1U << 16) << sc.name << " " << s.name() << ": too long to walk";
            if (c.whole() != want.whole()) {
                const auto at =
                    std::mismatch(c.whole().begin(), c.whole().end(), want.whole().begin());
                const auto index = at.first - c.whole().begin() -
                                   static_cast<std::ptrdiff_t>(memory_canvas::MARGIN);
                if (++failed_here <= 12) {
                    ADD_FAILURE() << sc.name << ": " << s.name() << ": byte " << index
                                  << " of the mapping is " << int{*at.first} << ", should be "
                                  << int{*at.second};
                }
            }
        }
        if (failed_here != 0) {
            ADD_FAILURE() << sc.name << ": " << failed_here << " of " << strokes.size()
                          << " strokes differ";
        }
        failed += failed_here;
    }
    EXPECT_EQ(failed, 0U);
}

// How many instructions `draw` takes, counted one at a time in a child
// process that the test traces from one stop of the child to the next; a
// child still drawing after `budget` of them is stopped there, and `budget`
// returned. -1 where this system lets no process be traced (qemu-user has
// no ptrace), -2 when the child ended before it stopped again (it crashed).
template <typename draw_fn> long long instructions_to_draw(draw_fn draw, long long budget)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(77);
        }
        // The first call binds kill and getpid, so that the count holds
        // little but the drawing.
        kill(getpid(), 0);
        kill(getpid(), SIGSTOP);
        draw();
        kill(getpid(), SIGSTOP);
        _exit(0);
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        return -1;
    }
    long long steps = 0;
    int deliver = 0;
    for (;;) {
        if (steps == budget) {
            break;
        }
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, deliver) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
            steps = -2;
            break;
        }
        if (WSTOPSIG(status) == SIGSTOP) {
            break;
        }
        // A signal the drawing raised (a stray store) is passed on.
        deliver = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        ++steps;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return steps;
}

// Where every row is the same bytes (a line length of 0), walking all the
// rows of a tall screen paints nothing that one row does not; only the
// number of steps shows whether a walk is bounded by the width and the
// mapping or by the height. Each drawing below covers a screen 6 columns
// wide and 2^31 or more rows tall. The longest takes about 4,000
// instructions, 15,000 in a sanitized build; a walk down the rows would take
// billions, and is stopped at the budget.
TEST(Canvas, WalksDownATallScreenAreBoundedByTheWidth)
{
#ifdef TOUCHCAL_TESTS_CROSS
    GTEST_SKIP() << "instructions are counted natively only: qemu-user cannot trace them";
#endif
    constexpr int LOW = std::numeric_limits<int>::min();
    constexpr int HIGH = std::numeric_limits<int>::max();
    constexpr unsigned BIG = 0xFFFFFFFFU;
    constexpr long long BUDGET = 100000;
    struct walk_case {
        const char *name;
        geometry g;
        bool guide;          // a guide column at x0, or a thick line
        int x0, y0, x1, y1;  // the line's end points
    };
    constexpr geometry NO_LENGTH{6, BIG, 0, 0, 32, 0, 6 * 4};
    const walk_case cases[] = {
        {"guide column, no line length", NO_LENGTH, true, 5, 0, 0, 0},
        {"guide column, 2^31 rows, panned, no line length",
         {6, 0x80000000U, 0, BIG - 15, 16, 0, 6 * 2},
         true,
         0,
         0,
         0,
         0},
        {"guide column, 16 rows mapped", {6, BIG, 0, 0, 32, 6 * 4, 6 * 4 * 16}, true, 3, 0, 0, 0},
        {"stroke over every int row, no line length", NO_LENGTH, false, -3, LOW, 8, HIGH},
        {"stroke up from the last int row, no line length", NO_LENGTH, false, 6, HIGH, -1, 3},
    };
    for (const walk_case &wc : cases) {
        memory_canvas c(wc.g);
        const long long steps = instructions_to_draw(
            [&] {
                if (wc.guide) {
                    draw_vline(c.get(), wc.x0);
                } else {
                    draw_thick_line(c.get(), wc.x0, wc.y0, wc.x1, wc.y1);
                }
            },
            BUDGET);
        if (steps == -1) {
            GTEST_SKIP() << "no process can be traced here";
        }
        EXPECT_NE(steps, -2) << wc.name << ": the drawing did not finish";
        EXPECT_LT(steps, BUDGET) << wc.name << ": still drawing after " << BUDGET
                                 << " instructions";
    }
}

// Screens of 2^31 pixels and more, tiny mappings and end points anywhere in
// the int range: the same bytes as the pixel-by-pixel reading, nothing
// outside the mapping. (That the walks down such screens stay short is
// counted above.)
TEST(Canvas, HugeScreensAndFarEndPoints)
{
    constexpr unsigned BIG = 0xFFFFFFFFU;
    struct huge_case {
        geometry g;
        long long reach;  // no pixel beyond this lands in the mapping
    };
    const huge_case cases[] = {
        {{2147483648U, 2, 0, 0, 32, 4, 4096}, 1100},
        {{1, BIG, 0, 0, 16, 2, 4096}, 2100},
        {{BIG, BIG, 0, 0, 32, 4 * 16, 4096}, 1100},
        {{BIG, BIG, 3, BIG - 1, 24, BIG, 4096}, 1400},
        {{800, 480, 6, BIG - 12, 32, BIG - 10, 4096}, 900},
        {{64, 48, 0, 0, 32, 256, 256 * 48}, 70},
        // Lines without a length: every row is row 0, so nothing but the
        // width and the mapping bounds a stroke down the rows.
        {{20, 0x80000000U, 0, 0, 32, 0, 200}, 30},
        {{BIG, BIG, 0, 0, 24, 0, 4096}, 1400},
        {{50, BIG, 2, BIG - 1, 16, 0, 64}, 60},
    };
    constexpr int LOW = std::numeric_limits<int>::min();
    constexpr int HIGH = std::numeric_limits<int>::max();
    std::mt19937 random(14);
    const auto any = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (const huge_case &hc : cases) {
        memory_canvas c(hc.g);
        reference_canvas want(hc.g, hc.reach);
        const int near = static_cast<int>(hc.reach);
        const std::pair<int, int> points[] = {
            {LOW, LOW}, {HIGH, HIGH}, {LOW, HIGH}, {HIGH, LOW}, {0, 0},    {1, 1},
            {HIGH, 1},  {1, HIGH},    {-1, 5},     {near, 3},   {3, near}, {near / 2, near / 3},
        };
        for (const auto &[x0, y0] : points) {
            draw_cross(c.get(), x0, y0);
            want.cross(x0, y0);
            draw_dot(c.get(), x0, y0);
            want.dot(x0, y0);
            for (const auto &[x1, y1] : points) {
                draw_thick_line(c.get(), x0, y0, x1, y1);
                want.line(x0, y0, x1, y1);
            }
        }
        for (int n = 0; n < 200; ++n) {
            const int x0 = any(LOW, HIGH);
            const int y0 = any(-3, near);
            const int x1 = any(-3, near);
            const int y1 = any(LOW, HIGH);
            draw_thick_line(c.get(), x0, y0, x1, y1);
            want.line(x0, y0, x1, y1);
        }
        for (int at : {0, 1, near / 2, HIGH}) {
            draw_hline(c.get(), at);
            want.hline(at);
            draw_vline(c.get(), at);
            want.vline(at);
        }
        EXPECT_TRUE(c.margin_intact());
        EXPECT_EQ(c.whole(), want.whole()) << hc.g.xres << "x" << hc.g.yres << " bpp " << hc.g.bpp
                                           << " line_length " << hc.g.line_length;
    }
}

}  // namespace
