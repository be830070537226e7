// touchcal-demo-report: tells a finished operated run of the demo. Names
// its screenshots by phase and step (black ones are dropped), prints the
// story phase by phase and how the run ended, and writes the run report
// page index.html into the run folder. Ends with 0 for a run that went
// through with a good calibration, 3 for one whose calibration is poor, 1
// for a run that did not end as planned or cannot be told, 2 for a wrong
// command line.
//   touchcal-demo-report OUT_DIR SCENARIO [PANEL_PROFILE]
#include <cstdio>
#include <string>
#include <vector>

#include "accuracy.h"
#include "report_page.h"
#include "run_folder.h"
#include "run_record.h"
#include "run_story.h"
#include "scenario.h"
#include "sim_common.h"
#include "text_files.h"

namespace {

using namespace sim;

constexpr int EXIT_USAGE = 2;
// The run went through, but the calibration it made is poor.
constexpr int EXIT_POOR = 3;

int fail(const std::string &why)
{
    std::fprintf(stderr, "touchcal-demo-report: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4) {
        std::fputs("usage: touchcal-demo-report OUT_DIR SCENARIO [PANEL_PROFILE]\n", stderr);
        return EXIT_USAGE;
    }
    const std::string dir = argv[1];
    const std::string panel_path = argc > 3 ? argv[3] : "";
    std::string error;
    scenario sc{};
    if (!load_scenario(argv[2], &sc, &error)) {
        return fail(error);
    }
    // The run's folder holds what the program left: reached through one
    // descriptor, no link followed (run_folder.h).
    const int out_fd = open_run_folder(dir, &error);
    if (out_fd < 0) {
        return fail("cannot read " + dir + ": " + error);
    }
    std::string events;
    run_story story;
    if (!read_run_file(out_fd, EVENTS_FILE, MAX_RUN_FILE_BYTES, &events, &error)) {
        return fail("cannot read " + dir + "/" + EVENTS_FILE + ": " + error);
    }
    if (!parse_story(events, &story, &error)) {
        return fail(error);
    }
    run_record run;
    accuracy_result acc;
    if (!read_run(out_fd, dir, sc, &run, &error) || !compute_accuracy(run, &acc, &error)) {
        return fail(error);
    }
    std::string final_shot;
    if (!name_screenshots(dir, &story, &final_shot, &error)) {
        return fail(error);
    }
    // The operator's last read ends an operated run: touchcal never ends
    // free drawing by itself.
    const bool planned = story.end == "scenario ran out";
    const bool poor = planned && acc.verdict.poor;
    std::string ending;
    if (planned) {
        ending = std::string(poor ? "The run itself went through: " : "The run went as planned: ") +
                 "touchcal went through every phase and was drawing freely when the simulated "
                 "operator was done; the stand-in then stopped it, after " +
                 std::to_string(story.reads) + " controller reports (" +
                 std::to_string(story.touched) +
                 " with a finger). On a board it runs until it is killed (Ctrl-C).";
    } else {
        ending = "The run did not end as planned: " +
                 (story.end.empty() ? std::string("the program ended by itself") : story.end) +
                 ", after " + std::to_string(story.reads) + " controller reports.";
    }
    // How good the calibration is, when the run got as far as the taps.
    const std::string verdict = planned ? verdict_sentence(acc) : "";

    std::printf("the run, step by step (every line touchcal printed: %s/%s):\n", dir.c_str(),
                STDERR_FILE);
    std::fputs(story_text(story).c_str(), stdout);
    std::string summary;
    std::string why;
    read_run_file(out_fd, "accuracy.txt", MAX_RUN_FILE_BYTES, &summary, &why);
    std::fputs(summary.c_str(), stdout);

    // The worst taps as the summary tells them, one line per mapping.
    std::vector<std::string> worst;
    for (std::size_t at = 0, end = 0; at < summary.size(); at = end + 1) {
        end = summary.find('\n', at);
        if (end == std::string::npos) {
            end = summary.size();
        }
        const std::string line = summary.substr(at, end - at);
        const std::size_t from = line.find("worst tap");
        if (from != std::string::npos) {
            worst.push_back((worst.empty() ? "touchcal: " : "affine fit: ") + line.substr(from));
        }
    }
    page_inputs in{&sc,  panel_path, &story,  final_shot, &run,
                   &acc, ending,     planned, verdict,    worst};
    const std::string page_path = dir + "/index.html";
    if (!write_run_file(out_fd, "index.html", report_page(in), run_access::replace, &why)) {
        return fail("cannot write " + page_path + ": " + why);
    }
    std::printf("%s\n", ending.c_str());
    if (!verdict.empty()) {
        std::printf("%s\n", verdict.c_str());
    }
    if (!planned) {
        return 1;
    }
    return poor ? EXIT_POOR : 0;
}
