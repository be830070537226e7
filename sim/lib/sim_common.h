// Names and exit statuses shared by the stand-in board's runner and its
// preload library.
#pragma once

namespace sim {

// The process ends with these when the stand-in, not the program, stops it.
constexpr int EXIT_SCENARIO_END = 99;  // a read arrived after the last answer
constexpr int EXIT_CAP = 98;           // virtual-time or calls-without-read cap reached
constexpr int EXIT_SETUP = 97;         // the stand-in could not start (bad scenario, no outputs)
constexpr int EXIT_WALL_TIMEOUT = 96;  // the runner killed a program stuck outside any call

// Environment the runner hands to the preload library.
constexpr const char *ENV_SCENARIO = "TOUCHCAL_SIM_SCENARIO";
constexpr const char *ENV_OUT = "TOUCHCAL_SIM_OUT";
constexpr const char *ENV_SHOTS = "TOUCHCAL_SIM_SHOTS";
// The descriptor of the runner's handshake socket. The preload library
// says "ready PID\n" on it once it is serving the program (or "failed
// WHY\n") and waits for the runner's "g" before the program's main runs.
constexpr const char *ENV_HANDSHAKE = "TOUCHCAL_SIM_HANDSHAKE";
constexpr int HANDSHAKE_SPAWN_FD = 3;  // moved out of the program's way at once
constexpr char HANDSHAKE_GO = 'g';
// The go is followed by the run's token, this many hex digits, which the
// library puts in its later lines ("error TOKEN WHY"): words some process
// writes on the descriptor without it are not the stand-in's.
constexpr unsigned HANDSHAKE_TOKEN_SIZE = 16;
// Which executable is the program: the runner binds it, read-only, at
// this place in the sandbox, beyond the reach of anything the program or
// a helper does with its environment. The stand-in serves only the
// processes that run it; a shell or a helper around it is left alone (it
// sees no device), and never takes the run.
constexpr const char *PROGRAM_MARK = "/dev/.touchcal-sim-program";
// Outside the runner's sandbox (the library loaded by hand), the program
// as DEVICE:INODE; without it every process is served.
constexpr const char *ENV_PROGRAM = "TOUCHCAL_SIM_PROGRAM";

// Files of a run's output folder.
constexpr const char *EVENTS_FILE = "events.log";
constexpr const char *STDERR_FILE = "stderr.txt";
constexpr const char *STDOUT_FILE = "stdout.txt";
constexpr const char *FINAL_SHOT_FILE = "screen-final.png";
constexpr const char *FB_DUMP_FILE = "fb-final.raw";
constexpr const char *SYSFS_DIR = "sysfs";
constexpr const char *OUT_MARKER_FILE = ".touchcal-sim";
// Made (O_EXCL) by the one process whose run the outputs are, holding its
// process id; every other process with the library logs to OTHERS_FILE.
constexpr const char *PROGRAM_CLAIM_FILE = ".touchcal-sim-program";
constexpr const char *OTHERS_FILE = "other-processes.log";

// The device paths the stand-in models.
constexpr const char *I2C_PATH = "/dev/i2c-1";
constexpr const char *FB_PATH = "/dev/fb0";
constexpr const char *I2C_DEVICES_PATH = "/sys/bus/i2c/devices";
constexpr const char *ATTRIBUTE_NAME = "calibration";
constexpr unsigned CONTROLLER_ADDRESS = 0x26;

// Text for an exit status the stand-in chose, or nullptr for the program's own.
inline const char *exit_meaning(int status)
{
    switch (status) {
    case EXIT_SCENARIO_END:
        return "scenario ran out";
    case EXIT_CAP:
        return "safety cap reached";
    case EXIT_SETUP:
        return "stand-in setup failed";
    case EXIT_WALL_TIMEOUT:
        return "wall-clock timeout";
    default:
        return nullptr;
    }
}

}  // namespace sim
