/*
 * Turns the runner's command line into options. Defaults go in first; option words are then read
 * until "--", a bare word being the scenario, and every word after "--" forms the command. A
 * missing scenario or command is refused, and an unset output folder is derived from the
 * scenario's file name. USAGE is the matching help text.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {

const char USAGE[] =
    "usage: touchcal-sim SCENARIO [options] -- PROGRAM [ARGS...]\n"
    "       touchcal-sim --case CASE [options] -- PROGRAM [ARGS...]\n"
    "options:\n"
    "  --out DIR           output folder (default: out/<scenario name>)\n"
    "  --screenshots WHEN  each (every status line, the default), key (all but the\n"
    "                      per-report trace lines), final or none\n"
    "  --timeout SECONDS   wall-clock limit for the whole run (default 600)\n"
    "  --start-timeout SECONDS  how long the program may take to load the stand-in\n"
    "                      library before it counts as not served (default 120)\n"
    "  --preload LIB       the stand-in library (default: the one built alongside)\n"
    "  --program FILE      the executable that is the program, when the command\n"
    "                      starts it through a shell or launcher (default: the\n"
    "                      command's own program); only a process running it\n"
    "                      takes the run, the others see no device\n"
    "  --quiet             print only the summary (or, for a case, the verdict)\n"
    "Exit status: the program's own, 128+N when killed by signal N, 99 when the\n"
    "scenario ran out, 98 at a safety cap, 97 when the stand-in could not start,\n"
    "96 after the wall-clock timeout; for --case 0 when the case passes, else 1.\n";

namespace {

// A number of seconds: finite, above 0 and at most a year.
bool parse_seconds_option(const char *text, double *seconds)
{
    // One year is 31,536,000 seconds.
    constexpr double MAX_S = 365.0 * 24 * 3600;
    char *end = nullptr;
    // errno is cleared so that an ERANGE from this strtod is seen.
    errno = 0;
    const double v = std::strtod(text, &end);
    // For example "" fails at end == text, "5s" at *end, "0" at v > 0, and "4e7" at the year
    // limit.
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || !(v > 0) || v > MAX_S) {
        return false;
    }
    *seconds = v;
    return true;
}

}  // namespace

bool parse_options(int argc, char **argv, options *o, std::string *error)
{
    // Only these three are reset; is_case, quiet and help are only ever set to true here, so they
    // keep what the caller put in o.
    o->timeout_s = DEFAULT_TIMEOUT_S;
    o->start_timeout_s = DEFAULT_START_TIMEOUT_S;
    o->preload = TOUCHCAL_SIM_PRELOAD;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // An option needing a value that comes as the last word falls through to the "unexpected
        // argument" error.
        const bool has_value = i + 1 < argc;
        if (a == "--") {
            ++i;
            break;
        }
        // --case also fills scenario_path, so a bare word after it is refused, while a --case
        // after a bare word replaces it.
        if (a == "--case" && has_value) {
            o->is_case = true;
            o->scenario_path = argv[++i];
        } else if (a == "--out" && has_value) {
            o->out_dir = argv[++i];
        } else if (a == "--screenshots" && has_value) {
            o->shots = argv[++i];
            if (o->shots != "each" && o->shots != "key" && o->shots != "final" &&
                o->shots != "none") {
                *error = "--screenshots takes each, key, final or none";
                return false;
            }
        } else if ((a == "--timeout" || a == "--start-timeout") && has_value) {
            // The error message uses argv[i], which after the increment is the rejected value.
            if (!parse_seconds_option(argv[++i],
                                      a == "--timeout" ? &o->timeout_s : &o->start_timeout_s)) {
                *error = a + " wants a number of seconds above 0 and at most a year, not '" +
                         argv[i] + "'";
                return false;
            }
        } else if (a == "--preload" && has_value) {
            o->preload = argv[++i];
        } else if (a == "--program" && has_value) {
            o->program = argv[++i];
            if (o->program.empty()) {
                *error = "--program wants the program's file";
                return false;
            }
        } else if (a == "--quiet") {
            o->quiet = true;
        } else if (a == "--help" || a == "-h") {
            // Help returns at once, skipping the checks on the remaining words.
            o->help = true;
            return true;
        } else if (a[0] != '-' && o->scenario_path.empty()) {
            o->scenario_path = a;
        } else {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    // Words after "--" are taken as they are, even those starting with '-'.
    for (; i < argc; ++i) {
        o->command.emplace_back(argv[i]);
    }
    if (o->scenario_path.empty() || o->command.empty()) {
        *error = "a scenario (or --case) and '-- PROGRAM' are needed";
        return false;
    }
    // An empty word or a second "--" is a mistake in the command line, not
    // a program to look for along PATH.
    if (o->command[0].empty() || o->command[0] == "--") {
        *error = "'-- PROGRAM' wants a program, not '" + o->command[0] + "'";
        return false;
    }
    if (o->out_dir.empty()) {
        // For example "scenarios/tap.v2.json" gives stem "tap.v2" and folder "out/tap.v2"; a name
        // without a dot is kept whole, since rfind's npos keeps the full length.
        std::string stem = o->scenario_path.substr(o->scenario_path.rfind('/') + 1);
        stem = stem.substr(0, stem.rfind('.'));
        o->out_dir = "out/" + stem;
    }
    return true;
}

}  // namespace sim
