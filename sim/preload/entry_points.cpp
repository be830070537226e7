// The interposed C library calls: the only symbols the library exports.
// Each finds whether the call is the stand-in's business (a device path or
// one of its descriptors, listings or streams) and hands it to that
// device's model; every other call passes through untouched.
#include "stand_in.h"

#include <cerrno>
#include <cstdarg>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "sim_common.h"

// Fortified entry points the compiler may call instead of the plain ones.
extern "C" {
// These checking variants carry no mode argument, so they never pass a creation mode on.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);
// The extra buflen is the size of the caller's buffer, which the checking variant compares against
// nbytes.
ssize_t __read_chk(int fd, void *buf, size_t nbytes, size_t buflen);
}

// 32-bit targets built with 64-bit time call these instead.
#if defined(__GLIBC__) && __SIZEOF_LONG__ == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define SIM_TIME64_VARIANTS 1
// The field order matches the little-endian layout the guard above selects: a 64-bit seconds
// field, then 32-bit nanoseconds, then padding.
struct sim_timespec64 {
    std::int64_t tv_sec;
    std::int32_t tv_nsec;
    std::int32_t padding;
};
extern "C" {
int __nanosleep64(const sim_timespec64 *req, sim_timespec64 *rem);
int __clock_nanosleep_time64(clockid_t clock, int flags, const sim_timespec64 *req,
                             sim_timespec64 *rem);
int __ioctl_time64(int fd, unsigned long request, ...);
}
#endif

using namespace sim;
using namespace sim::preload;

namespace {

// A mode argument follows the flags only when the call can create a file, so only then may va_arg
// read it. O_TMPFILE is compared whole because its value includes the O_DIRECTORY bit, and a test
// for any bit would also match a plain O_DIRECTORY open.
bool needs_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Calls a lambda passed as a plain function and its context.
template <typename fn> void *call(void *context)
{
    // This turns a capturing lambda into a plain function pointer plus a context pointer. The
    // lambda must still be alive when the pointer is called; the callers below keep it on their
    // stack for the whole call that uses it.
    return (*static_cast<fn *>(context))();
}

}  // namespace

// ===========================================================================
// The interposed calls: the only symbols the library exports.

