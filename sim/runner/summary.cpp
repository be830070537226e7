/*
 * Reads back what a finished run left in the output folder, always through the folder's
 * descriptor, and reports on it. summarize_log turns the program's event log into a log_summary
 * (last time stamp, reads, end reason, the operator's trouble, failed screenshots).
 * append_exit_line and print_summary build on that summary, so it must be made first; the exit
 * line borrows its last time stamp. stand_in_served decides from the handshake, the supervision
 * and the summary whether the run counts, and explains on standard error when it does not.
 */
#include "summary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_folder.h"
#include "sim_common.h"

namespace sim {

// Each log line starts with a time stamp up to its first space, and the word after it classifies
// the line; "1.250000 read fd 5" sets last_time to "1.250000" and adds one read. A log that is
// absent is not refused and leaves every field at its start value.
log_summary summarize_log(int out_fd, std::string *refused)
{
    std::string text;
    std::string reason;
    refused->clear();
    if (run_entry_exists(out_fd, EVENTS_FILE) &&
        !read_run_file(out_fd, EVENTS_FILE, MAX_RUN_FILE_BYTES, &text, &reason)) {
        *refused = std::string(EVENTS_FILE) + ": " + reason;
    }
    // "0.000000" stands as the time until a line with a space is seen, so an empty log still gives
    // the exit line a time stamp.
    log_summary s{"0.000000", 0, 0, "", false, "", {}};
    const std::string gave_up = " -> operator gives up: ";
    const std::string shot_failed = " ERROR screenshot ";
    for (const std::string &line : split_lines(text)) {
        ++s.lines;
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            s.last_time = line.substr(0, space);
            s.reads += line.compare(space, 9, " read fd ") == 0 ? 1 : 0;
            // A later end line replaces an earlier one: "3.000000 end cap virtual-time" leaves end
            // as "cap virtual-time".
            if (line.compare(space, 5, " end ") == 0) {
                s.end = line.substr(space + 5);
                s.ended = true;
            }
            if (line.compare(space, shot_failed.size(), shot_failed) == 0) {
                s.failed_shots.push_back(line.substr(space + shot_failed.size()));
            }
        }
        // Searched anywhere in the line, not just after the time stamp; the last such line wins.
        const auto why = line.find(gave_up);
        if (why != std::string::npos) {
            s.trouble = line.substr(why + gave_up.size());
        }
    }
    return s;
}

bool append_exit_line(const options &o, int out_fd, const run_outcome &r, const log_summary &s,
                      std::string *error)
{
    // Stamped with the log's last time, so the exit line never reads earlier than the program's
    // last event, e.g. "3.000000 exit status 0".
    std::string line = s.last_time + " exit ";
    if (r.timed_out) {
        line += "wall-clock timeout";
    } else if (r.signaled) {
        // A signaled status holds 128+N, so 137 is written as "signal 9".
        line += "signal " + std::to_string(r.status - 128);
    } else {
        line += "status " + std::to_string(r.status);
    }
    std::string why;
    if (!write_run_file(out_fd, EVENTS_FILE, line + "\n", run_access::append, &why)) {
        *error = o.out_dir + "/" + EVENTS_FILE + ": " + why;
        return false;
    }
    return true;
}

namespace {

// fdopendir takes over the descriptor it is given and closedir closes it, so it works on a
// duplicate and out_fd stays open. Any failure counts as zero shots.
unsigned count_shots(int out_fd)
{
    unsigned n = 0;
    const int again = dup(out_fd);
    if (DIR *d = again >= 0 ? fdopendir(again) : nullptr) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // Numbered screenshots only; the final shot is listed on its own.
            n += name.rfind("screen-", 0) == 0 && name != FINAL_SHOT_FILE ? 1U : 0U;
        }
        closedir(d);
    } else if (again >= 0) {
        close(again);
    }
    return n;
}

// The outputs the run left, and only those.
std::string output_list(int dir)
{
    const auto exists = [dir](const std::string &name) { return run_entry_exists(dir, name); };
    std::string list;
    const auto add = [&list](const std::string &item) {
        list += (list.empty() ? "" : ", ") + item;
    };
    for (const char *name : {STDERR_FILE, EVENTS_FILE}) {
        if (exists(name)) {
            add(name);
        }
    }
    if (const unsigned shots = count_shots(dir)) {
        // All numbered shots go in as one item with their count, not one per file.
        add("screen-NNNN.png (" + std::to_string(shots) + ", NNNN = status line)");
    }
    for (const char *name : {FINAL_SHOT_FILE, FB_DUMP_FILE}) {
        if (exists(name)) {
            add(name);
        }
    }
    if (exists(SYSFS_DIR)) {
        add(std::string(SYSFS_DIR) + "/");
    }
    if (exists(OTHERS_FILE)) {
        add(std::string(OTHERS_FILE) + " (processes beside the program)");
    }
    return list;
}

}  // namespace

