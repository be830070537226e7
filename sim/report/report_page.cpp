/*
 * Builds the run report as one HTML string from page_inputs. The page opens with STYLE, then a
 * first block that pairs the outcome, the verdict and the attribute texts with the final
 * screenshot. The accuracy table, the worst taps and the accuracy picture follow, then every story
 * step under its phase's heading, the panel profile and links to the raw files. Text from the
 * scenario, run and story goes through html_escaped, while the fixed intros carry their own
 * markup. Cells holding figures are tagged with data-figure names.
 */
#include "report_page.h"

#include <cstdio>

#include "text_files.h"

namespace sim {

namespace {

// The whole stylesheet, put inline in the head. The .result grid sets text beside a figure of at
// most 27em. .outcome.bad turns the outcome box red, and .cross img keeps the enlarged crop's
// pixels sharp.
const char STYLE[] =
    "body{font-family:sans-serif;max-width:60em;margin:.6em auto;padding:0 1em;color:#222}"
    "h1{font-size:150%;margin:.2em 0 .4em}h2{margin:1.2em 0 .4em}"
    "img{max-width:100%;height:auto;border:1px solid #888;background:#000}"
    "pre{background:#f4f4f4;padding:.5em;overflow-x:auto}"
    "table{border-collapse:collapse}td,th{border:1px solid #aaa;padding:.2em .6em;"
    "text-align:right}th:first-child,td:first-child{text-align:left}"
    "figure{margin:.5em 0}figcaption{font-size:90%;color:#555}"
    ".result{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,27em);gap:.4em 1.2em;"
    "align-items:start}"
    ".result figure{margin:0}.result img{width:100%}.result h2{margin:.3em 0 .2em;"
    "font-size:110%}.result p{margin:.3em 0}"
    ".outcome{border-left:.4em solid #2a2;padding:.2em .6em;background:#f2faf2}"
    ".outcome.bad{border-color:#c22;background:#fbf0f0}.verdict{font-weight:bold}"
    ".worst{font-size:90%;margin:.3em 0;padding-left:1.2em}"
    ".step{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}"
    ".step pre{flex:1 1 20em;margin:0}.step figure{flex:0 1 24em;margin:0}"
    ".cross img{image-rendering:pixelated;width:auto}"
    "h3{margin:1em 0 .3em;font-size:100%}"
    ".note,.blank{color:#555}.blank{font-style:italic}";

// The crop around a cross is shown this many times its size, pixels kept
// square and sharp: a 21-pixel cross comes out 84 CSS pixels across.
constexpr unsigned CROSS_ZOOM = 4;

// Two decimals and a px unit, so for id "touchcal-mean" and 3.14159 the cell is <td
// data-figure="touchcal-mean">3.14 px</td>. The id is not escaped, and callers pass fixed keys
// only.
std::string figure_cell(const char *id, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return std::string("<td data-figure=\"") + id + "\">" + buf + " px</td>";
}

// The width and height attributes give the picture's own size in pixels. The img rule in STYLE
// then scales it down to fit, keeping its proportions. The file name and the alt text are both
// escaped because they sit inside double-quoted attributes.
std::string image_tag(const std::string &file, unsigned width, unsigned height,
                      const std::string &alt)
{
    return "<img src=\"" + html_escaped(file) + "\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" alt=\"" + html_escaped(alt) + "\">";
}

// Any phase name not listed here gets the generic heading, so steps from two different unknown
// phases each open their own "Other status lines" heading.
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

// What a phase is, and the words its steps use, said once where the phase
// begins.
const char *phase_intro(const std::string &phase)
{
    // An unknown phase gets an empty intro, and report_page then writes no paragraph for it. The
    // texts hold markup such as code and -&gt;, so they are inserted unescaped.
    if (phase == "start") {
        return "touchcal finds the framebuffer, prints its geometry and clears the screen.";
    }
    if (phase == "marker") {
        return "touchcal draws five crosses, one at a time, named by where they are: TL top "
               "left, TR top right, BL bottom left, BR bottom right, CTR the centre. The "
               "operator holds a finger on each; touchcal averages the reports and prints "
               "<code>raw=(x,y)</code>, the controller's own 12-bit coordinates (0 to 4095, not "
               "pixels). While a marker is captured touchcal draws nothing. Each picture is the "
               "41 by 41 pixels around the cross, enlarged; it links to the whole screen.";
    }
    if (phase == "swipe") {
        return "Two guided swipes check the calibration: touchcal draws a line, the operator "
               "follows it, and touchcal maps each report through the new calibration and "
               "draws where it lands (the trace lines, <code>raw=(..) -&gt; screen=(..)</code>).";
    }
    if (phase == "handoff") {
        return "touchcal writes the TL, TR, BL and BR readings, eight numbers, to the touch "
               "driver's sysfs <code>calibration</code> attribute.";
    }
    if (phase == "drawing") {
        return "From here every touch is drawn. The operator taps a grid (the taps the accuracy "
               "is measured on), then draws a circle and a square.";
    }
    return "";
}

// The key is suffixed per column, so key "affine" tags its cells affine-mean, affine-p95 and
// affine-max.
std::string stats_row(const char *label, const char *key, const error_stats &s)
{
    return std::string("<tr><td>") + label + "</td>" +
           figure_cell((std::string(key) + "-mean").c_str(), s.mean) +
           figure_cell((std::string(key) + "-p95").c_str(), s.p95) +
           figure_cell((std::string(key) + "-max").c_str(), s.max) + "</tr>\n";
}

// What the operator's reports did during a step, in words.
std::string reports_text(const story_step &step)
{
    const std::string touched = std::to_string(step.touched);
    // A step that mapped reports is told that way in every phase. Only a marker step that drew
    // nothing gets the capture wording, and any other step says nothing was drawn.
    if (step.traced > 0) {
        return "The operator sent " + touched +
               " reports with a finger; touchcal mapped and drew " + std::to_string(step.traced) +
               " of them.";
    }
    if (step.phase == "marker") {
        return "The operator held a finger on the cross for " + touched +
               " reports; touchcal draws nothing while it captures a marker.";
    }
    return "The operator sent " + touched + " reports with a finger; touchcal drew none.";
}

std::string step_html(const story_step &step, const fb_geometry &fb)
{
    // The heading's id is the escaped step name, so other parts of the page can link to a step by
    // its name.
    std::string h = "<h3 id=\"" + html_escaped(step.name) + "\">" + html_escaped(step.name) +
                    "</h3>\n<div class=\"step\"><pre>" + html_escaped(step.text) + "</pre>";
    // At most one picture or note is shown per step, picked in this order: the cross crop, the
    // whole screenshot, a link to an earlier identical screen, then the note for a black screen.
    if (!step.cross_shot.empty()) {
        // The crop reaches CROSS_CROP_REACH pixels on each side of the centre, plus the centre
        // itself. A reach of 20 gives 41 pixels, shown 164 CSS pixels wide, with the height
        // following through height:auto.
        const unsigned side = 2 * CROSS_CROP_REACH + 1;
        h += "<figure class=\"cross\"><a href=\"" + html_escaped(step.shot) + "\">" +
             "<img src=\"" + html_escaped(step.cross_shot) + "\" width=\"" + std::to_string(side) +
             "\" height=\"" + std::to_string(side) +
             "\" style=\"width:" + std::to_string(side * CROSS_ZOOM) + "px\" alt=\"" +
             html_escaped("the cross at (" + std::to_string(step.cross_x) + "," +
                          std::to_string(step.cross_y) + "), enlarged") +
             "\"></a><figcaption>centre (" + std::to_string(step.cross_x) + "," +
             std::to_string(step.cross_y) + "), shown " + std::to_string(CROSS_ZOOM) +
             " times its size; the whole screen: <a href=\"" + html_escaped(step.shot) + "\">" +
             html_escaped(step.shot) + "</a></figcaption></figure>";
    } else if (!step.shot.empty()) {
        h += "<figure>" + image_tag(step.shot, fb.xres, fb.yres, "the screen at: " + step.text) +
             "<figcaption>" + html_escaped(step.shot) + "</figcaption></figure>";
    } else if (!step.same_as.empty()) {
        h += "<p class=\"blank\">The screen did not change: it is still <a href=\"" +
             html_escaped(step.same_as) + "\">" + html_escaped(step.same_as) + "</a>.</p>";
    } else if (step.blank) {
        h += "<p class=\"blank\">The screen was black here (cleared for the next step); "
             "no picture is kept.</p>";
    }
    h += "</div>\n";
    // The report count is told only when the operator touched or touchcal traced something during
    // the step.
    if (step.touched > 0 || step.traced > 0) {
        h += "<p>" + reports_text(step) + "</p>\n";
    }
    if (!step.trace.empty()) {
        // Trace lines can be many, so they are folded into a closed details element headed by
        // their count.
        h += "<details><summary>" + std::to_string(step.trace.size()) +
             " trace lines</summary><pre>";
        for (const std::string &t : step.trace) {
            h += html_escaped(t) + "\n";
        }
        h += "</pre></details>\n";
    }
    return h;
}

}  // namespace

// Works one character at a time, so text already escaped is escaped again, and "&amp;" becomes
// "&amp;amp;". Single quotes pass through, which is why every attribute on this page is
// double-quoted.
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
    const accuracy_result &acc = *in.acc;
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>touchcal run report</title>\n<style>";
    h += STYLE;
    h += "</style>\n</head>\n<body>\n<h1>touchcal on the stand-in board</h1>\n";

