#include "out_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_common.h"

namespace sim {

namespace {

bool make_dirs(const std::string &path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            const std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

int remove_entry(const char *path, const struct stat * /*st*/, int /*flag*/, FTW *ftw)
{
    if (ftw->level > 0) {
        // Entries of the folder itself; an attribute may have been made
        // read-only, which does not stop its removal.
        return remove(path) == 0 ? 0 : -1;
    }
    return 0;
}

}  // namespace

bool write_file(const std::string &path, const std::string &text, std::string *error)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int write_error = errno;
    if (std::fclose(f) != 0 || !ok) {
        *error = "cannot write " + path + ": " + std::strerror(ok ? errno : write_error);
        return false;
    }
    return true;
}

bool prepare_out_dir(const std::string &dir, std::string *error)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = dir + " exists and is not a folder";
            return false;
        }
        const std::string marker = dir + "/" + OUT_MARKER_FILE;
        bool empty = true;
        if (access(marker.c_str(), F_OK) != 0) {
            if (DIR *d = opendir(dir.c_str())) {
                while (const dirent *e = readdir(d)) {
                    empty = empty &&
                            (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0);
                }
                closedir(d);
            }
            if (!empty) {
                *error = "refusing to empty " + dir + ": it is not a touchcal-sim output folder";
                return false;
            }
        }
        if (nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            *error = "cannot empty " + dir + ": " + std::strerror(errno);
            return false;
        }
    } else if (!make_dirs(dir)) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    return write_file(dir + "/" + OUT_MARKER_FILE, "touchcal-sim output folder\n", error);
}

}  // namespace sim