#pragma GCC visibility push(default)
extern "C" {

// When no mode was passed, mode stays 0 and goes to the real call, which ignores it unless the
// flags create a file.
int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    // handle_open sees the flags but never the mode. When it returns false, the call reaches the
    // real system unchanged.
    if (handle_open("open", path, flags, &result)) {
        return result;
    }
    return REAL(open)(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    if (handle_open("open64", path, flags, &result)) {
        return result;
    }
    return REAL(open64)(path, flags, mode);
}

// The flags here create nothing, so there is no mode to forward.
int __open_2(const char *path, int flags)
{
    int result = 0;
    if (handle_open("__open_2", path, flags, &result)) {
        return result;
    }
    return REAL(__open_2)(path, flags);
}

int __open64_2(const char *path, int flags)
{
    int result = 0;
    if (handle_open("__open64_2", path, flags, &result)) {
        return result;
    }
    return REAL(__open64_2)(path, flags);
}

// Relative paths are resolved against a directory the stand-in does not
// know, so only absolute ones can be devices here.
int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    // An absolute path ignores dirfd, so handle_open can judge it as it would a plain open. A
    // relative path always goes to the real call.
    if (path[0] == '/' && handle_open("openat", path, flags, &result)) {
        return result;
    }
    return REAL(openat)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (needs_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    int result = 0;
    if (path[0] == '/' && handle_open("openat64", path, flags, &result)) {
        return result;
    }
    return REAL(openat64)(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    int result = 0;
    if (path[0] == '/' && handle_open("__openat_2", path, flags, &result)) {
        return result;
    }
    return REAL(__openat_2)(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    int result = 0;
    if (path[0] == '/' && handle_open("__openat64_2", path, flags, &result)) {
        return result;
    }
    return REAL(__openat64_2)(dirfd, path, flags);
}

// creat behaves as open with these three flags. They only feed handle_open's decision and its log
// text; the mode reaches only the real call.
int creat(const char *path, mode_t mode)
{
    int result = 0;
    if (handle_open("creat", path, O_WRONLY | O_CREAT | O_TRUNC, &result)) {
        return result;
    }
    return REAL(creat)(path, mode);
}

int creat64(const char *path, mode_t mode)
{
    int result = 0;
    if (handle_open("creat64", path, O_WRONLY | O_CREAT | O_TRUNC, &result)) {
        return result;
    }
    return REAL(creat64)(path, mode);
}

FILE *fopen(const char *path, const char *mode)
{
    FILE *result = nullptr;
    if (handle_fopen("fopen", path, mode, &result)) {
        return result;
    }
    return REAL(fopen)(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
    FILE *result = nullptr;
    if (handle_fopen("fopen64", path, mode, &result)) {
        return result;
    }
    return REAL(fopen64)(path, mode);
}

// A device path is refused without calling the real freopen, so the given stream is left as it
// was, even for a sysfs attribute that fopen would serve. A null path passes through to the real
// call, which reopens the stream's own file.
FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    sim_state *s = active_state();
    if (s != nullptr && path != nullptr && is_device_path(normalize(path))) {
        unhandled(s, "freopen " + quoted(normalize(path)), ENOENT);
        return nullptr;
    }
    return REAL(freopen)(path, mode, stream);
}

FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    sim_state *s = active_state();
    if (s != nullptr && path != nullptr && is_device_path(normalize(path))) {
        unhandled(s, "freopen64 " + quoted(normalize(path)), ENOENT);
        return nullptr;
    }
    return REAL(freopen64)(path, mode, stream);
}

// Only descriptors of sysfs attributes can become streams here. An I2C or framebuffer descriptor
// gets EINVAL and no stream.
FILE *fdopen(int fd, const char *mode) noexcept
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(fdopen)(fd, mode);
    }
    if (d->kind != fd_kind::attribute) {
        unhandled(s, "fdopen fd " + std::to_string(fd) + " " + device_name(d->kind), EINVAL);
        return nullptr;
    }
    return attribute_fdopen(s, d, mode);
}

// Streams made by the attribute model are recognised through find_cookie. Every other stream, and
// every stream when no state is active, goes to the real fclose.
int fclose(FILE *stream)
{
    sim_state *s = active_state();
    const attribute_cookie *c = s != nullptr ? find_cookie(s, stream) : nullptr;
    if (c == nullptr) {
        return REAL(fclose)(stream);
    }
    return attribute_fclose(s, c, stream);
}

// A descriptor not recorded in the state's device list goes to the real read. This includes every
// descriptor when no state is active.
ssize_t read(int fd, void *buf, size_t n)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(read)(fd, buf, n);
    }
    return device_read(s, d, buf, n);
}

// When the length would overflow the buffer, the call goes to the real checking routine, even for
// a device descriptor.
ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr || n > buflen) {
        return REAL(__read_chk)(fd, buf, n, buflen);  // also reports the overflow
    }
    return device_read(s, d, buf, n);
}

// Positional and vectored I/O on a device descriptor is not modelled. It is logged as UNHANDLED
// with ESPIPE, and the real call never sees the descriptor.
ssize_t pread(int fd, void *buf, size_t n, off_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pread)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pread", d);
}

ssize_t pread64(int fd, void *buf, size_t n, off64_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pread64)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pread64", d);
}

// As with pread, a device descriptor gets ESPIPE and never reaches the real readv.
ssize_t readv(int fd, const struct iovec *iov, int count)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(readv)(fd, iov, count);
    }
    return unmodelled_io(s, "readv", d);
}

