// Keeping the programs the runner starts away from this machine's own
// devices: the kernel refuses them, whatever the program or the preload
// library does.
#pragma once

#include <string>

namespace sim {

// Moves this process, and so every program it starts afterwards, into a
// private mount namespace (inside a user namespace of its own when it may
// not make one directly) where /dev holds only null, zero, full, random,
// urandom, shm and the descriptor links, /sys is empty, and every other
// mount of a device or sysfs file system is covered. False with `error`
// (what failed and how to allow it) when the kernel offers no way.
bool isolate_from_devices(std::string *error);

}  // namespace sim