    // The first screen: how good the calibration is and how the run ended
    // (a poor calibration the headline, above the run), what the driver
    // got, how accurate it is; the phases follow.
    const bool poor = in.acc->verdict.poor && !in.verdict.empty();
    // The outcome box is red unless the run went as planned and the calibration is not poor.
    h += "<div class=\"result\">\n<div>\n<div class=\"outcome" +
         std::string(in.planned && !poor ? "" : " bad") + "\">";
    // The verdict is bold only when the calibration is poor. With no verdict text, which is what
    // the report tool passes for an unplanned run, nothing is added.
    const std::string verdict =
        in.verdict.empty() ? ""
                           : "<p" + std::string(poor ? " class=\"verdict\"" : "") +
                                 " data-figure=\"verdict\">" + html_escaped(in.verdict) + "</p>";
    const std::string ending = "<p data-figure=\"outcome\">" + html_escaped(in.ending) + "</p>";
    // A planned run with a poor calibration puts the verdict above the ending, as the headline.
    // Otherwise the ending comes first.
    h += (poor ? verdict + ending : ending + verdict) + "</div>\n";
    h += "<p>Screen <span data-figure=\"screen\">" + screen +
         "</span>, panel <span data-figure=\"panel\">" + html_escaped(in.run->panel) +
         "</span> (<a href=\"#panel\">profile</a>).</p>\n";
    h += "<h2>What the touch driver received</h2>\n";
    // There is one line per attribute record. A single trailing newline is dropped, and an empty
    // write shows as "nothing".
    for (const attribute_record &a : in.run->attributes) {
        std::string text = a.text;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        h += "<p>" + html_escaped(a.entry) + "/calibration: <code data-figure=\"attribute\">" +
             html_escaped(text.empty() ? std::string("nothing") : text) + "</code></p>\n";
    }
    h += "<p class=\"note\">The raw readings at the TL, TR, BL and BR markers, x then y each, "
         "as touchcal wrote them to the driver's sysfs attribute.</p>\n";
    h += "</div>\n<figure>" +
         image_tag(in.final_shot, fb.xres, fb.yres, "the screen at the end of the run") +
         "<figcaption>The screen at the end: the operator's grid of taps, a circle and a square, "
         "drawn through the calibration (" +
         html_escaped(in.final_shot) + ")</figcaption></figure>\n";

