#include "preflight.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// What the ELF header and program headers of a file say.
struct elf_facts {
    bool is_elf;
    bool is_script;           // starts with "#!"
    std::string interpreter;  // a script's interpreter
    unsigned char elf_class;  // ELFCLASS32 or ELFCLASS64
    unsigned machine;         // e_machine
    unsigned type;            // e_type
    bool has_interp;          // a PT_INTERP header: started by the dynamic loader
};

bool read_at(int fd, off_t offset, void *buf, std::size_t n)
{
    return pread(fd, buf, n, offset) == static_cast<ssize_t>(n);
}

template <typename Ehdr, typename Phdr> bool read_elf(int fd, elf_facts *f)
{
    Ehdr eh{};
    if (!read_at(fd, 0, &eh, sizeof eh)) {
        return false;
    }
    f->machine = eh.e_machine;
    f->type = eh.e_type;
    for (unsigned i = 0; i < eh.e_phnum && i < 4096; ++i) {
        Phdr ph{};
        if (eh.e_phentsize != sizeof ph ||
            !read_at(fd, static_cast<off_t>(eh.e_phoff + i * sizeof ph), &ph, sizeof ph)) {
            return false;
        }
        f->has_interp = f->has_interp || ph.p_type == PT_INTERP;
    }
    return true;
}

// False when the file cannot be opened as a regular file.
bool read_facts(const std::string &path, elf_facts *f, std::string *why)
{
    *f = elf_facts{};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = "it is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    unsigned char ident[128] = {};
    const ssize_t got = pread(fd, ident, sizeof ident - 1, 0);
    if (got >= 2 && ident[0] == '#' && ident[1] == '!') {
        f->is_script = true;
        const char *p = reinterpret_cast<const char *>(ident) + 2;
        p += std::strspn(p, " \t");
        f->interpreter.assign(p, std::strcspn(p, " \t\n"));
    } else if (got >= EI_NIDENT && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        // The boards and the build machines are little-endian; a big-endian
        // file is only judged by its header's first bytes.
        f->is_elf = true;
        f->elf_class = ident[EI_CLASS];
        const bool native_order = ident[EI_DATA] == ELFDATA2LSB;
        if (native_order && f->elf_class == ELFCLASS64) {
            f->is_elf = read_elf<Elf64_Ehdr, Elf64_Phdr>(fd, f);
        } else if (native_order && f->elf_class == ELFCLASS32) {
            f->is_elf = read_elf<Elf32_Ehdr, Elf32_Phdr>(fd, f);
        }
    }
    close(fd);
    return true;
}

// The file a command word names, searched along PATH as exec does.
std::string find_program(const std::string &name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return "";
}

std::string machine_name(unsigned machine, unsigned char elf_class)
{
    switch (machine) {
    case EM_X86_64:
        return "x86-64";
    case EM_386:
        return "i386";
    case EM_ARM:
        return "32-bit ARM";
    case EM_AARCH64:
        return "64-bit ARM";
    default:
        return "machine " + std::to_string(machine) +
               (elf_class == ELFCLASS64 ? " (64-bit)" : " (32-bit)");
    }
}

// The machine this runner is built for.
constexpr unsigned OWN_MACHINE =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__i386__)
    EM_386;
#else
    EM_NONE;
#endif

bool is_emulator(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.rfind("qemu-", 0) == 0 || base == "valgrind";
}

// The program whose loader will take the library: the command's program,
// the first program file among an emulator's (or valgrind's) words, a
// script's interpreter.
bool find_loaded_program(const std::vector<std::string> &command, std::string *path,
                         elf_facts *facts)
{
    *path = find_program(command[0]);
    std::string why;
    if (path->empty() || !read_facts(*path, facts, &why)) {
        return false;
    }
    // (Debian's valgrind is a script that starts its own program.)
    if (facts->is_script && !facts->interpreter.empty() && !is_emulator(*path)) {
        *path = facts->interpreter;
        return read_facts(*path, facts, &why);
    }
    if ((facts->is_elf || facts->is_script) && is_emulator(*path)) {
        for (std::size_t i = 1; i < command.size(); ++i) {
            elf_facts target{};
            if (command[i][0] != '-' && read_facts(command[i], &target, &why) && target.is_elf) {
                *path = command[i];
                *facts = target;
                return true;
            }
        }
    }
    return facts->is_elf;
}

}  // namespace

std::string loaded_program(const std::vector<std::string> &command)
{
    std::string path;
    elf_facts facts{};
    return find_loaded_program(command, &path, &facts) ? path : "";
}

bool check_servable(const std::vector<std::string> &command, const std::string &library,
                    std::string *error)
{
    elf_facts lib{};
    std::string why;
    if (!read_facts(library, &lib, &why)) {
        *error = "cannot use " + library + " as the stand-in library: " + why;
        return false;
    }
    if (!lib.is_elf || lib.type != ET_DYN) {
        *error = "cannot use " + library + " as the stand-in library: it is not a shared library";
        return false;
    }
    std::string program;
    elf_facts prog{};
    if (!find_loaded_program(command, &program, &prog)) {
        return true;
    }
    if (!prog.has_interp) {
        *error = "cannot serve " + program +
                 ": it is statically linked, so no dynamic loader can load the stand-in into it";
        return false;
    }
    // A runner built for the library's machine runs under an emulator on
    // another one (a cross build's tests): a program of the build machine
    // there is a wrapper that starts the emulator with the program.
    const bool wrapper_of_build_machine =
        lib.machine == OWN_MACHINE && prog.machine != OWN_MACHINE && OWN_MACHINE != EM_NONE;
    if ((prog.machine != lib.machine || prog.elf_class != lib.elf_class) &&
        !wrapper_of_build_machine) {
        *error = "cannot serve " + program + " with " + library + ": the library is built for " +
                 machine_name(lib.machine, lib.elf_class) + ", the program for " +
                 machine_name(prog.machine, prog.elf_class);
        return false;
    }
    return true;
}

}  // namespace sim
