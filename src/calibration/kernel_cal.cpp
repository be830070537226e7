#include "calibration/kernel_cal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes the line to one attribute. Returns 1 when it was taken, 0 when
// the attribute does not exist (or cannot be opened), -1 when the driver
// refused the line, with the reason in *error.
int offer_line(const char *path, const char *line, std::size_t len, int *error)
{
    // No O_CREAT: sysfs never creates attributes, and on a /sys that is a
    // plain folder (a chroot, a container) creating one would fake success.
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    // sysfs hands the driver's store callback one write() at a time, so the
    // whole line goes in one call; the driver's verdict comes back from it.
    const ssize_t written = write(fd, line, len);
    if (written < 0) {
        *error = errno;
    } else if (static_cast<std::size_t>(written) != len) {
        *error = EIO;
    } else {
        *error = 0;
    }
    if (close(fd) != 0 && *error == 0) {
        *error = errno;
    }
    return *error == 0 ? 1 : -1;
}

}  // namespace

int apply_kernel_calibration_in(const char *devices_dir, const touch_cal *cal, int *refusal_errno)
{
    *refusal_errno = 0;
    DIR *dir = opendir(devices_dir);
    if (dir == nullptr) {
        return 0;
    }
    char line[128];
    const int line_len =
        snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d\n", cal->tl_x, cal->tl_y, cal->tr_x,
                 cal->tr_y, cal->bl_x, cal->bl_y, cal->br_x, cal->br_y);
    int applied = 0;
    const dirent *entry = nullptr;
    while (applied == 0 && (entry = readdir(dir)) != nullptr) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        char path[SYSFS_PATH_MAX];
        const int path_len =
            snprintf(path, sizeof path, "%s/%s/calibration", devices_dir, entry->d_name);
        if (path_len < 0 || static_cast<unsigned>(path_len) >= sizeof path) {
            continue;  // a cut path would name some other file
        }
        int error = 0;
        const int outcome = offer_line(path, line, static_cast<std::size_t>(line_len), &error);
        if (outcome > 0) {
            applied = 1;
        } else if (outcome < 0) {
            *refusal_errno = error;
        }
    }
    closedir(dir);
    return applied;
}

int apply_kernel_calibration(const touch_cal *cal, int *refusal_errno)
{
    return apply_kernel_calibration_in(I2C_DEVICES_DIR, cal, refusal_errno);
}

void hand_off_calibration(const touch_cal *cal)
{
    int refusal = 0;
    if (apply_kernel_calibration(cal, &refusal) != 0) {
        fputs("calibration applied\n", stderr);
    } else if (refusal != 0) {
        fprintf(stderr, "kernel touch driver rejected calibration: %s\n", strerror(refusal));
    } else {
        fputs("kernel touch driver not found (no sysfs calibration attribute)\n", stderr);
    }
}
