// The sandbox every program the runner starts runs in: bubblewrap's
// namespaces and mounts, and a seccomp filter of ours, so that the
// program reaches none of this machine's devices, processes or terminals
// whatever it does with the preload library.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct sandbox {
    std::string bwrap;  // the bubblewrap program
    std::string init;   // the sandbox's first process (sandbox_init.cpp)
    int filter_fd;      // the seccomp filter, compiled (a memfd), or -1
};

// Finds bubblewrap and compiles the filter; false with `error`.
bool prepare_sandbox(sandbox *box, std::string *error);

// Starts a trial sandbox (no output folder yet) around this runner's own
// --help, so that a machine where bubblewrap cannot run (no user namespace
// for this user) is refused before the output folder is touched. False
// with a one-line `error` naming bubblewrap's reason and how to allow it.
bool try_sandbox(const sandbox &box, std::string *error);

// The words that start `command` in the sandbox: the output folder is the
// only place it may write; the machine's tree is read-only, without the
// kernel's file systems mounted elsewhere in it (a chroot's /proc); the
// sandbox, and every process in it, ends when bubblewrap does, whatever
// the command did; `env` (NAME=VALUE) is set inside it only, so
// bubblewrap itself runs without the preload library. The filter is read
// from descriptor `filter_at` (which bubblewrap closes before the command).
// `program`, the executable the stand-in is to serve, is bound read-only at
// PROGRAM_MARK, where the library looks for it.
std::vector<std::string> sandbox_command(const sandbox &box, const std::string &out_dir,
                                         const std::vector<std::string> &env, int filter_at,
                                         const std::vector<std::string> &command,
                                         const std::string &program = "");

void close_sandbox(sandbox *box);

}  // namespace sim
