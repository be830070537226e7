/*
 * Simulates a human operator who reads each line the program prints, plans what to do, and then
 * gives one action per poll. operator_start resets the run and seeds the panel noise.
 * operator_hears must be called with each program line and replaces the plan when it recognises a
 * marker, swipe or drawing prompt. operator_next is then called once per poll: it gives the next
 * planned step, turning touches into raw readings through panel_press. Once the plan runs out it
 * either finishes, for the drawing, or waits until its patience runs out. Profiles are read as key
 * settings and checked against the ranges in two tables.
 */
#include "operator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace sim {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr long MAX_POLLS = 100000;

struct integer_key {
    const char *key;
    long operator_profile::*field;
    long min;
    long max;
};

struct number_key {
    const char *key;
    double operator_profile::*field;
    double min;
    double max;
};

// Each key's allowed range is inclusive. Grids need at least two columns and two rows, and every
// length that later divides a motion is at least 1.
constexpr integer_key INTEGER_KEYS[] = {
    {"idle_polls", &operator_profile::idle_polls, 0, MAX_POLLS},
    {"hold_polls", &operator_profile::hold_polls, 1, MAX_POLLS},
    {"swipe_polls", &operator_profile::swipe_polls, 1, MAX_POLLS},
    {"grid_columns", &operator_profile::grid_columns, 2, 100},
    {"grid_rows", &operator_profile::grid_rows, 2, 100},
    {"tap_polls", &operator_profile::tap_polls, 1, MAX_POLLS},
    {"stroke_polls", &operator_profile::stroke_polls, 1, MAX_POLLS},
    {"patience_polls", &operator_profile::patience_polls, 1, 10 * MAX_POLLS},
};

constexpr number_key NUMBER_KEYS[] = {
    {"swipe_margin_percent", &operator_profile::swipe_margin_percent, 0.0, 45.0},
    {"grid_margin_percent", &operator_profile::grid_margin_percent, 0.0, 45.0},
};

// Keys are looked up by exact name in both tables; a key in neither table is an error that names
// the setting's location.
bool apply_one(const setting &s, operator_profile *out, std::string *error)
{
    for (const integer_key &k : INTEGER_KEYS) {
        if (s.key == k.key) {
            return setting_integer(s, k.min, k.max, &(out->*k.field), error);
        }
    }
    for (const number_key &k : NUMBER_KEYS) {
        if (s.key == k.key) {
            return setting_number(s, k.min, k.max, &(out->*k.field), error);
        }
    }
    *error = s.where + ": unknown operator setting '" + s.key + "'";
    return false;
}

