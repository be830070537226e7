// What the runner checks before it starts a program: that the dynamic
// loader can load the stand-in library into it at all.
#pragma once

#include <string>
#include <vector>

namespace sim {

// False with a one-line `error` naming the cause when the program cannot
// be served: it is statically linked, or the library is not a shared
// library (a folder, a text file) or is built for another machine than the
// program. A command that starts an emulator (qemu-...) is judged by the
// first program file among its words; a script by its interpreter. A
// program of another machine than the library passes where this runner is
// built for the library's machine and runs under an emulator: the program
// is then a wrapper of the build machine that starts the emulator. A
// program that cannot be found is left to the start to report.
bool check_servable(const std::vector<std::string> &command, const std::string &library,
                    std::string *error);

// The program file the dynamic loader loads the library into: the
// command's program, the first program file among an emulator's words, a
// script's interpreter; empty when there is none.
std::string loaded_program(const std::vector<std::string> &command);

// The program a command without --program starts, as a user would take
// it: the command's own program, the one that a plain wrapper (env,
// timeout, nohup, stdbuf, nice, setsid, ...) runs, an emulator's program.
// False with a one-line `error` naming --program when no such program can
// be told: a shell or a script, which may start any number of programs, or
// a wrapper whose program cannot be found among its words; `missing` then
// says whether the command's program itself is not there.
bool choose_program(const std::vector<std::string> &command, std::string *program, bool *missing,
                    std::string *error);

}  // namespace sim
