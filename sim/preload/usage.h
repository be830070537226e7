// The stand-in process's own use of memory and descriptors, for soak runs.
#pragma once

namespace sim {

// Resident memory in KiB and the number of open descriptors (the
// stand-in's own included); false when /proc cannot tell.
bool process_usage(long *rss_kib, int *descriptors);

}  // namespace sim
