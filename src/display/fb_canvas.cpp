/*
 * Opens the framebuffer device, reads its variable and fixed screen information into the canvas,
 * and maps its memory shared for drawing. Clearing zeroes that mapping.
 */
#include "display/fb_canvas.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

bool canvas_open(fb_canvas *canvas)
{
    const int fd = open(FB_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        perror("open fb0");
        return false;
    }
    if (ioctl(fd, FBIOGET_VSCREENINFO, &canvas->var) < 0 ||
        ioctl(fd, FBIOGET_FSCREENINFO, &canvas->fix) < 0) {
        perror("fb ioctl");
        return false;
    }
    // The mapping is smem_len bytes long, the bound that every drawing offset is checked against.
    void *mem = mmap(nullptr, canvas->fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        perror("mmap fb");
        return false;
    }
    canvas->mem = static_cast<std::uint8_t *>(mem);
    canvas->fd = fd;
    fprintf(stderr, "fb: %ux%u, %ubpp, line_length=%u\n", canvas->var.xres, canvas->var.yres,
            canvas->var.bits_per_pixel, canvas->fix.line_length);
    return true;
}

void canvas_clear(const fb_canvas *canvas)
{
    // Memory in the mapping beyond the visible screen is zeroed too.
    std::memset(canvas->mem, 0, canvas->fix.smem_len);
}
