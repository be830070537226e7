// seccomp_filter FILE: compiles the seccomp filter the runner hands to
// bubblewrap, for the machine it is built for, and writes it to FILE. It
// is built with this machine's compiler even in a cross build, since the
// calls the filter sees are this machine's (bubblewrap's, the emulator's).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Calls a program in the sandbox has no use for and a hostile one would
// reach for: other processes' memory and descriptors, the kernel's
// keyrings, asynchronous I/O that escapes the filter, file handles that
// skip path lookup, mounts and namespaces, and the kernel's own tables.
const char *const DENIED[] = {
    "process_vm_readv",
    "process_vm_writev",
    "pidfd_getfd",
    "kcmp",
    "io_uring_setup",
    "io_uring_enter",
    "io_uring_register",
    "keyctl",
    "add_key",
    "request_key",
    "open_by_handle_at",
    "name_to_handle_at",
    "mount",
    "umount",
    "umount2",
    "pivot_root",
    "chroot",
    "move_mount",
    "open_tree",
    "fsopen",
    "fsconfig",
    "fsmount",
    "fspick",
    "mount_setattr",
    "unshare",
    "setns",
    "bpf",
    "perf_event_open",
    "userfaultfd",
    "fanotify_init",
    "lookup_dcookie",
    "kexec_load",
    "kexec_file_load",
    "init_module",
    "finit_module",
    "delete_module",
    "reboot",
    "swapon",
    "swapoff",
    "syslog",
    "acct",
    "quotactl",
    "quotactl_fd",
    "uselib",
    "vhangup",
    "iopl",
    "ioperm",
    "settimeofday",
    "clock_settime",
    "clock_adjtime",
    "adjtimex",
};

bool deny(scmp_filter_ctx ctx, const char *name, unsigned count, const scmp_arg_cmp *args)
{
    const int nr = seccomp_syscall_resolve_name(name);
    if (nr == __NR_SCMP_ERROR) {
        return true;  // a call this machine does not have
    }
    return seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EPERM), nr, count, args) == 0;
}

// Everything is allowed but what is named. ptrace and the rest that name a
// process are refused for the sandbox's first process (bubblewrap's, the
// only one in sight that is not the run's); a sanitizer's leak check still
// traces its own threads.
bool compile_filter(int fd)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) {
        return false;
    }
    bool ok = true;
    for (const char *name : DENIED) {
        ok = ok && deny(ctx, name, 0, nullptr);
    }
    const scmp_arg_cmp pid_one[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, 1)};
    const scmp_arg_cmp first_pid_one[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, 0xffffffffU, 1)};
    ok = ok && deny(ctx, "ptrace", 1, pid_one) && deny(ctx, "pidfd_open", 1, first_pid_one);
    // Typing into a terminal (TIOCSTI), or a console's (TIOCLINUX).
    for (const unsigned long request :
         {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
        const scmp_arg_cmp is_request[] = {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, request)};
        ok = ok && deny(ctx, "ioctl", 1, is_request);
    }
    // New namespaces through clone; clone3 hides its flags in memory, so it
    // is refused as missing and the C library falls back to clone.
    for (const unsigned long flag :
         {static_cast<unsigned long>(CLONE_NEWNS), static_cast<unsigned long>(CLONE_NEWCGROUP),
          static_cast<unsigned long>(CLONE_NEWUTS), static_cast<unsigned long>(CLONE_NEWIPC),
          static_cast<unsigned long>(CLONE_NEWUSER), static_cast<unsigned long>(CLONE_NEWPID),
          static_cast<unsigned long>(CLONE_NEWNET), static_cast<unsigned long>(CLONE_NEWTIME)}) {
        const scmp_arg_cmp has_flag[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)};
        ok = ok && deny(ctx, "clone", 1, has_flag);
    }
    const int clone3_nr = seccomp_syscall_resolve_name("clone3");
    ok = ok && (clone3_nr == __NR_SCMP_ERROR ||
                seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), clone3_nr, 0) == 0);
    ok = ok && seccomp_export_bpf(ctx, fd) == 0;
    seccomp_release(ctx);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: seccomp_filter FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !compile_filter(fd) || close(fd) != 0) {
        std::fprintf(stderr, "seccomp_filter: cannot write %s: %s\n", argv[1],
                     errno != 0 ? std::strerror(errno) : "libseccomp refused a rule");
        unlink(argv[1]);
        return 1;
    }
    return 0;
}
