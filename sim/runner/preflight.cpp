#include "preflight.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

namespace {

std::string base_name(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Programs that run a script rather than one program of their own.
bool is_interpreter(const std::string &name)
{
    static const std::vector<std::string> shells = {"sh",  "ash",  "dash", "bash", "zsh",
                                                    "ksh", "mksh", "hush", "yash", "fish",
                                                    "csh", "tcsh", "node"};
    static const std::vector<std::string> families = {"python", "perl",  "ruby",
                                                      "lua",    "tclsh", "php"};
    return std::find(shells.begin(), shells.end(), name) != shells.end() ||
           std::any_of(families.begin(), families.end(),
                       [&name](const std::string &family) { return name.rfind(family, 0) == 0; });
}

// How a wrapper's words before its program read: options that take a
// value as the next word, options that take none, and how many words
// (a duration, a CPU mask) come between its options and the program.
struct wrapper_words {
    const char *name;
    std::vector<std::string> with_value;
    std::vector<std::string> flags;
    int operands;
    bool skips_settings;  // NAME=VALUE words (env)
};

const std::vector<wrapper_words> &wrappers()
{
    static const std::vector<wrapper_words> list = {
        {"env",
         {"-u", "-C", "--unset", "--chdir"},
         {"-i", "-0", "-", "--ignore-environment", "--null"},
         0,
         true},
        {"nohup", {}, {}, 0, false},
        {"nice", {"-n", "--adjustment"}, {}, 0, false},
        {"timeout",
         {"-s", "-k", "--signal", "--kill-after"},
         {"-v", "--verbose", "--foreground", "--preserve-status"},
         1,
         false},
        {"stdbuf", {"-i", "-o", "-e", "--input", "--output", "--error"}, {}, 0, false},
        {"setsid", {}, {"-c", "-f", "-w", "--ctty", "--fork", "--wait"}, 0, false},
        {"ionice", {"-c", "-n", "--class", "--classdata"}, {"-t", "--ignore"}, 0, false},
        {"taskset", {}, {"-a", "-c", "--all-tasks", "--cpu-list"}, 1, false},
        {"time",
         {"-o", "-f", "--output", "--format"},
         {"-p", "-v", "-a", "-q", "--portability", "--verbose", "--append", "--quiet"},
         0,
         false},
    };
    return list;
}

bool listed(const std::vector<std::string> &words, const std::string &word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The index of the wrapper's program among `command` (the wrapper's name at
// `at`), or 0 when it cannot be told.
std::size_t wrapped_program(const wrapper_words &w, const std::vector<std::string> &command,
                            std::size_t at)
{
    std::size_t i = at + 1;
    for (; i < command.size(); ++i) {
        const std::string &word = command[i];
        if (listed(w.flags, word)) {
            continue;
        }
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            if (w.skips_settings && word.find('=') != std::string::npos) {
                continue;
            }
            break;
        }
        const std::string option = word.substr(0, word.find('='));
        if (option != word && listed(w.with_value, option)) {
            continue;
        }
        if (listed(w.with_value, word)) {
            ++i;
            continue;
        }
        // A short option with its value attached (-oL, -n5, -sKILL), or a
        // number (nice -5).
        const bool attached = word[1] != '-' && listed(w.with_value, word.substr(0, 2));
        const bool number = std::strspn(word.c_str() + 1, "0123456789") == word.size() - 1;
        if (!attached && !number) {
            return 0;  // an option we cannot read: no telling where the program is
        }
    }
    for (int n = 0; n < w.operands && i < command.size(); ++n) {
        ++i;
    }
    while (w.skips_settings && i < command.size() && command[i].find('=') != std::string::npos) {
        ++i;
    }
    return i < command.size() ? i : 0;
}

}  // namespace

bool choose_program(const std::vector<std::string> &command, std::string *program, bool *missing,
                    std::string *error)
{
    *missing = false;
    const std::string advice =
        "; name the program to serve with --program FILE (the shell itself: --program /bin/sh)";
    std::size_t at = 0;
    for (int depth = 0; depth < 16; ++depth) {
        const std::string path = find_program(command[at]);
        elf_facts facts{};
        std::string why;
        if (path.empty() || !read_facts(path, &facts, &why)) {
            *missing = at == 0;
            *error = "cannot find the program " + command[at] + (path.empty() ? "" : ": " + why) +
                     (at == 0 ? "" : advice);
            return false;
        }
        char resolved[PATH_MAX];
        const std::string real =
            realpath(path.c_str(), resolved) != nullptr ? base_name(resolved) : base_name(path);
        std::string name = base_name(command[at]);
        std::size_t next = at;
        // busybox runs the applet its first word names.
        if ((name == "busybox" || real == "busybox") && at + 1 < command.size()) {
            name = base_name(command[at + 1]);
            next = at + 1;
        }
        if (is_emulator(path)) {
            *program = loaded_program(
                std::vector<std::string>(command.begin() + static_cast<long>(at), command.end()));
            if (program->empty()) {
                *error = "cannot find the program " + command[at] + " runs" + advice;
                return false;
            }
            return true;
        }
        if (is_interpreter(name) || is_interpreter(real) || facts.is_script) {
            *error =
                command[next] + " runs a script, which may start any number of programs" + advice;
            return false;
        }
        const wrapper_words *wrapper = nullptr;
        for (const wrapper_words &w : wrappers()) {
            wrapper = name == w.name || real == w.name ? &w : wrapper;
        }
        if (wrapper == nullptr) {
            *program = path;
            return true;
        }
        at = wrapped_program(*wrapper, command, next);
        if (at == 0) {
            *error = "cannot tell which program " + command[next] + " runs" + advice;
            return false;
        }
    }
    *error = "cannot tell which program " + command[0] + " runs" + advice;
    return false;
}

}  // namespace sim
