/*
 * Reads the resident and shared page counts from /proc/self/statm and counts the entries of
 * /proc/self/fd, turning pages into KiB with the system page size.
 */
#include "usage.h"

#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

namespace sim {

bool process_usage(long *rss_kib, long *anon_kib, int *descriptors)
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return false;
    }
    long size = 0;
    long resident = 0;
    long shared = 0;
    const bool read_ok = std::fscanf(statm, "%ld %ld %ld", &size, &resident, &shared) == 3;
    std::fclose(statm);
    DIR *dir = opendir("/proc/self/fd");
    if (!read_ok || dir == nullptr) {
        if (dir != nullptr) {
            closedir(dir);
        }
        return false;
    }
    int count = 0;
    while (const dirent *e = readdir(dir)) {
        // Skips "." and ".."; every other name in the listing is one open descriptor.
        count += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    // With 4096-byte pages this is 4, so 1500 resident pages give 6000 KiB.
    const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    *rss_kib = resident * page_kib;
    *anon_kib = (resident - shared) * page_kib;
    *descriptors = count - 1;  // the listing's own
    return true;
}

}  // namespace sim
