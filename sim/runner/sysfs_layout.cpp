// The device listing the program walks, laid out in the output folder
// where the stand-in keeps what each attribute received.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "out_folder.h"
#include "sim_common.h"

namespace sim {

bool lay_out_sysfs(const scenario &sc, const std::string &dir, std::string *error)
{
    const std::string root = dir + "/" + SYSFS_DIR;
    if (mkdir(root.c_str(), 0755) != 0) {
        *error = "cannot create " + root + ": " + std::strerror(errno);
        return false;
    }
    for (const sysfs_entry &e : sc.sysfs) {
        const std::string entry = root + "/" + e.name;
        if (mkdir(entry.c_str(), 0755) != 0) {
            *error = "cannot lay out " + entry + ": " + std::strerror(errno);
            return false;
        }
        if (e.attribute != attribute_kind::none &&
            !write_file(entry + "/" + ATTRIBUTE_NAME, "", error)) {
            return false;
        }
    }
    return true;
}

}  // namespace sim
