// Every sleep, in virtual time.
//
// On the board, a sleep blocks for at least the time asked; nanosleep()
// refuses a negative time or a nanosecond count of a second or more
// (EINVAL, in errno), and clock_nanosleep() returns that error instead of
// setting errno. Here a sleep returns at once and advances the virtual
// clock that stamps the event log, so a run never waits, and its log is
// the same on a fast machine and a slow one.
#include "stand_in.h"

#include <cerrno>
#include <ctime>

#include "sim_common.h"

namespace sim::preload {

namespace {

std::string duration_text(long long ns)
{
    char buf[48];
    if (ns % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%lldus", ns / 1000);
    } else {
        std::snprintf(buf, sizeof buf, "%lld.%03lldus", ns / 1000, ns % 1000);
    }
    return buf;
}

}  // namespace

int virtual_sleep(sim_state *s, const char *fn, long long ns)
{
    log_event(s, std::string("sleep ") + fn + " " + duration_text(ns));
    s->now_ns += ns;
    if (s->now_ns > s->sc.max_virtual_ns) {
        end_run(s, "cap virtual-time", EXIT_CAP);
    }
    return 0;
}

namespace {

bool valid_duration(long long sec, long long nsec)
{
    return sec >= 0 && nsec >= 0 && nsec < 1000000000LL;
}

}  // namespace

int clock_sleep(sim_state *s, const char *fn, int flags, long long sec, long long nsec)
{
    if (!valid_duration(sec, nsec)) {
        log_event(s, std::string("sleep ") + fn + " invalid -> EINVAL");
        return EINVAL;
    }
    if ((flags & TIMER_ABSTIME) != 0) {
        // An absolute deadline on a real clock has no place in virtual time.
        unhandled(s, std::string(fn) + " TIMER_ABSTIME", EINVAL);
        return EINVAL;
    }
    return virtual_sleep(s, fn, sec * 1000000000LL + nsec);
}

int plain_sleep(sim_state *s, const char *fn, long long sec, long long nsec)
{
    if (!valid_duration(sec, nsec)) {
        return fail_with(s, std::string("sleep ") + fn + " invalid", EINVAL);
    }
    return virtual_sleep(s, fn, sec * 1000000000LL + nsec);
}

}  // namespace sim::preload
