// The preload library's side of the handshake with the runner: the runner
// lets the program reach its main only once the stand-in has said it is
// serving it.
#pragma once

#include <string>

namespace sim {

// Tells the runner that the stand-in begins to start in this process, so
// that its reading of the scenario does not count against the time the
// program may take to load it. True at once without a runner; false with
// `why` when the runner cannot be told.
bool handshake_starting(std::string *why);

// Tells the runner that the stand-in serves this process and waits for its
// go. True at once when the library was loaded without a runner (no
// handshake in the environment); false with `why` when the runner cannot
// be told or does not answer.
bool handshake_ready(std::string *why);

// Tells the runner why the stand-in could not start; false when there is
// no runner to tell.
bool handshake_failed(const std::string &why);

// Tells the runner that an output of the run could not be written, and
// why; false when there is no runner to tell.
bool handshake_output_error(const std::string &why);

}  // namespace sim