    h += "<div>\n<h2>Accuracy</h2>\n";
    h += "<table>\n<tr><th>Mapping</th><th>mean</th><th>p95</th><th>max</th></tr>\n";
    h += stats_row("touchcal", "touchcal", acc.stats);
    // The affine row appears only when an affine fit could be made.
    if (acc.have_affine) {
        h += stats_row("affine fit", "affine", acc.affine_stats);
    }
    h += "</table>\n";
    // The reports count is the size of acc.taps, which can exceed tap_count because each grid tap
    // may bring several reports.
    h += "<p class=\"note\">From each point the operator aimed at to where touchcal put it, over "
         "<span data-figure=\"reports\">" +
         std::to_string(acc.taps.size()) + "</span> reports at " + std::to_string(acc.tap_count) +
         " grid taps. <i>affine fit</i>: for comparison, the best straight mapping (least "
         "squares) through the captured markers, applied to the same raw reports.</p>\n";
    if (!in.worst.empty()) {
        h += "<ul class=\"worst\">\n";
        for (const std::string &w : in.worst) {
            h += "<li>" + html_escaped(w) + "</li>\n";
        }
        h += "</ul>\n";
    }
    // The picture is as wide as the screen, and accuracy_picture_height works out its height from
    // the screen's size.
    h += "</div>\n<figure>" +
         image_tag("accuracy.png", fb.xres, accuracy_picture_height(fb.xres, fb.yres),
                   "the accuracy picture") +
         "<figcaption>accuracy.png: green rings the aimed points, yellow rings the markers as "
         "the operator saw them (where it pressed), the error vectors drawn longer than life "
         "(touchcal red, affine fit blue)</figcaption></figure>\n</div>\n";

    h += "<h2>The run, phase by phase</h2>\n";
    // The phase starts empty, so a new heading is written whenever a step's phase differs from the
    // step before. A phase that comes back later gets a second heading.
    std::string phase;
    for (const story_step &step : in.story->steps) {
        if (step.phase != phase) {
            phase = step.phase;
            h += "<h2>" + std::string(phase_title(phase)) + "</h2>\n";
            if (const char *intro = phase_intro(phase); *intro != '\0') {
                h += "<p>" + std::string(intro) + "</p>\n";
            }
        }
        h += step_html(step, fb);
    }
    if (!in.final_shot.empty()) {
        h += "<p>The screen at the end is at the top of the page: <a href=\"" +
             html_escaped(in.final_shot) + "\">" + html_escaped(in.final_shot) + "</a>.</p>\n";
    }

    h += "<h2 id=\"panel\">Panel and screen</h2>\n<p>Screen: " + screen +
         ". Panel: " + html_escaped(in.run->panel) + ".</p>\n";
    std::string profile;
    // The profile section is left out when no path was given or the file cannot be read.
    if (!in.panel_path.empty() && read_text_file(in.panel_path, &profile)) {
        h += "<p>The panel profile:</p>\n<pre>" + html_escaped(profile) + "</pre>\n";
    }

    // These links are relative, and they resolve against the run folder, which is where the report
    // tool writes this page.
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
