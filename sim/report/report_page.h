// The run report page: one static HTML file beside the run's outputs. Its
// first screen is the result (the outcome, the final screen, what the
// driver received, the accuracy); the run follows in order, with its
// pictures and figures. No scripts, no
// styles or pictures from anywhere but the run folder.
#pragma once

#include <string>
#include <vector>

#include "accuracy.h"
#include "run_record.h"
#include "run_story.h"
#include "scenario.h"

namespace sim {

struct page_inputs {
    const scenario *sc;
    std::string panel_path;  // the panel profile file, if the run named one
    const run_story *story;
    std::string final_shot;
    const run_record *run;
    const accuracy_result *acc;
    std::string ending;              // how the run ended, in a sentence
    bool planned;                    // and whether that was the plan
    std::string verdict;             // how good the calibration is, when the run got that far
    std::vector<std::string> worst;  // the accuracy summary's "worst tap" lines
};

// Text made safe for HTML element content and quoted attribute values.
std::string html_escaped(const std::string &text);

std::string report_page(const page_inputs &in);

}  // namespace sim
