// Text files of the stand-in board (scenarios, cases, profiles, run
// records): reading them, their "[name]" sections, and the C-quoted texts
// the event log and case files use.
#include "text_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// Any line starting with '[' is a header, and it opens the wanted section when it begins with
// "[name]", so "[name] note" matches too. The lines up to the next header are collected, each
// ending in "\n". Several matching sections are joined, and first_line is the last one's header
// line, counted from 1. A text with no header at all is its own section with first_line 0; with
// headers but no match, the section is empty. Always returns true.
bool extract_section(const std::string &text, const std::string &name, std::string *section,
                     int *first_line)
{
    std::istringstream in(text);
    std::string line;
    bool any_header = false;
    bool inside = false;
    int number = 0;
    section->clear();
    *first_line = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line[0] == '[') {
            any_header = true;
            inside = line.rfind("[" + name + "]", 0) == 0;
            if (inside) {
                *first_line = number;
            }
            continue;
        }
        if (inside) {
            *section += line + "\n";
        }
    }
    if (!any_header) {
        *section = text;
        *first_line = 0;
    }
    return true;
}

bool read_text_file(const std::string &path, std::string *text)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    text->clear();
    char buf[4096];
    std::size_t got = 0;
    // Reads until fread returns 0; only a stream error, not end of file, makes the result false.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text->append(buf, got);
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

bool read_input_file(const std::string &path, std::string *text, std::string *why)
{
    // Opened without waiting (a FIFO without a writer), then looked at.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        *why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        ok = false;
    } else if (static_cast<unsigned long long>(st.st_size) > MAX_INPUT_BYTES) {
        *why = "larger than " + std::to_string(MAX_INPUT_BYTES) + " bytes";
        ok = false;
    }
    text->clear();
    // text is cleared even after a failed check, so a failure before reading leaves it empty. The
    // fstat size rejects a large file early; read_bounded still enforces the limit in case the
    // file grows while being read.
    ok = ok && read_bounded(fd, MAX_INPUT_BYTES, text, why);
    close(fd);
    return ok;
}

bool read_bounded(int fd, std::size_t limit, std::string *text, std::string *why)
{
    char buf[65536];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            *why = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            return true;
        }
        // The limit counts what text held before the call, and a chunk that would pass it is not
        // appended: with limit 100, 90 bytes held and 20 read, the call fails with the 90 kept.
        if (text->size() + static_cast<std::size_t>(got) > limit) {
            *why = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        text->append(buf, static_cast<std::size_t>(got));
    }
}

// Decodes a double-quoted string starting at *pos; *pos moves past the closing quote only on
// success, and out may hold part of the text after a failure.
bool unquote(const std::string &text, std::size_t *pos, std::string *out)
{
    std::size_t i = *pos;
    if (i >= text.size() || text[i] != '"') {
        return false;
    }
    out->clear();
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= text.size()) {
            return false;
        }
        switch (text[i]) {
        case 'n':
            *out += '\n';
            break;
        case 't':
            *out += '\t';
            break;
        case 'x': {
            // \x always consumes the next two characters, read as hex by strtoul, and needs at
            // least one more character after them for the closing quote.
            if (i + 2 >= text.size()) {
                return false;
            }
            *out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        }
        // Any other escaped character stands for itself, which covers \" and \\.
        default:
            *out += text[i];
            break;
        }
    }
    return false;
}

}  // namespace sim
