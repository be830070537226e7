// board_case: the host side of the emulated-board cases.
//
//   board_case script CASE WORK_DIR BASE_DTS
//       writes WORK_DIR/eeprom.bin (the touch controller's answers),
//       WORK_DIR/share/case.env (the guest's settings) and, for the armhf
//       board, WORK_DIR/board.dts
//   board_case check CASE WORK_DIR
//       judges the results the guest and the runner left in WORK_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "board_script.h"
#include "case_file.h"
#include "check.h"
#include "run_model.h"

namespace {

// Opens and parses a case file. On either failure it prints a message naming the path to stderr
// and returns false, which both commands turn into exit status 2.
bool load_case(const std::string &path, board_case *c)
{
    std::ifstream in(path);
    std::string error;
    if (!in) {
        std::fprintf(stderr, "board_case: cannot read %s\n", path.c_str());
        return false;
    }
    if (!parse_case(in, c, &error)) {
        std::fprintf(stderr, "board_case: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// The script command returns 0 when every file was written. It returns 2 when the case or its
// script cannot be read, when the model run fails, or when any output stream has failed.
int write_script(const std::string &case_path, const std::string &work_dir,
                 const std::string &base_dts)
{
    board_case c;
    if (!load_case(case_path, &c)) {
        return 2;
    }
    board_script s;
    run_model m;
    std::string error;
    // script_path gives an empty string when the case names no script and has no [scenario]
    // section. Then s stays default, so the image holds only no-finger reports and the display
    // falls back to 800x480.
    const std::string script = script_path(c, case_path);
    if (!script.empty()) {
        if (!load_script(script, &s, &error)) {
            std::fprintf(stderr, "board_case: %s\n", error.c_str());
            return 2;
        }
        // The model run is skipped for startup-failure cases, so m keeps whatever run_model holds
        // by default when BOARD_STOP_READS and BOARD_SNAPSHOTS are written.
        if (c.startup_failure.empty() && !model_run(s, c.snapshots, &m, &error)) {
            std::fprintf(stderr, "board_case: %s: %s\n", script.c_str(), error.c_str());
            return 2;
        }
    }
    // The image is written whether or not a script was loaded; a write failure shows only in the
    // stream check at the end.
    const std::vector<std::uint8_t> image = build_image(s);
    std::ofstream eeprom(work_dir + "/eeprom.bin", std::ios::binary);
    eeprom.write(reinterpret_cast<const char *>(image.data()),
                 static_cast<std::streamsize>(image.size()));

    // The arm64 board's display is made to the size the script expects.
    const unsigned width = s.screen.width > 0 ? s.screen.width : 800;
    const unsigned height = s.screen.height > 0 ? s.screen.height : 480;
    std::ofstream env(work_dir + "/share/case.env");
    env << "BOARD=" << c.board << "\n"
        << "BOARD_DISPLAY=" << width << "x" << height << "\n"
        << "BOARD_TOUCH_DEVICE=" << c.touch_device << "\n"
        << "BOARD_MODULE=" << c.driver << "\n"
        << "BOARD_RUN_LIMIT=" << c.run_limit << "\n"
        << "BOARD_SCREENDUMP=" << (c.screendump ? 1 : 0) << "\n"
        << "BOARD_DRIVER_SELFTEST=" << (c.driver_selftest ? 1 : 0) << "\n"
        << "BOARD_STOP_READS=" << m.stop_reads << "\n"
        << "BOARD_SNAPSHOTS=\"";
    // Snapshots are written as space-separated NAME:MIN:MAX triples inside one quoted value; two
    // windows give, for example, "a:3:5 b:9:12".
    for (std::size_t i = 0; i < m.snapshots.size(); ++i) {
        const snapshot_window &w = m.snapshots[i];
        env << (i > 0 ? " " : "") << w.name << ":" << w.min_reads << ":" << w.max_reads;
    }
    env << "\"\n";

    // This file is written for every case. Only BOARD_DRIVER_SELFTEST in case.env records whether
    // the case asked for the self-test.
    std::ofstream selftest(work_dir + "/share/driver-selftest.in");
    for (std::size_t i = 0; i < DRIVER_SELFTEST_COUNT; ++i) {
        selftest << DRIVER_SELFTEST_LINES[i].text << "\n";
    }

    bool dts_ok = true;
    // Only the armhf board gets a device tree. It includes the base tree, the bus fragment, then
    // each device-tree fragment of the case as a .dtsi, in the order listed.
    if (c.board == "armhf") {
        std::ofstream dts(work_dir + "/board.dts");
        dts << "/dts-v1/;\n/include/ \"" << base_dts << "\"\n/include/ \"bus.dtsi\"\n";
        for (const std::string &fragment : c.device_tree) {
            dts << "/include/ \"" << fragment << ".dtsi\"\n";
        }
        dts_ok = static_cast<bool>(dts);
    }
    // All four outputs are checked only here, so one failed stream reports the whole work
    // directory rather than which file failed.
    if (!eeprom || !env || !selftest || !dts_ok) {
        std::fprintf(stderr, "board_case: cannot write into %s\n", work_dir.c_str());
        return 2;
    }
    return 0;
}

// The check command returns 0 when check_case passes and 1, with its report on stderr, when it
// fails. It returns 2 when the case file itself cannot be read.
int check(const std::string &case_path, const std::string &work_dir)
{
    board_case c;
    if (!load_case(case_path, &c)) {
        return 2;
    }
    std::string report;
    if (check_case(c, case_path, work_dir, &report)) {
        return 0;
    }
    std::fprintf(stderr, "%s", report.c_str());
    return 1;
}

}  // namespace

// Exact argument counts are required. Any other command or count prints usage and returns 2, the
// same status as an input error.
int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "script" && argc == 5) {
        return write_script(argv[2], argv[3], argv[4]);
    }
    if (command == "check" && argc == 4) {
        return check(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: board_case script CASE WORK_DIR BASE_DTS\n"
                         "       board_case check CASE WORK_DIR\n");
    return 2;
}
