// The stand-in process's own use of memory and descriptors, for soak runs.
#pragma once

namespace sim {

// Resident memory in KiB, the part of it that is no file's or shared
// memory's (the heap, the stacks: what a leak grows), and the number of open
// descriptors (the stand-in's own included); false when /proc cannot tell.
bool process_usage(long *rss_kib, long *anon_kib, int *descriptors);

}  // namespace sim
