#include "report_page.h"

#include <cstdio>

#include "text_files.h"

namespace sim {

namespace {

const char STYLE[] =
    "body{font-family:sans-serif;max-width:60em;margin:1em auto;padding:0 1em;color:#222}"
    "img{max-width:100%;height:auto;border:1px solid #888;background:#000}"
    "pre{background:#f4f4f4;padding:.5em;overflow-x:auto}"
    "table{border-collapse:collapse}td,th{border:1px solid #aaa;padding:.2em .6em;"
    "text-align:right}th:first-child,td:first-child{text-align:left}"
    "figure{margin:.5em 0}figcaption{font-size:90%;color:#555}"
    ".step{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}"
    ".step pre{flex:1 1 20em;margin:0}.step figure{flex:0 1 24em;margin:0}"
    "h3{margin:1em 0 .3em;font-size:100%}"
    ".blank{color:#777;font-style:italic}";

std::string figure_cell(const char *id, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return std::string("<td data-figure=\"") + id + "\">" + buf + " px</td>";
}

std::string image_tag(const std::string &file, unsigned width, unsigned height,
                      const std::string &alt)
{
    return "<img src=\"" + html_escaped(file) + "\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" alt=\"" + html_escaped(alt) + "\">";
}

const char *phase_title(const std::string &phase)
{
    if (phase == "start") {
        return "Start-up";
    }
    if (phase == "marker") {
        return "Calibration: the five markers";
    }
    if (phase == "swipe") {
        return "Verification: the two swipes";
    }
    if (phase == "handoff") {
        return "Hand-off to the kernel driver";
    }
    if (phase == "drawing") {
        return "Free drawing";
    }
    return "Other status lines";
}

std::string stats_row(const char *label, const char *key, const error_stats &s)
{
    return std::string("<tr><td>") + label + "</td>" +
           figure_cell((std::string(key) + "-mean").c_str(), s.mean) +
           figure_cell((std::string(key) + "-p95").c_str(), s.p95) +
           figure_cell((std::string(key) + "-max").c_str(), s.max) + "</tr>\n";
}

}  // namespace

std::string html_escaped(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string report_page(const page_inputs &in)
{
    const fb_geometry &fb = in.sc->fb;
    const std::string screen = std::to_string(fb.xres) + "x" + std::to_string(fb.yres) + ", " +
                               std::to_string(fb.bits_per_pixel) + " bits per pixel";
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>touchcal run report</title>\n<style>";
    h += STYLE;
    h += "</style>\n</head>\n<body>\n<h1>touchcal on the stand-in board</h1>\n";
    h += "<p>" + html_escaped(in.ending) + "</p>\n";
    h += "<h2>Panel and screen</h2>\n<p>Screen: <span data-figure=\"screen\">" + screen +
         "</span>. Panel: <span data-figure=\"panel\">" + html_escaped(in.run->panel) +
         "</span>.</p>\n";
    std::string profile;
    if (!in.panel_path.empty() && read_text_file(in.panel_path, &profile)) {
        h += "<p>The panel profile:</p>\n<pre>" + html_escaped(profile) + "</pre>\n";
    }

    std::string phase;
    for (const story_step &step : in.story->steps) {
        if (step.phase != phase) {
            phase = step.phase;
            h += "<h2>" + std::string(phase_title(phase)) + "</h2>\n";
        }
        h += "<h3 id=\"" + html_escaped(step.name) + "\">" + html_escaped(step.name) + "</h3>\n";
        h += "<div class=\"step\"><pre>" + html_escaped(step.text) + "</pre>";
        if (!step.shot.empty()) {
            h += "<figure>" +
                 image_tag(step.shot, fb.xres, fb.yres, "the screen at: " + step.text) +
                 "<figcaption>" + html_escaped(step.shot) + "</figcaption></figure>";
        } else if (step.blank) {
            h += "<p class=\"blank\">The screen was black here (cleared for the next step); "
                 "no picture is kept.</p>";
        }
        h += "</div>\n";
        if (step.touched > 0 || step.traced > 0) {
            h += "<p>The operator sent " + std::to_string(step.touched) +
                 " reports with a finger; the program traced " + std::to_string(step.traced) +
                 ".</p>\n";
        }
        if (!step.trace.empty()) {
            h += "<details><summary>" + std::to_string(step.trace.size()) +
                 " trace lines</summary><pre>";
            for (const std::string &t : step.trace) {
                h += html_escaped(t) + "\n";
            }
            h += "</pre></details>\n";
        }
    }
    if (!in.final_shot.empty()) {
        h += "<h3>The screen at the end</h3>\n<figure>" +
             image_tag(in.final_shot, fb.xres, fb.yres, "the screen at the end of the run") +
             "<figcaption>" + html_escaped(in.final_shot) + "</figcaption></figure>\n";
    }

    h += "<h2>What the kernel attribute received</h2>\n";
    for (const attribute_record &a : in.run->attributes) {
        std::string text = a.text;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        h += "<p>" + html_escaped(a.entry) + "/calibration: <code data-figure=\"attribute\">" +
             html_escaped(text.empty() ? std::string("nothing") : text) + "</code></p>\n";
    }

    const accuracy_result &acc = *in.acc;
    h += "<h2>Accuracy</h2>\n<p>Distance from each point the operator aimed at to the screen "
         "point the program printed for it, over <span data-figure=\"reports\">" +
         std::to_string(acc.taps.size()) + "</span> reports at " + std::to_string(acc.tap_count) +
         " grid taps, beside a least-squares affine fit through the captured markers applied to "
         "the same raw reports.</p>\n";
    h += "<table>\n<tr><th>Mapping</th><th>mean</th><th>p95</th><th>max</th></tr>\n";
    h += stats_row("touchcal", "touchcal", acc.stats);
    if (acc.have_affine) {
        h += stats_row("affine fit", "affine", acc.affine_stats);
    }
    h += "</table>\n";
    h += "<figure>" +
         image_tag("accuracy.png", fb.xres, accuracy_picture_height(fb.xres, fb.yres),
                   "the accuracy picture") +
         "<figcaption>accuracy.png: aimed points green, markers yellow, error vectors drawn "
         "longer (touchcal red, affine fit blue); the legend is in the picture</figcaption>"
         "</figure>\n";

    h += "<h2>Raw outputs</h2>\n<ul>\n"
         "<li><a href=\"stderr.txt\">stderr.txt</a>: the whole status stream</li>\n"
         "<li><a href=\"events.log\">events.log</a>: every device call, read and screenshot</li>\n"
         "<li><a href=\"accuracy.txt\">accuracy.txt</a>: the accuracy summary</li>\n"
         "<li><a href=\"console.txt\">console.txt</a>: the story as run-demo.sh printed it</li>\n"
         "<li><a href=\"runner.txt\">runner.txt</a>: what the stand-in's runner printed</li>\n"
         "<li><a href=\"sysfs/\">sysfs/</a>: the attributes as written</li>\n"
         "</ul>\n</body>\n</html>\n";
    return h;
}

}  // namespace sim
