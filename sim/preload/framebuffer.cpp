// The framebuffer /dev/fb0.
//
// On the board, the framebuffer driver answers FBIOGET_VSCREENINFO and
// FBIOGET_FSCREENINFO with the mode it was set up with (resolution, virtual
// size and panning offsets, depth and the colour layout; the line length
// and the size of the video memory), and mmap() of the descriptor maps
// that memory, refusing (EINVAL) a range past its page-rounded end. What
// the program writes there is on the screen at once. Here the memory is
// shared memory the stand-in reads for its screenshots, and the geometry
// and any refusals come from the scenario.
#include "stand_in.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include "screen.h"
#include "sim_common.h"

namespace sim::preload {

void create_framebuffer(sim_state *s)
{
    const fb_geometry &fb = s->sc.fb;
    s->fb_memfd = move_out_of_the_way(memfd_create("touchcal-sim-fb0", MFD_CLOEXEC));
    if (s->fb_memfd < 0 || ftruncate(s->fb_memfd, static_cast<off_t>(fb.smem_len)) != 0) {
        setup_failure(std::string("cannot create framebuffer memory: ") + std::strerror(errno));
    }
    if (fb.smem_len == 0) {
        return;
    }
    void *view =
        REAL(mmap)(nullptr, fb.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, s->fb_memfd, 0);
    if (view == MAP_FAILED) {
        setup_failure(std::string("cannot map framebuffer memory: ") + std::strerror(errno));
    }
    s->fb_view = static_cast<std::uint8_t *>(view);
    std::memset(s->fb_view, fb.fill, fb.smem_len);
}

int open_fb(sim_state *s, const std::string &what, int flags)
{
    if (s->sc.faults.fb_open != 0) {
        return fail_with(s, what, s->sc.faults.fb_open);
    }
    // A duplicate of the memory's descriptor, so the program's own mmap
    // maps the memory the stand-in reads.
    const int fd = fcntl(s->fb_memfd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    if (fd < 0) {
        return fail_with(s, "ERROR " + what, errno);
    }
    s->devices.push_back(open_device{fd, fd_kind::fb, 0, true, 0});
    log_event(s, what + " -> " + std::to_string(fd));
    return fd;
}

namespace {

fb_var_screeninfo var_info(const fb_geometry &fb)
{
    fb_var_screeninfo v{};
    v.xres = fb.xres;
    v.yres = fb.yres;
    v.xres_virtual = fb.xres_virtual;
    v.yres_virtual = fb.yres_virtual;
    v.xoffset = fb.xoffset;
    v.yoffset = fb.yoffset;
    v.bits_per_pixel = fb.bits_per_pixel;
    const pixel_format f = format_for_depth(fb.bits_per_pixel);
    v.red = {f.red.offset, f.red.length, 0};
    v.green = {f.green.offset, f.green.length, 0};
    v.blue = {f.blue.offset, f.blue.length, 0};
    v.transp = {f.transp.offset, f.transp.length, 0};
    v.height = 0xFFFFFFFFU;  // size in millimetres unknown
    v.width = 0xFFFFFFFFU;
    v.vmode = FB_VMODE_NONINTERLACED;
    return v;
}

fb_fix_screeninfo fix_info(const fb_geometry &fb)
{
    fb_fix_screeninfo f{};
    std::strncpy(f.id, "touchcal-sim", sizeof f.id - 1);
    f.smem_len = fb.smem_len;
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual =
        format_for_depth(fb.bits_per_pixel).truecolor ? FB_VISUAL_TRUECOLOR : FB_VISUAL_PSEUDOCOLOR;
    f.line_length = fb.line_length;
    f.accel = FB_ACCEL_NONE;
    return f;
}

}  // namespace

int fb_ioctl(sim_state *s, open_device *d, unsigned long request, void *arg)
{
    const std::string fd_text = "ioctl fd " + std::to_string(d->fd) + " ";
    if (request == FBIOGET_VSCREENINFO) {
        const std::string what = fd_text + "FBIOGET_VSCREENINFO";
        if (s->sc.faults.fb_vscreeninfo != 0) {
            return fail_with(s, what, s->sc.faults.fb_vscreeninfo);
        }
        const fb_var_screeninfo v = var_info(s->sc.fb);
        std::memcpy(arg, &v, sizeof v);
        log_event(s, what + " -> 0");
        return 0;
    }
    if (request == FBIOGET_FSCREENINFO) {
        const std::string what = fd_text + "FBIOGET_FSCREENINFO";
        if (s->sc.faults.fb_fscreeninfo != 0) {
            return fail_with(s, what, s->sc.faults.fb_fscreeninfo);
        }
        const fb_fix_screeninfo f = fix_info(s->sc.fb);
        std::memcpy(arg, &f, sizeof f);
        log_event(s, what + " -> 0");
        return 0;
    }
    return unhandled(s, fd_text + hex_text(request) + " on " + FB_PATH, ENOTTY);
}

namespace {

std::string prot_text(int prot)
{
    if (prot == PROT_NONE) {
        return "PROT_NONE";
    }
    std::string out;
    if ((prot & PROT_READ) != 0) {
        out += "|PROT_READ";
    }
    if ((prot & PROT_WRITE) != 0) {
        out += "|PROT_WRITE";
    }
    if ((prot & PROT_EXEC) != 0) {
        out += "|PROT_EXEC";
    }
    return out.substr(1);
}

std::string map_flags_text(int flags)
{
    std::string out = (flags & MAP_SHARED) != 0 ? "MAP_SHARED" : "MAP_PRIVATE";
    const int rest = flags & ~(MAP_SHARED | MAP_PRIVATE);
    if (rest != 0) {
        // Appended in two steps: GCC 12 warns of a false overlap in "|" + string.
        out += '|';
        out += hex_text(static_cast<unsigned>(rest));
    }
    return out;
}

}  // namespace

// Maps the framebuffer memory, or fails as the device would. `real_map`
// does the mapping with the caller's own offset type.
void *device_mmap(sim_state *s, const open_device *d, std::size_t length, int prot, int flags,
                  long long offset, map_call real_map, void *context)
{
    const std::string what = "mmap fd " + std::to_string(d->fd) + " length " +
                             std::to_string(length) + " offset " + std::to_string(offset) + " " +
                             prot_text(prot) + " " + map_flags_text(flags);
    if (d->kind != fd_kind::fb) {
        unhandled(s, what + " on " + device_name(d->kind), ENODEV);
        return MAP_FAILED;
    }
    if (s->sc.faults.fb_mmap != 0) {
        fail_with(s, what, s->sc.faults.fb_mmap);
        return MAP_FAILED;
    }
    // The device refuses a mapping past its memory (rounded up to a page).
    const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    const unsigned long long limit = (s->sc.fb.smem_len + page - 1) / page * page;
    if (offset < 0 || static_cast<unsigned long long>(offset) + length > limit) {
        fail_with(s, what, EINVAL);
        return MAP_FAILED;
    }
    if ((flags & MAP_SHARED) == 0) {
        log_line(s, "ERROR " + what + ": a private mapping never reaches the screen");
    }
    void *mem = real_map(context);
    if (mem == MAP_FAILED) {
        fail_with(s, what, errno);
        return MAP_FAILED;
    }
    log_event(s, what + " -> ok");
    return mem;
}

}  // namespace sim::preload