std::string point_text(double x, double y)
{
    char buf[64];
    // Whole numbers print without decimals. Example: (120,45) gives "120,45", and (120.5,45) gives
    // "120.5,45.0".
    if (x == std::floor(x) && y == std::floor(y)) {
        std::snprintf(buf, sizeof buf, "%.0f,%.0f", x, y);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f,%.1f", x, y);
    }
    return buf;
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

// Each step stands for one poll, so a step count is a duration.
void add_idle(std::vector<planned_step> *plan, long polls)
{
    for (long i = 0; i < polls; ++i) {
        plan->push_back(planned_step{false, 0.0, 0.0, "idle"});
    }
}

void add_press(std::vector<planned_step> *plan, double x, double y, long polls,
               const std::string &note)
{
    for (long i = 0; i < polls; ++i) {
        plan->push_back(planned_step{true, x, y, note});
    }
}

struct point {
    double x;
    double y;
};

// `steps` + 1 points evenly spaced by length along the polyline.
void add_stroke(std::vector<planned_step> *plan, const std::vector<point> &path, long steps,
                const std::string &note)
{
    // at[i] holds the length of the path up to point i. The segment index only moves forward
    // because the target distance d grows with k. Example: the path (0,0), (10,0), (10,10) with 4
    // steps gives (0,0), (5,0), (10,0), (10,5) and (10,10). A segment of zero length gives f = 0.
    // The path needs at least two points.
    std::vector<double> at(path.size(), 0.0);
    for (std::size_t i = 1; i < path.size(); ++i) {
        at[i] = at[i - 1] + std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    }
    const double total = at.back();
    std::size_t seg = 1;
    for (long k = 0; k <= steps; ++k) {
        const double d = total * static_cast<double>(k) / static_cast<double>(steps);
        while (seg + 1 < path.size() && at[seg] < d) {
            ++seg;
        }
        const double len = at[seg] - at[seg - 1];
        const double f = len > 0.0 ? (d - at[seg - 1]) / len : 0.0;
        const double x = path[seg - 1].x + f * (path[seg].x - path[seg - 1].x);
        const double y = path[seg - 1].y + f * (path[seg].y - path[seg - 1].y);
        plan->push_back(planned_step{true, x, y, note + " at " + point_text(x, y)});
    }
}

// Resets only the per-prompt state; the notes build up across the whole run.
void start_plan(operator_run *run, bool press_ends_on_news)
{
    run->plan.clear();
    run->next = 0;
    run->press_ends_on_news = press_ends_on_news;
    run->done_after_plan = false;
    run->idle_reads = 0;
    run->trouble.clear();
}

void plan_marker(operator_run *run, const std::string &name, const screen_view &screen)
{
    // A marker press is held until the program speaks (see operator_hears), not for a fixed time.
    start_plan(run, true);
    int x = 0, y = 0;
    // On failure the plan stays empty and trouble is set, so operator_next waits and then gives up
    // with this message.
    if (!find_cross(screen, &x, &y)) {
        run->trouble = "no cross on the screen for \"" + name + "\"";
        run->notes.push_back("operator sees no cross for \"" + name + "\"");
        return;
    }
    run->notes.push_back("operator sees cross \"" + name + "\" at " + std::to_string(x) + "," +
                         std::to_string(y));
    add_idle(&run->plan, run->profile.idle_polls);
    add_press(&run->plan, x, y, run->profile.hold_polls,
              "marker " + name + " at " + point_text(x, y));
}

void plan_swipe(operator_run *run, const std::string &line, const screen_view &screen)
{
    start_plan(run, false);
    guide_line g{};
    if (!find_guide(screen, &g)) {
        run->trouble = "no line on the screen to swipe along";
        run->notes.push_back("operator sees no line to swipe along");
        return;
    }
    const bool backwards = contains(line, "right to left") || contains(line, "bottom to top");
    // The margin is cut from both ends of the line. Example: a line from 0 to 800 with 10% gives
    // 80 to 720. A backwards prompt swaps the two ends.
    const double margin = (g.to - g.from) * run->profile.swipe_margin_percent / 100.0;
    double from = g.from + margin;
    double to = g.to - margin;
    if (backwards) {
        std::swap(from, to);
    }
    const double pos = g.position;
    const char *kind = g.horizontal ? "horizontal" : "vertical";
    run->notes.push_back(std::string("operator sees ") + kind + " line at " +
                         (g.horizontal ? "row " : "column ") + std::to_string(g.position) +
                         " from " + std::to_string(g.from) + " to " + std::to_string(g.to));
    std::vector<point> path;
    if (g.horizontal) {
        path = {{from, pos}, {to, pos}};
    } else {
        path = {{pos, from}, {pos, to}};
    }
    add_idle(&run->plan, run->profile.idle_polls);
    add_stroke(&run->plan, path, run->profile.swipe_polls, std::string("swipe ") + kind);
    // One idle step at the end lifts the finger once the stroke is done.
    add_idle(&run->plan, 1);
}

void plan_drawing(operator_run *run)
{
    start_plan(run, false);
    run->plan = drawing_plan(run->profile, run->width, run->height);
    // Once the drawing plan runs out the operator reports done instead of waiting.
    run->done_after_plan = true;
    run->notes.push_back("operator taps a " + std::to_string(run->profile.grid_columns) + "x" +
                         std::to_string(run->profile.grid_rows) +
                         " grid, then draws a circle and a square in it");
}

}  // namespace

bool apply_operator_settings(const std::vector<setting> &settings, operator_profile *out,
                             std::string *error)
{
    // all_of stops at the first setting that fails, so later settings are not applied and `error`
    // holds that first failure.
    return std::ranges::all_of(settings,
                               [&](const setting &s) { return apply_one(s, out, error); });
}

bool load_operator_setup(const scenario &sc, operator_profile *op, panel_profile *panel,
                         std::string *error)
{
    *op = operator_profile{};
    *panel = panel_profile{};
    std::vector<setting> op_settings;
    std::vector<setting> panel_settings;
    const profile_ref &o = sc.operator_profile;
    const profile_ref &p = sc.panel_profile;
    // The operator profile is always loaded, but the panel profile only when the scenario gives
    // one; otherwise apply_panel_settings gets an empty list.
    return load_profile_settings(o.path, o.settings, o.where, &op_settings, error) &&
           apply_operator_settings(op_settings, op, error) &&
           (!p.given ||
            load_profile_settings(p.path, p.settings, p.where, &panel_settings, error)) &&
           apply_panel_settings(panel_settings, panel, error);
}

std::vector<int> grid_positions(long count, double margin_percent, unsigned size)
{
    std::vector<int> out;
    const double last = size > 0 ? static_cast<double>(size - 1) : 0.0;
    // Both the margin and the positions round half up. Example: 3 positions, 10% and size 800 give
    // last 799 and margin 80, so 80, 400 (from 399.5) and 719. A count of 1 gives the middle of
    // the span.
    const double margin = std::floor((static_cast<double>(size) * margin_percent / 100.0) + 0.5);
    for (long i = 0; i < count; ++i) {
        const double f = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0.5;
        out.push_back(static_cast<int>(std::floor(margin + (f * (last - 2.0 * margin)) + 0.5)));
    }
    return out;
}

