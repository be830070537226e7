// A run's output folder, read and written back after the program ran. The
// program wrote there with its own rights and may have left anything where
// an output should be: a symbolic link to a device, a FIFO that never
// opens, a huge sparse file. So every file is opened relative to the
// folder's descriptor, without following a link and without waiting; only
// a regular file is read (and only so much of it) or written, and a write
// goes to a file with no other name.
#pragma once

#include <cstddef>
#include <string>

#include "screen.h"

namespace sim {

// The most read back of one file of a run (the event log of a long run
// included).
constexpr std::size_t MAX_RUN_FILE_BYTES = std::size_t{512} << 20U;

// The folder as the caller named it, opened once; -1 with `why` (the
// system's reason).
int open_run_folder(const std::string &path, std::string *why);

enum class run_access { read, replace, append };

// NAME (folders joined by '/', none of them "..") in the folder `dir`: a
// descriptor of a regular file, or -1 with `why` saying what it is
// instead ("a symbolic link, not a regular file") or the system's reason.
// `replace` and `append` make the file when it is missing; `replace`
// empties it.
int open_run_file(int dir, const std::string &name, run_access how, std::string *why);

// A subfolder, not through a link; -1 with `why`.
int open_run_subfolder(int dir, const std::string &name, std::string *why);

// At most `limit` bytes; a larger file is refused, not cut.
bool read_run_file(int dir, const std::string &name, std::size_t limit, std::string *text,
                   std::string *why);

bool write_run_file(int dir, const std::string &name, const std::string &bytes, run_access how,
                    std::string *why);

// A picture: read back (at most MAX_RUN_FILE_BYTES of it) or written;
// false with `error` naming the file and the reason.
bool read_run_png(int dir, const std::string &name, image *img, std::string *error);
bool write_run_png(int dir, const std::string &name, const image &img, std::string *error);

// Whether NAME is there, whatever it is (a link is not followed).
bool run_entry_exists(int dir, const std::string &name);

}  // namespace sim