ssize_t write(int fd, const void *buf, size_t n)
{
    sim_state *s = active_state();
    if (s != nullptr) {
        open_device *d = find_device(s, fd);
        if (d != nullptr) {
            return device_write(s, d, buf, n);
        }
        // Standard error goes to status_write only until write_outputs sets finished. After that
        // it reaches the real descriptor directly.
        if (fd == STDERR_FILENO && !s->finished) {
            return status_write(s, fd, buf, n);
        }
    }
    return REAL(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pwrite)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pwrite", d);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off64_t offset)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(pwrite64)(fd, buf, n, offset);
    }
    return unmodelled_io(s, "pwrite64", d);
}

ssize_t writev(int fd, const struct iovec *iov, int count)
{
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(writev)(fd, iov, count);
    }
    return unmodelled_io(s, "writev", d);
}

// close_device removes the descriptor from the device list and closes the real one itself, so 0 is
// returned without calling the real close a second time.
int close(int fd)
{
    sim_state *s = active_state();
    if (s != nullptr && close_device(s, fd)) {
        return 0;
    }
    return REAL(close)(fd);
}

// The optional argument is always read as a single pointer and forwarded as such, whether the
// request goes to a device model or to the real ioctl.
int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(ioctl)(fd, request, arg);
    }
    return device_ioctl(s, d, request, arg);
}

// The lambda captures the arguments by reference, so device_mmap can run its checks first and then
// make the real mapping with the original off_t offset. device_mmap itself sees the offset only as
// a long long, for its checks and log text.
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept
{
    sim_state *s = active_state();
    const open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(mmap)(addr, length, prot, flags, fd, offset);
    }
    auto real_map = [&] { return REAL(mmap)(addr, length, prot, flags, fd, offset); };
    return device_mmap(s, d, length, prot, flags, offset, call<decltype(real_map)>, &real_map);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) noexcept
{
    sim_state *s = active_state();
    const open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(mmap64)(addr, length, prot, flags, fd, offset);
    }
    auto real_map = [&] { return REAL(mmap64)(addr, length, prot, flags, fd, offset); };
    // call<decltype(real_map)> is the plain-function form of the lambda, and &real_map is its
    // context.
    return device_mmap(s, d, length, prot, flags, offset, call<decltype(real_map)>, &real_map);
}

// Only the I2C device listing is served as a listing. If device_user yields null, s becomes null,
// the device-path check below is skipped, and the real opendir runs.
DIR *opendir(const char *path)
{
    sim_state *s = active_state();
    if (s != nullptr) {
        const std::string p = normalize(path);
        if (p == I2C_DEVICES_PATH && (s = device_user(s)) != nullptr) {
            return open_listing(s, p);
        }
        if (s != nullptr && is_device_path(p)) {
            unhandled(s, "opendir " + quoted(p), ENOENT);
            return nullptr;
        }
    }
    return REAL(opendir)(path);
}

// Only DIR handles returned by open_listing are found by find_dir. Every other handle reaches the
// real call.
struct dirent *readdir(DIR *dir)
{
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(readdir)(dir);
    }
    return listing_readdir(s, d);
}

struct dirent64 *readdir64(DIR *dir)
{
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(readdir64)(dir);
    }
    return listing_readdir64(s, d);
}

void rewinddir(DIR *dir) noexcept
{
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        REAL(rewinddir)(dir);
        return;
    }
    rewind_listing(s, d);
}

// The served listing has no descriptor behind it, so dirfd fails with ENOTSUP and logs UNHANDLED.
int dirfd(DIR *dir) noexcept
{
    sim_state *s = active_state();
    const fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(dirfd)(dir);
    }
    return unhandled(s, "dirfd on the sysfs device listing", ENOTSUP);
}

int closedir(DIR *dir)
{
    sim_state *s = active_state();
    fake_dir *d = s != nullptr ? find_dir(s, dir) : nullptr;
    if (d == nullptr) {
        return REAL(closedir)(dir);
    }
    return close_listing(s, d);
}

// device_query fails every device path with ENOENT. /dev/null is not a device path, so it still
// reaches the real access and stat.
int access(const char *path, int mode) noexcept
{
    int result = 0;
    if (device_query("access", path, &result)) {
        return result;
    }
    return REAL(access)(path, mode);
}