void print_summary(const options &o, int out_fd, const run_outcome &r, const log_summary &s)
{
    std::string how;
    if (r.timed_out) {
        how = "was killed after the wall-clock timeout";
    } else if (r.signaled) {
        how = "was killed by signal " + std::to_string(r.status - 128);
    } else {
        how = "ended with status " + std::to_string(r.status);
        if (const char *meaning = exit_meaning(r.status)) {
            how += std::string(" (") + meaning;
            // A cap says which one, and why the operator gave up.
            if (r.status == EXIT_CAP && s.end.rfind("cap ", 0) == 0) {
                how += ": " + s.end.substr(4) + (s.trouble.empty() ? "" : ": " + s.trouble);
            }
            how += ")";
        }
    }
    // The read count and the virtual time come from the log, not from the process.
    std::printf("touchcal-sim: %s %s after %lld reads, %s s of virtual time\n",
                o.command[0].c_str(), how.c_str(), s.reads, s.last_time.c_str());
    std::printf("touchcal-sim: outputs in %s/: %s\n", o.out_dir.c_str(),
                output_list(out_fd).c_str());
    for (const std::string &failed : s.failed_shots) {
        std::printf("touchcal-sim: screenshot not written: %s\n", failed.c_str());
    }
}

// A file that does not exist prints nothing and still returns true; only one that exists but
// cannot be read fails.
bool print_run_file(int out_fd, const std::string &name, FILE *to, std::string *error)
{
    std::string text;
    if (run_entry_exists(out_fd, name) &&
        !read_run_file(out_fd, name, MAX_RUN_FILE_BYTES, &text, error)) {
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), to);
    return true;
}

namespace {

// %g keeps limits short in messages: 2 prints "2", 0.5 prints "0.5".
std::string number_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

// The checks run in order and the first that applies decides. Write errors come first, since they
// hold whatever happened next. A failed handshake comes before any sign of success.
bool stand_in_served(const options &o, const std::string &library, bool launched,
                     const handshake &hs, const run_outcome &outcome, const supervision &watch,
                     const log_summary &summary)
{
    // A full disk, a read-only folder: the outputs are not the run's whole
    // story, whoever could not write them.
    const std::string &write_error = !hs.output_error.empty() ? hs.output_error : watch.write_error;
    if (!write_error.empty()) {
        std::fprintf(stderr, "touchcal-sim: cannot write the run's outputs: %s\n",
                     write_error.c_str());
        return false;
    }
    if (hs.failed) {
        std::fprintf(stderr,
                     "touchcal-sim: the stand-in could not start: %s; %s was stopped before "
                     "its main\n",
                     hs.why.c_str(), o.command[0].c_str());
        return false;
    }
    if (hs.confirmed && (summary.ended || outcome.signaled || outcome.timed_out)) {
        return true;
    }
    // Only when neither limit killed it; a launcher stopped by the runner falls through to the
    // explanations below.
    if (launched && !watch.wall_clock_ran_out && !watch.start_limit_ran_out) {
        // A launcher (a script) that ended by itself: its status is the
        // run's, as a shell returns it, whether it started the program or
        // not (a failed guard), and the sandbox ends with it, so a program
        // it left running ends then too.
        if (!hs.confirmed) {
            std::fprintf(stderr, "touchcal-sim: %s never started %s\n", o.command[0].c_str(),
                         o.program.c_str());
        }
        return true;
    }
    if (hs.confirmed) {
        // The stand-in notes every ordinary end of a process it serves. The
        // program's process became another program without it (a wrapper
        // that cleared LD_PRELOAD, or started a static program).
        std::fprintf(stderr,
                     "touchcal-sim: the stand-in was not active in %s when it ended (status "
                     "%d): it became a program that runs without the stand-in library, "
                     "which saw none of this machine's devices (see %s/%s)\n",
                     o.command[0].c_str(), outcome.status, o.out_dir.c_str(), STDERR_FILE);
        return false;
    }
    // The wall clock ran out before the handshake said anything, so the start limit was not the
    // cause.
    if (!hs.started && watch.wall_clock_ran_out) {
        std::fprintf(stderr,
                     "touchcal-sim: the wall-clock limit (--timeout %g s) ran out before the "
                     "stand-in began to start in %s, so it was stopped before its main; "
                     "a slow start needs a longer --timeout\n",
                     o.timeout_s, o.command[0].c_str());
        return false;
    }
    if (hs.started) {
        std::fprintf(stderr,
                     "touchcal-sim: the stand-in was still starting in %s when the wall-clock "
                     "limit ran out, so it was stopped before its main\n",
                     o.command[0].c_str());
        return false;
    }
    // Neither confirmed nor started: the library never spoke, either within the start limit or
    // before the process ended by itself.
    std::string how = outcome.signaled ? "killed by signal " + std::to_string(outcome.status - 128)
                                       : "status " + std::to_string(outcome.status);
    const std::string in_time =
        watch.start_limit_ran_out
            ? " within the start limit (--start-timeout " + number_text(o.start_timeout_s) + " s)"
            : "";
    std::fprintf(stderr,
                 "touchcal-sim: the stand-in was not active in %s: %s never said it was "
                 "serving it%s, so it was stopped (%s); it saw none of this machine's devices. "
                 "Does the library load (see %s/%s)%s?\n",
                 o.command[0].c_str(), library.c_str(), in_time.c_str(), how.c_str(),
                 o.out_dir.c_str(), STDERR_FILE,
                 watch.start_limit_ran_out ? ", or does the program start slower than that" : "");
    return false;
}

}  // namespace sim
