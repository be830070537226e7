// Text files of the stand-in board: scenarios, cases, profiles and run
// records.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Text between "[name]" and the next section header, or the whole text when
// it has no such header; `first_line` gets the line number it starts after.
bool extract_section(const std::string &text, const std::string &name, std::string *section,
                     int *first_line);

bool read_text_file(const std::string &path, std::string *text);

// The most a file that a user writes (scenario, include, case, profile)
// may hold.
constexpr std::size_t MAX_INPUT_BYTES = std::size_t{64} << 20U;

// Reads such a file: only a regular file of at most MAX_INPUT_BYTES, so
// neither a device that never ends nor a FIFO without a writer holds the
// reader up. False with `why` (the system's message, "not a regular file"
// or "larger than ... bytes") otherwise.
bool read_input_file(const std::string &path, std::string *text, std::string *why);

// Reads open descriptor `fd` to its end into `text`, refusing more than
// `limit` bytes (a file may grow while it is read). False with `why`.
bool read_bounded(int fd, std::size_t limit, std::string *text, std::string *why);

// The C-quoted text (\n, \t, \xNN, \\, \") that starts at *pos, on its opening
// quote, as the event log and case files write it; *pos moves past the
// closing quote.
bool unquote(const std::string &text, std::size_t *pos, std::string *out);

}  // namespace sim
