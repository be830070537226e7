// The device listing the program walks, laid out in the output folder
// where the stand-in keeps what each attribute received.
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "out_folder.h"
#include "run_folder.h"
#include "sim_common.h"

namespace sim {

bool lay_out_sysfs(const scenario &sc, int out_fd, const std::string &dir, std::string *error)
{
    const std::string root = dir + "/" + SYSFS_DIR;
    if (mkdirat(out_fd, SYSFS_DIR, 0755) != 0) {
        *error = "cannot create " + root + ": " + std::strerror(errno);
        return false;
    }
    for (const sysfs_entry &e : sc.sysfs) {
        const std::string entry = std::string(SYSFS_DIR) + "/" + e.name;
        if (mkdirat(out_fd, entry.c_str(), 0755) != 0) {
            *error = "cannot lay out " + dir + "/" + entry + ": " + std::strerror(errno);
            return false;
        }
        std::string why;
        if (e.attribute != attribute_kind::none &&
            !write_run_file(out_fd, entry + "/" + ATTRIBUTE_NAME, "", run_access::replace, &why)) {
            *error = "cannot write " + dir + "/" + entry + "/" + ATTRIBUTE_NAME + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace sim