int stat(const char *path, struct stat *buf) noexcept
{
    int result = 0;
    if (device_query("stat", path, &result)) {
        return result;
    }
    return REAL(stat)(path, buf);
}

int lstat(const char *path, struct stat *buf) noexcept
{
    int result = 0;
    if (device_query("lstat", path, &result)) {
        return result;
    }
    return REAL(lstat)(path, buf);
}

int stat64(const char *path, struct stat64 *buf) noexcept
{
    int result = 0;
    if (device_query("stat64", path, &result)) {
        return result;
    }
    return REAL(stat64)(path, buf);
}

int lstat64(const char *path, struct stat64 *buf) noexcept
{
    int result = 0;
    if (device_query("lstat64", path, &result)) {
        return result;
    }
    return REAL(lstat64)(path, buf);
}

// Microseconds become nanoseconds: for example, 2500 us becomes 2,500,000 ns of virtual time, and
// no real sleep happens.
int usleep(useconds_t us)
{
    sim_state *s = active_state();
    if (s == nullptr) {
        return REAL(usleep)(us);
    }
    return virtual_sleep(s, "usleep", static_cast<long long>(us) * 1000LL);
}

// The widening happens before the multiply, so 5 s becomes 5,000,000,000 ns without 32-bit
// overflow. Returning 0 reports that the whole sleep has passed.
unsigned int sleep(unsigned int seconds)
{
    sim_state *s = active_state();
    if (s == nullptr) {
        return REAL(sleep)(seconds);
    }
    virtual_sleep(s, "sleep", static_cast<long long>(seconds) * 1000000000LL);
    return 0;
}

// A null req passes to the real call, which reports the error. The modelled path never hands rem
// to plain_sleep, so rem is left untouched.
int nanosleep(const struct timespec *req, struct timespec *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(nanosleep)(req, rem);
    }
    return plain_sleep(s, "nanosleep", req->tv_sec, req->tv_nsec);
}

// The flags go on to clock_sleep, but the clock id does not.
int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(clock_nanosleep)(clock, flags, req, rem);
    }
    return clock_sleep(s, "clock_nanosleep", flags, req->tv_sec, req->tv_nsec);
}

#ifdef SIM_TIME64_VARIANTS
// The time64 variants log under the plain names, so the event log reads the same on every target.
int __nanosleep64(const sim_timespec64 *req, sim_timespec64 *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(__nanosleep64)(req, rem);
    }
    return plain_sleep(s, "nanosleep", req->tv_sec, req->tv_nsec);
}

int __clock_nanosleep_time64(clockid_t clock, int flags, const sim_timespec64 *req,
                             sim_timespec64 *rem)
{
    sim_state *s = active_state();
    if (s == nullptr || req == nullptr) {
        return REAL(__clock_nanosleep_time64)(clock, flags, req, rem);
    }
    return clock_sleep(s, "clock_nanosleep", flags, req->tv_sec, req->tv_nsec);
}

// This is the same dispatch as ioctl, for targets built with 64-bit time.
int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    sim_state *s = active_state();
    open_device *d = s != nullptr ? find_device(s, fd) : nullptr;
    if (d == nullptr) {
        return REAL(__ioctl_time64)(fd, request, arg);
    }
    return device_ioctl(s, d, request, arg);
}
#endif

// A shell such as dash ends with _exit, past the C library's exit
// handlers: the stand-in sees the end all the same. Only in the process it
// started in: a vfork child shares its memory.
void _exit(int status)
{
    // The getpid check keeps a vfork child, which shares this memory, from writing the outputs and
    // setting finished for the parent.
    if (sim_state *s = active_state(); s != nullptr && getpid() == s->own_pid) {
        write_outputs(s, "program exited");
    }
    // The compiler cannot tell that the forwarded call never returns, so the builtin marks this
    // point as unreachable.
    REAL(_exit)(status);
    __builtin_unreachable();
}

}  // extern "C"
#pragma GCC visibility pop