std::vector<planned_step> drawing_plan(const operator_profile &profile, unsigned width,
                                       unsigned height)
{
    std::vector<planned_step> plan;
    const std::vector<int> xs =
        grid_positions(profile.grid_columns, profile.grid_margin_percent, width);
    const std::vector<int> ys =
        grid_positions(profile.grid_rows, profile.grid_margin_percent, height);
    // Taps are numbered from 1, row by row from the top.
    int tap = 0;
    for (const int y : ys) {
        for (const int x : xs) {
            ++tap;
            add_idle(&plan, profile.idle_polls);
            add_press(&plan, x, y, profile.tap_polls,
                      "grid " + std::to_string(tap) + " at " + point_text(x, y));
        }
    }
    // A circle around the centre of the screen and a square inside it:
    // curves and straight edges at every slope.
    const double cx = (static_cast<double>(width) - 1.0) / 2.0;
    const double cy = (static_cast<double>(height) - 1.0) / 2.0;
    const double r = 0.3 * static_cast<double>(width < height ? width : height);
    std::vector<point> circle;
    // 73 points, the last equal to the first, close the circle. The square's 5 corners sit on the
    // same circle at 45 degrees and every 90 degrees after, so the square fits inside it.
    for (int i = 0; i <= 72; ++i) {
        const double a = 2.0 * PI * i / 72.0;
        circle.push_back({cx + (r * std::cos(a)), cy + (r * std::sin(a))});
    }
    std::vector<point> square;
    for (int i = 0; i <= 4; ++i) {
        const double a = (PI / 4.0) + (i * PI / 2.0);
        square.push_back({cx + (r * std::cos(a)), cy + (r * std::sin(a))});
    }
    add_idle(&plan, profile.idle_polls);
    add_stroke(&plan, circle, profile.stroke_polls, "stroke 1");
    add_idle(&plan, profile.idle_polls);
    add_stroke(&plan, square, profile.stroke_polls, "stroke 2");
    add_idle(&plan, profile.idle_polls);
    return plan;
}

void operator_start(operator_run *run, const operator_profile &profile, const panel_profile &panel,
                    unsigned width, unsigned height)
{
    *run = operator_run{};
    run->profile = profile;
    run->panel = panel;
    run->noise = make_noise_source(panel.seed);
    run->width = width;
    run->height = height;
}

void operator_hears(operator_run *run, const std::string &line, const screen_view &screen)
{
    std::string text = line;
    // Trailing CR and LF are stripped, so prompts match either way the lines end.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    run->last_line = text;
    if (run->finger_down && run->press_ends_on_news) {
        // The program said something while the finger rests on a marker:
        // the press has done its job.
        run->plan.resize(run->next);
        run->notes.push_back("operator lifts: the program spoke during the press");
    }
    const std::string marker_prompt = "touch the ";
    // Example: "touch the TL marker" gives the marker name "TL". A line that matches no prompt
    // leaves the current plan running.
    if (starts_with(text, marker_prompt) && contains(text, " marker")) {
        const std::size_t from = marker_prompt.size();
        plan_marker(run, text.substr(from, text.find(" marker", from) - from), screen);
    } else if (starts_with(text, "swipe ") && contains(text, "along the line")) {
        plan_swipe(run, text, screen);
    } else if (contains(text, "touch anywhere to draw")) {
        plan_drawing(run);
    }
}

operator_answer operator_next(operator_run *run)
{
    if (run->next < run->plan.size()) {
        const planned_step &step = run->plan[run->next++];
        run->finger_down = step.touched;
        // Any planned step, idle or not, resets the wait for news.
        run->idle_reads = 0;
        if (!step.touched) {
            return {operator_act::lift, 0, 0, step.note};
        }
        operator_answer a{operator_act::touch, 0, 0, step.note};
        panel_press(run->panel, &run->noise, step.x, step.y, run->width, run->height, &a.raw_x,
                    &a.raw_y);
        return a;
    }
    run->finger_down = false;
    if (run->done_after_plan) {
        return {operator_act::done, 0, 0, "done"};
    }
    // Example: with patience_polls 3, three calls return "waiting" and the fourth gives up, with
    // trouble or the last line heard as the reason.
    if (++run->idle_reads > run->profile.patience_polls) {
        const std::string why =
            run->trouble.empty() ? "nothing to do after \"" + run->last_line + "\"" : run->trouble;
        return {operator_act::give_up, 0, 0, why};
    }
    return {operator_act::lift, 0, 0, "waiting"};
}

}  // namespace sim
