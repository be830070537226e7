// Small helpers the stand-in's tests share: files, shell words and, for the
// tests built with the probe, the probe's command line.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "text_files.h"

namespace sim_test {

inline std::string read_file(const std::string &path)
{
    std::string text;
    sim::read_text_file(path, &text);
    return text;
}

inline bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A folder and the folders above it, as `mkdir -p`.
inline bool make_folders(const std::string &path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error;
}

// A link to a folder in place of whatever link was there, as `ln -sfn`.
inline bool relink_folder(const std::string &target, const std::string &link)
{
    std::error_code error;
    std::filesystem::remove(link, error);
    if (error) {
        return false;
    }
    std::filesystem::create_directory_symlink(target, link, error);
    return !error;
}

// One word for /bin/sh, whatever it holds.
inline std::string quoted(const std::string &word)
{
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

#ifdef SIM_PROBE
// The probe's command line: on a cross build the emulator comes first
// (TARGET_EMULATOR, from target_emulator.h).
inline std::vector<std::string> probe_command()
{
    std::vector<std::string> words;
    for (const char *const *w = TARGET_EMULATOR; *w != nullptr; ++w) {
        words.emplace_back(*w);
    }
    words.emplace_back(SIM_PROBE);
    return words;
}
#endif

}  // namespace sim_test
