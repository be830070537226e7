// The simulated operator, when the scenario has one: it hears every status
// line (and sees the screen then), and its finger answers each controller
// read instead of the scenario's answer lines.
#include "stand_in.h"

#include <cstring>

#include "report.h"
#include "screen.h"
#include "sim_common.h"

namespace sim::preload {

namespace {

void log_operator_notes(sim_state *s)
{
    for (const std::string &note : s->op->notes) {
        log_line(s, note);
    }
    s->op->notes.clear();
}

}  // namespace

void operator_hears_line(sim_state *s, const std::string &line)
{
    const screen_view screen{&s->sc.fb, s->fb_view, s->fb_view != nullptr ? s->sc.fb.smem_len : 0};
    {
        depth_guard guard;
        operator_hears(s->op, line, screen);
    }
    log_operator_notes(s);
}

// The operator answers: what the finger does on the panel right now.
ssize_t operator_read(sim_state *s, void *buf, std::size_t n, const std::string &what)
{
    operator_answer a{};
    {
        depth_guard guard;
        a = operator_next(s->op);
    }
    log_operator_notes(s);
    if (a.act == operator_act::done) {
        log_line(s, what + " -> scenario ran out (operator done)");
        end_run(s, "scenario ran out", EXIT_SCENARIO_END);
    }
    if (a.act == operator_act::give_up) {
        log_line(s, what + " -> operator gives up: " + a.note);
        end_run(s, "cap operator gave up", EXIT_CAP);
    }
    const bool touched = a.act == operator_act::touch;
    const std::vector<std::uint8_t> bytes =
        touched ? touch_report_bytes(a.raw_x, a.raw_y) : lift_report_bytes(0, 0);
    const std::string text =
        touched ? "touch " + std::to_string(a.raw_x) + " " + std::to_string(a.raw_y) : "lift";
    const std::size_t k = n < bytes.size() ? n : bytes.size();
    std::memcpy(buf, bytes.data(), k);
    log_event(s, what + " -> " + std::to_string(k) + " " + text + " (operator: " + a.note + ")");
    s->calls_since_read = 0;
    return static_cast<ssize_t>(k);
}

}  // namespace sim::preload
