// What one touch report costs the program: decoding it, mapping it to the
// screen and painting the stroke, plus the clear that starts each phase.
#include "calibration/touch_cal.h"
#include "display/fb_canvas.h"
#include "touch/touch_link.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// Corner sets from a well-aligned panel to badly skewed and degenerate ones,
// so every branch of the mapping is timed: the linear case (parallel left and
// right sides), the quadratic case with either root, and all corners equal.
const std::array<touch_cal, 6> CORNER_SETS = {{
    {100, 100, 3900, 100, 100, 3900, 3900, 3900},
    {200, 200, 3800, 300, 300, 3700, 3900, 3900},
    {3800, 200, 200, 300, 3700, 3700, 100, 3900},
    {1000, 1000, 3100, 100, 1000, 3100, 3400, 3800},
    {1000, 1000, 3000, 1000, 1000, 1600, 3000, 4600},
    {2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000},
}};

constexpr int SCREEN_W = 800;
constexpr int SCREEN_H = 480;

// Raw points on a 64 by 64 grid over the whole 12-bit range.
std::vector<std::array<std::int32_t, 2>> raw_grid()
{
    std::vector<std::array<std::int32_t, 2>> points;
    for (std::int32_t y = 0; y < 4096; y += 64) {
        for (std::int32_t x = 0; x < 4096; x += 64) {
            points.push_back({x, y});
        }
    }
    return points;
}

void bm_map_to_screen(benchmark::State &state)
{
    const touch_cal &cal = CORNER_SETS.at(static_cast<std::size_t>(state.range(0)));
    const auto points = raw_grid();
    for (auto _ : state) {
        for (const auto &p : points) {
            benchmark::DoNotOptimize(map_to_screen(&cal, p[0], p[1], SCREEN_W, SCREEN_H));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(bm_map_to_screen)->DenseRange(0, static_cast<int>(CORNER_SETS.size()) - 1);

// A report with a checksum that makes all 43 bytes sum to zero.
std::array<std::uint8_t, TOUCH_REPORT_SIZE> make_report(std::uint8_t mark)
{
    std::array<std::uint8_t, TOUCH_REPORT_SIZE> bytes{};
    bytes[0] = mark;
    bytes[1] = 0xA5;
    bytes[2] = 0x12;
    bytes[3] = 0x34;
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        sum += bytes[i];
    }
    bytes[TOUCH_REPORT_SIZE - 1] = static_cast<std::uint8_t>(0U - sum);
    return bytes;
}

void bm_touch_decode(benchmark::State &state)
{
    auto bytes = make_report(TOUCH_FINGER_MARK);
    touch_report report{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(touch_decode(bytes.data(), bytes.size(), &report));
        benchmark::DoNotOptimize(report);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_touch_decode);

// An 800 by 480 framebuffer in ordinary memory at the given depth.
struct bench_canvas {
    std::vector<std::uint8_t> bytes;
    fb_canvas canvas{};

    explicit bench_canvas(unsigned bpp)
        : bytes(static_cast<std::size_t>(SCREEN_W) * SCREEN_H * (bpp / 8))
    {
        canvas.mem = bytes.data();
        canvas.var.xres = SCREEN_W;
        canvas.var.yres = SCREEN_H;
        canvas.var.bits_per_pixel = bpp;
        canvas.fix.line_length = SCREEN_W * (bpp / 8);
        canvas.fix.smem_len = static_cast<std::uint32_t>(bytes.size());
        canvas.fd = -1;
    }
};

// One long diagonal stroke; items are pixel writes, nine per 3x3 dot.
void bm_draw_thick_line(benchmark::State &state)
{
    bench_canvas c(static_cast<unsigned>(state.range(0)));
    constexpr int X0 = 100, Y0 = 100, X1 = 700, Y1 = 380;
    constexpr std::int64_t DOTS = (X1 - X0) + 1;
    for (auto _ : state) {
        draw_thick_line(&c.canvas, X0, Y0, X1, Y1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * DOTS * 9);
    state.SetLabel(std::to_string(state.range(0)) + " bpp");
}
BENCHMARK(bm_draw_thick_line)->Arg(16)->Arg(24)->Arg(32);

// A clear of a 32-bit 800 by 480 framebuffer, and a plain memset of the same
// length, for comparison.
void bm_canvas_clear(benchmark::State &state)
{
    bench_canvas c(32);
    for (auto _ : state) {
        canvas_clear(&c.canvas);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.bytes.size()));
}
BENCHMARK(bm_canvas_clear);

void bm_memset_same_length(benchmark::State &state)
{
    bench_canvas c(32);
    for (auto _ : state) {
        std::memset(c.bytes.data(), 0, c.bytes.size());
        benchmark::DoNotOptimize(c.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.bytes.size()));
}
BENCHMARK(bm_memset_same_length);

// The computing part of one report in free drawing: decode, map, and the
// thick line from the previous point, 10 pixels back along the stroke.
void bm_one_report(benchmark::State &state)
{
    bench_canvas c(32);
    const touch_cal &cal = CORNER_SETS[1];
    auto bytes = make_report(TOUCH_FINGER_MARK);
    touch_report report{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes.data());
        touch_decode(bytes.data(), bytes.size(), &report);
        const screen_point p = map_to_screen(&cal, report.raw_x, report.raw_y, SCREEN_W, SCREEN_H);
        draw_thick_line(&c.canvas, p.x - 10, p.y, p.x, p.y);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_one_report);

}  // namespace

BENCHMARK_MAIN();
