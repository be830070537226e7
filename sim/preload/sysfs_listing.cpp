// The device listing /sys/bus/i2c/devices.
//
// On the board, the listing holds ".", ".." and one symbolic link per bus
// adapter (i2c-N) and per device on a bus (BUS-00AA), in the kernel's
// order; opendir() fails only when the process may not read it. Here the
// entries and their order are the scenario's.
#include "stand_in.h"

#include <cstring>

#include "sim_common.h"

namespace sim::preload {

fake_dir *find_dir(sim_state *s, DIR *dir)
{
    for (fake_dir *d : s->dirs) {
        if (reinterpret_cast<DIR *>(d) == dir) {
            return d;
        }
    }
    return nullptr;
}

DIR *open_listing(sim_state *s, const std::string &p)
{
    const std::string what = "sysfs opendir " + quoted(p);
    if (s->sc.sysfs_unreadable != 0) {
        fail_with(s, what, s->sc.sysfs_unreadable);
        return nullptr;
    }
    auto *d = new fake_dir{};
    s->dirs.push_back(d);
    log_event(s, what + " -> ok");
    return reinterpret_cast<DIR *>(d);
}

namespace {

// The next name in the scenario's order, or nullptr at the end.
const char *next_name(sim_state *s, fake_dir *d, unsigned char *type)
{
    const std::size_t i = d->next;
    const char *name = nullptr;
    if (i == 0) {
        name = ".";
    } else if (i == 1) {
        name = "..";
    } else if (i - 2 < s->sc.sysfs.size()) {
        name = s->sc.sysfs[i - 2].name.c_str();
    }
    *type = i < 2 ? DT_DIR : DT_LNK;  // devices are listed as links
    if (name == nullptr) {
        log_event(s, "sysfs readdir -> end");
        return nullptr;
    }
    ++d->next;
    log_event(s, "sysfs readdir -> " + quoted(name, std::strlen(name)));
    return name;
}

template <typename entry_type>
entry_type *fill_entry(entry_type *e, const fake_dir *d, const char *name, unsigned char type)
{
    *e = entry_type{};
    e->d_ino = 1000 + d->next;
    e->d_off = static_cast<decltype(e->d_off)>(d->next);
    e->d_reclen = sizeof *e;
    e->d_type = type;
    std::strncpy(e->d_name, name, sizeof e->d_name - 1);
    return e;
}

}  // namespace

dirent *listing_readdir(sim_state *s, fake_dir *d)
{
    unsigned char type = 0;
    const char *name = next_name(s, d, &type);
    return name == nullptr ? nullptr : fill_entry(&d->ent, d, name, type);
}

dirent64 *listing_readdir64(sim_state *s, fake_dir *d)
{
    unsigned char type = 0;
    const char *name = next_name(s, d, &type);
    return name == nullptr ? nullptr : fill_entry(&d->ent64, d, name, type);
}

void rewind_listing(sim_state *s, fake_dir *d)
{
    d->next = 0;
    log_event(s, "sysfs rewinddir");
}

int close_listing(sim_state *s, fake_dir *d)
{
    for (std::size_t i = 0; i < s->dirs.size(); ++i) {
        if (s->dirs[i] == d) {
            s->dirs.erase(s->dirs.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    delete d;
    log_event(s, "sysfs closedir -> 0");
    return 0;
}

}  // namespace sim::preload
