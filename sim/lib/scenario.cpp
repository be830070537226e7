/*
 * Turns the [scenario] section of a text file into a scenario: screen geometry, sysfs entries,
 * start faults, limits, profile references and the ordered list of answers the simulated touch
 * controller gives. parse_scenario sets defaults, then parse_text splits each line into words and
 * dispatches on the first word; any word that is not a setting keyword goes to parse_answer, which
 * builds report bytes through report.h. A parse_context carries the scenario being filled, the
 * error text, the last touched position that later answers reuse, and the include depth and bytes
 * that parse_include updates as it recurses into parse_text. Rules that tie lines together are
 * checked only after the whole text is read.
 */
#include "scenario.h"

#include "screen_limits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "report.h"
#include "text_files.h"

namespace sim {

namespace {

constexpr unsigned DEFAULT_XRES = 800;
constexpr unsigned DEFAULT_YRES = 480;
constexpr unsigned DEFAULT_BPP = 32;
// One hour, in nanoseconds.
constexpr long long DEFAULT_MAX_VIRTUAL_NS = 3600LL * 1000000000LL;
constexpr long DEFAULT_MAX_CALLS_WITHOUT_READ = 10000;
constexpr int MAX_INCLUDE_DEPTH = 8;
// The position answers reuse before any touch is given, near the middle of the 0..RAW_MAX range.
constexpr int DEFAULT_TOUCH = 2048;

struct errno_entry {
    const char *name;
    int value;
};

// Used in both directions; where two names share a value, errno_name gives the one listed first.
constexpr errno_entry ERRNO_TABLE[] = {
    {"EPERM", EPERM},         {"ENOENT", ENOENT},
    {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},         {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},       {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},         {"EEXIST", EEXIST},
    {"ENODEV", ENODEV},       {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},       {"EINVAL", EINVAL},
    {"ENOSPC", ENOSPC},       {"ESPIPE", ESPIPE},
    {"EROFS", EROFS},         {"ENOTTY", ENOTTY},
    {"ENOSYS", ENOSYS},       {"ETIMEDOUT", ETIMEDOUT},
    {"EREMOTEIO", EREMOTEIO}, {"EOPNOTSUPP", EOPNOTSUPP},
    {"ENOTSUP", ENOTSUP},
};

// The state of one parse: where we are, and the last touched position that
// answers without coordinates reuse.
struct parse_context {
    scenario *sc;
    std::string *error;
    int last_x;
    int last_y;
    int depth;
    std::size_t included_bytes;  // read through includes so far, all of them
};

// Always false, so callers can write `return fail(...)`.
bool fail(parse_context *ctx, const std::string &where, const std::string &why)
{
    *ctx->error = where + ": " + why;
    return false;
}

// Words are split on whitespace, and a word starting with '#' ends the line: "touch 10 20 # tap"
// gives three words, while a '#' inside a word is kept. The stream only yields non-empty words, so
// word[0] exists.
std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        if (word[0] == '#') {
            break;
        }
        words.push_back(word);
    }
    return words;
}

bool parse_long(const std::string &text, long long *value, int base = 10)
{
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno only on overflow, so it is reset first.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, base);
    // The whole word: a NUL byte in the file ends the C string early.
    if (errno != 0 || end != text.c_str() + text.size()) {
        return false;
    }
    *value = v;
    return true;
}

bool parse_unsigned(const std::string &text, unsigned *value)
{
    long long v = 0;
    // 0x... for byte fills and sizes, plain decimal otherwise.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!parse_long(hex ? text.substr(2) : text, &v, hex ? 16 : 10) || v < 0 || v > 0xFFFFFFFFLL) {
        return false;
    }
    *value = static_cast<unsigned>(v);
    return true;
}

bool parse_size(const std::string &text, unsigned *w, unsigned *h)
{
    // Splits at the first 'x', so "800x480" gives 800 and 480.
    const auto x = text.find('x');
    return x != std::string::npos && parse_unsigned(text.substr(0, x), w) &&
           parse_unsigned(text.substr(x + 1), h);
}

bool parse_coordinate(const std::string &text, int *value)
{
    long long v = 0;
    if (!parse_long(text, &v) || v < 0 || v > RAW_MAX) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool parse_errno(const std::string &text, int *value)
{
    const int e = errno_from_name(text);
    // errno_from_name gives 0 for a name it does not know, so 0 and below are refused.
    if (e <= 0) {
        return false;
    }
    *value = e;
    return true;
}

bool parse_seconds(std::string text, long long *ns)
{
    // The trailing 's' is optional. "0.5s" gives 500000000 ns. The 1e9 s cap keeps the product
    // within long long, and any fraction of a nanosecond is dropped.
    if (!text.empty() && text.back() == 's') {
        text.pop_back();
    }
    errno = 0;
    char *end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    // Written so that NaN fails too.
    if (text.empty() || errno != 0 || end != text.c_str() + text.size() || !(s > 0 && s <= 1e9)) {
        return false;
    }
    *ns = static_cast<long long>(s * 1e9);
    return true;
}

bool parse_hex_bytes(const std::vector<std::string> &words, std::size_t from,
                     std::vector<std::uint8_t> *bytes)
{
    for (std::size_t i = from; i < words.size(); ++i) {
        std::string w = words[i];
        // Each word is one byte: an optional 0x, then one or two hex digits. "5A" and "0x5a" give
        // 0x5A, while "123" is refused by the size check.
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            w = w.substr(2);
        }
        long long v = 0;
        if (w.size() > 2 || !parse_long(w, &v, 16) || v < 0 || v > 0xFF) {
            return false;
        }
        bytes->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

void set_geometry(fb_geometry *fb, unsigned xres, unsigned yres, unsigned bpp)
{
    *fb = fb_geometry{};
    fb->xres = xres;
    fb->yres = yres;
    fb->bits_per_pixel = bpp;
}

// Fills the fields the scenario left at 0 from the visible size and depth.
void complete_geometry(fb_geometry *fb)
{
    // For 800x480 at 32 bpp with no offsets: virtual 800x480, line_length 800*4 = 3200, smem_len
    // 3200*480 = 1536000. (bpp+7)/8 rounds up, so 12 bpp takes 2 bytes.
    if (fb->xres_virtual == 0) {
        fb->xres_virtual = fb->xres + fb->xoffset;
    }
    if (fb->yres_virtual == 0) {
        fb->yres_virtual = fb->yres + fb->yoffset;
    }
    if (fb->line_length == 0) {
        fb->line_length = fb->xres_virtual * ((fb->bits_per_pixel + 7) / 8);
    }
    if (fb->smem_len == 0) {
        fb->smem_len = fb->line_length * fb->yres_virtual;
    }
}

bool parse_screen(parse_context *ctx, const std::string &where,
                  const std::vector<std::string> &words)
{
    unsigned w = 0, h = 0;
    if (words.size() < 2 || !parse_size(words[1], &w, &h)) {
        return fail(ctx, where, "screen wants WIDTHxHEIGHT, e.g. 'screen 800x480 bpp=32'");
    }
    fb_geometry fb{};
    set_geometry(&fb, w, h, DEFAULT_BPP);
    // smem_len=0 given explicitly would be replaced by complete_geometry, so it is remembered and
    // refused once the other fields are filled in.
    bool explicit_smem = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        const std::string key = words[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : words[i].substr(eq + 1);
        // A word without '=' fails under every key, since the key is then the whole word.
        bool ok = eq != std::string::npos;
        if (key == "bpp") {
            ok = ok && parse_unsigned(value, &fb.bits_per_pixel);
        } else if (key == "xoffset") {
            ok = ok && parse_unsigned(value, &fb.xoffset);
        } else if (key == "yoffset") {
            ok = ok && parse_unsigned(value, &fb.yoffset);
        } else if (key == "line_length") {
            ok = ok && parse_unsigned(value, &fb.line_length);
        } else if (key == "smem_len") {
            ok = ok && parse_unsigned(value, &fb.smem_len);
            explicit_smem = true;
        } else if (key == "virtual") {
            ok = ok && parse_size(value, &fb.xres_virtual, &fb.yres_virtual);
        } else if (key == "fill") {
            unsigned fill = 0;
            ok = ok && parse_unsigned(value, &fill) && fill <= 0xFF;
            fb.fill = static_cast<std::uint8_t>(fill);
        } else {
            ok = false;
        }
        if (!ok) {
            return fail(ctx, where, "bad screen setting '" + words[i] + "'");
        }
    }
    std::string why;
    // Checks the settings as written, before the zero fields are filled in.
    if (!check_screen(fb, explicit_smem, &why)) {
        return fail(ctx, where, why);
    }
    complete_geometry(&fb);
    if (explicit_smem && fb.smem_len == 0) {
        return fail(ctx, where, "smem_len must not be 0");
    }
    // A later screen line replaces the whole geometry from an earlier one.
    ctx->sc->fb = fb;
    return true;
}

bool parse_sysfs(parse_context *ctx, const std::string &where,
                 const std::vector<std::string> &words)
{
    // "." and ".." would name the listing itself or its parent, in the
    // output folder as on the board.
    if (words.size() < 2 || words.size() > 3 || words[1].find('/') != std::string::npos ||
        words[1] == "." || words[1] == "..") {
        return fail(ctx, where, "sysfs wants NAME [calibration[=accept|refuse|readonly]]");
    }
    sysfs_entry entry{words[1], attribute_kind::none};
    if (words.size() == 3) {
        const std::string &a = words[2];
        if (a == "calibration" || a == "calibration=accept") {
            entry.attribute = attribute_kind::accepts;
        } else if (a == "calibration=refuse") {
            entry.attribute = attribute_kind::refuses;
        } else if (a == "calibration=readonly") {
            entry.attribute = attribute_kind::readonly;
        } else {
            return fail(ctx, where, "unknown attribute '" + a + "'");
        }
    }
    // Names are compared one by one, so a repeated name is refused.
    for (const sysfs_entry &e : ctx->sc->sysfs) {
        if (e.name == entry.name) {
            return fail(ctx, where, "sysfs entry '" + entry.name + "' listed twice");
        }
    }
    ctx->sc->sysfs.push_back(entry);
    return true;
}

bool parse_fault(parse_context *ctx, const std::string &where,
                 const std::vector<std::string> &words)
{
    struct fault_name {
        const char *name;
        // A member pointer, so one loop can set whichever start_faults field the name selects.
        int start_faults::*field;
        int default_errno;
    };
    static constexpr fault_name FAULTS[] = {
        {"i2c-open", &start_faults::i2c_open, ENOENT},
        {"i2c-slave", &start_faults::i2c_slave, EBUSY},
        {"fb-open", &start_faults::fb_open, ENOENT},
        {"fb-vscreeninfo", &start_faults::fb_vscreeninfo, EINVAL},
        {"fb-fscreeninfo", &start_faults::fb_fscreeninfo, EINVAL},
        {"fb-mmap", &start_faults::fb_mmap, ENOMEM},
        {"null-open", &start_faults::null_open, EACCES},
    };
    if (words.size() < 2 || words.size() > 3) {
        return fail(ctx, where, "fault wants WHAT [ERRNO]");
    }
    for (const fault_name &f : FAULTS) {
        if (words[1] == f.name) {
            int e = f.default_errno;
            if (words.size() == 3 && !parse_errno(words[2], &e)) {
                return fail(ctx, where, "unknown errno '" + words[2] + "'");
            }
            // A second line for the same fault overwrites the first.
            ctx->sc->faults.*f.field = e;
            return true;
        }
    }
    return fail(ctx, where,
                "unknown fault '" + words[1] +
                    "' (i2c-open, i2c-slave, fb-open, fb-vscreeninfo, fb-fscreeninfo, fb-mmap, "
                    "null-open)");
}

bool parse_limit(parse_context *ctx, const std::string &where,
                 const std::vector<std::string> &words)
{
    if (words.size() == 3 && words[1] == "virtual-time") {
        if (!parse_seconds(words[2], &ctx->sc->max_virtual_ns)) {
            return fail(ctx, where, "bad virtual time '" + words[2] + "' (seconds)");
        }
        return true;
    }
    long long n = 0;
    // The count must be positive.
    if (words.size() == 3 && words[1] == "calls-without-read" && parse_long(words[2], &n) &&
        n > 0) {
        ctx->sc->max_calls_without_read = static_cast<long>(n);
        return true;
    }
    return fail(ctx, where, "limit wants 'virtual-time SECONDS' or 'calls-without-read N'");
}

bool parse_usage_every(parse_context *ctx, const std::string &where,
                       const std::vector<std::string> &words)
{
    long long n = 0;
    // Accepts 1 to 1e9.
    if (words.size() != 2 || !parse_long(words[1], &n) || n < 1 || n > 1000000000LL) {
        return fail(ctx, where, "usage-every wants a number of reads");
    }
    ctx->sc->usage_every = static_cast<long>(n);
    return true;
}

void add_answer(parse_context *ctx, const std::string &where, std::vector<std::uint8_t> bytes,
                int error, long repeat, std::string text)
{
    // `where` is kept with each answer so later messages can point to its line.
    ctx->sc->answers.push_back(answer{std::move(bytes), error, repeat, std::move(text), where});
}

// Takes a trailing "xN" repeat count off the words.
bool take_repeat(parse_context *ctx, const std::string &where, std::vector<std::string> *words,
                 long *repeat)
{
    *repeat = 1;
    const std::string &last = words->back();
    // "touch 10 20 x3" gives repeat 3 and drops the word. size() > 1 keeps the keyword itself from
    // being taken, and a lone "x" is left as a word. A word like "xyz" in last place fails as a
    // bad repeat count.
    if (words->size() > 1 && last.size() > 1 && last[0] == 'x') {
        long long n = 0;
        if (!parse_long(last.substr(1), &n) || n < 1 || n > 1000000000LL) {
            return fail(ctx, where, "bad repeat count '" + last + "'");
        }
        *repeat = static_cast<long>(n);
        words->pop_back();
    }
    return true;
}

// Optional "X Y" after the keyword; defaults to the last touched position.
bool take_position(parse_context *ctx, const std::string &where,
                   const std::vector<std::string> &words, int *x, int *y)
{
    *x = ctx->last_x;
    *y = ctx->last_y;
    // With just the keyword, the last touched position is used.
    if (words.size() == 1) {
        return true;
    }
    if (words.size() != 3 || !parse_coordinate(words[1], x) || !parse_coordinate(words[2], y)) {
        return fail(ctx, where, "'" + words[0] + "' wants [X Y] with X and Y from 0 to 4095");
    }
    return true;
}

std::string position_text(const char *what, int x, int y)
{
    return std::string(what) + " " + std::to_string(x) + " " + std::to_string(y);
}

bool parse_answer(parse_context *ctx, const std::string &where, std::vector<std::string> words)
{
    const std::string keyword = words[0];
    // Handled before take_repeat, so a stroke takes no xN: it needs exactly six words.
    if (keyword == "stroke") {
        int c[4] = {0, 0, 0, 0};
        long long steps = 0;
        if (words.size() != 6 || !parse_coordinate(words[1], &c[0]) ||
            !parse_coordinate(words[2], &c[1]) || !parse_coordinate(words[3], &c[2]) ||
            !parse_coordinate(words[4], &c[3]) || !parse_long(words[5], &steps) || steps < 1 ||
            steps > 100000) {
            return fail(ctx, where, "stroke wants X0 Y0 X1 Y1 STEPS (STEPS >= 1)");
        }
        // Gives steps+1 touches, including both ends, with division truncating toward zero.
        // "stroke 0 0 100 0 4" touches x = 0, 25, 50, 75 and 100. i*(dx) is computed in long long.
        for (long long i = 0; i <= steps; ++i) {
            const auto x = static_cast<int>(c[0] + (i * (c[2] - c[0])) / steps);
            const auto y = static_cast<int>(c[1] + (i * (c[3] - c[1])) / steps);
            add_answer(ctx, where, touch_report_bytes(x, y), 0, 1, position_text("touch", x, y));
        }
        // Only touch and stroke move the last position that later answers reuse.
        ctx->last_x = c[2];
        ctx->last_y = c[3];
        return true;
    }
    long repeat = 1;
    if (!take_repeat(ctx, where, &words, &repeat)) {
        return false;
    }
    int x = 0, y = 0;
    if (keyword == "touch") {
        if (words.size() != 3 || !parse_coordinate(words[1], &x) ||
            !parse_coordinate(words[2], &y)) {
            return fail(ctx, where, "touch wants X Y [xN] with X and Y from 0 to 4095");
        }
        add_answer(ctx, where, touch_report_bytes(x, y), 0, repeat, position_text("touch", x, y));
        ctx->last_x = x;
        ctx->last_y = y;
        return true;
    }
    if (keyword == "lift") {
        if (words.size() == 1) {
            // A bare lift is the all-zero report, not one at the last position; "lift 0 0" gives
            // the same, since lift_report_bytes checks for 0,0.
            add_answer(ctx, where, lift_report_bytes(0, 0), 0, repeat, "lift");
            return true;
        }
        if (!take_position(ctx, where, words, &x, &y)) {
            return false;
        }
        add_answer(ctx, where, lift_report_bytes(x, y), 0, repeat, position_text("lift", x, y));
        return true;
    }
    if (keyword == "nofinger-ff") {
        if (words.size() != 1) {
            return fail(ctx, where, "nofinger-ff takes only [xN]");
        }
        add_answer(ctx, where, nofinger_ff_report_bytes(), 0, repeat, "nofinger-ff");
        return true;
    }
    if (keyword == "bad-checksum") {
        if (!take_position(ctx, where, words, &x, &y)) {
            return false;
        }
        std::vector<std::uint8_t> bytes = touch_report_bytes(x, y);
        // Adds 1 to the checksum byte, wrapping mod 256, so the bytes no longer sum to 0.
        bytes[REPORT_SIZE - 1] = static_cast<std::uint8_t>(bytes[REPORT_SIZE - 1] + 1);
        add_answer(ctx, where, bytes, 0, repeat, position_text("bad-checksum", x, y));
        return true;
    }
    if (keyword == "short") {
        long long n = 0;
        if (words.size() != 2 || !parse_long(words[1], &n) || n < 0 ||
            n >= static_cast<long long>(REPORT_SIZE)) {
            return fail(ctx, where, "short wants N from 0 to 42");
        }
        // The first N bytes of a touch report at the last position: "short 10" keeps bytes 0..9.
        std::vector<std::uint8_t> bytes = touch_report_bytes(ctx->last_x, ctx->last_y);
        bytes.resize(static_cast<std::size_t>(n));
        add_answer(ctx, where, bytes, 0, repeat, "short " + words[1]);
        return true;
    }
    if (keyword == "error") {
        int e = 0;
        if (words.size() != 2 || !parse_errno(words[1], &e)) {
            return fail(ctx, where, "error wants an errno name, e.g. 'error EIO'");
        }
        // An error answer carries no bytes, only the errno.
        add_answer(ctx, where, {}, e, repeat, "error " + errno_name(e));
        return true;
    }
    if (keyword == "report" || keyword == "raw") {
        std::vector<std::uint8_t> bytes;
        if (!parse_hex_bytes(words, 1, &bytes)) {
            return fail(ctx, where, keyword + " wants hex bytes, e.g. '5A A5 12 34'");
        }
        // "report" pads to 42 bytes with zeros and adds the checksum: "report 5A" gives byte 0 =
        // 0x5A and byte 42 = 0xA6. "raw" sends the bytes exactly as given, at any length.
        if (keyword == "report") {
            if (bytes.size() >= REPORT_SIZE) {
                return fail(ctx, where, "report takes at most 42 bytes; the checksum is added");
            }
            bytes.resize(REPORT_SIZE, 0);
            seal_report(bytes.data());
        }
        // Rebuilt from the words, which no longer include a repeat word.
        std::string text = keyword;
        for (std::size_t i = 1; i < words.size(); ++i) {
            text += " " + words[i];
        }
        add_answer(ctx, where, bytes, 0, repeat, text);
        return true;
    }
    return fail(ctx, where, "unknown line '" + keyword + "'");
}

// Declared ahead because parse_include calls it recursively.
bool parse_text(parse_context *ctx, const std::string &text, const std::string &origin,
                int first_line);

bool parse_include(parse_context *ctx, const std::string &where, const std::string &origin,
                   const std::vector<std::string> &words)
{
    if (words.size() != 2) {
        return fail(ctx, where, "include wants one path");
    }
    if (ctx->depth >= MAX_INCLUDE_DEPTH) {
        return fail(ctx, where, "includes nested too deeply");
    }
    std::string path = words[1];
    // A relative path is taken from the including file's folder. With no slash in `origin`, it is
    // used as written. words[1] is never empty, so path[0] exists.
    const auto slash = origin.rfind('/');
    if (path[0] != '/' && slash != std::string::npos) {
        path = origin.substr(0, slash + 1) + path;
    }
    std::string text;
    std::string why;
    if (!read_input_file(path, &text, &why)) {
        return fail(ctx, where, "cannot read '" + path + "': " + why);
    }
    // A file that includes itself twice, nested, would be read 2^8 times:
    // what all the includes read together is bounded too.
    ctx->included_bytes += text.size();
    if (ctx->included_bytes > MAX_INPUT_BYTES) {
        return fail(ctx, where,
                    "the includes read more than " + std::to_string(MAX_INPUT_BYTES) +
                        " bytes in all");
    }
    std::string section;
    int first = 0;
    // Unlike the main file, an included file must have the section.
    if (!extract_section(text, "scenario", &section, &first)) {
        return fail(ctx, path, "no [scenario] section");
    }
    // The depth is raised only around the recursive call, so sibling includes each start at the
    // same depth.
    ++ctx->depth;
    const bool ok = parse_text(ctx, section, path, first);
    --ctx->depth;
    return ok;
}

// "operator [PROFILE] [KEY=VALUE...]" and "panel [PROFILE] [KEY=VALUE...]".
bool parse_profile_ref(const std::string &where, const std::string &origin,
                       const std::vector<std::string> &words, profile_ref *ref)
{
    // A repeated line replaces the earlier reference. The first word without '=' is the profile
    // path, resolved like an include; the remaining words are kept unparsed as settings. Always
    // succeeds.
    ref->given = true;
    ref->where = where;
    ref->path.clear();
    ref->settings.clear();
    std::size_t i = 1;
    if (i < words.size() && words[i].find('=') == std::string::npos) {
        ref->path = words[i++];
        const auto slash = origin.rfind('/');
        if (ref->path[0] != '/' && slash != std::string::npos) {
            ref->path = origin.substr(0, slash + 1) + ref->path;
        }
    }
    ref->settings.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    return true;
}

bool parse_text(parse_context *ctx, const std::string &text, const std::string &origin,
                int first_line)
{
    std::istringstream in(text);
    std::string line;
    // Incremented before use, so the first line of `text` is numbered first_line + 1.
    int number = first_line;
    const auto slash = origin.rfind('/');
    // Messages name only the file's last path component, not the full path.
    const std::string short_origin = slash == std::string::npos ? origin : origin.substr(slash + 1);
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> words = split_words(line);
        if (words.empty()) {
            continue;
        }
        const std::string where = short_origin + ":" + std::to_string(number);
        const std::string &k = words[0];
        bool ok = true;
        if (k == "screen") {
            ok = parse_screen(ctx, where, words);
        } else if (k == "sysfs") {
            ok = parse_sysfs(ctx, where, words);
        } else if (k == "sysfs-unreadable") {
            // Set before parsing so a bare keyword gives EACCES; a bad errno word then fails the
            // line.
            ctx->sc->sysfs_unreadable = EACCES;
            ok = words.size() == 1 ||
                 (words.size() == 2 && parse_errno(words[1], &ctx->sc->sysfs_unreadable));
            if (!ok) {
                // Only the message is wanted here, since `ok` is already false.
                fail(ctx, where, "sysfs-unreadable takes only [ERRNO]");
            }
        } else if (k == "fault") {
            ok = parse_fault(ctx, where, words);
        } else if (k == "limit") {
            ok = parse_limit(ctx, where, words);
        } else if (k == "usage-every") {
            ok = parse_usage_every(ctx, where, words);
        } else if (k == "include") {
            ok = parse_include(ctx, where, origin, words);
        } else if (k == "operator") {
            ok = parse_profile_ref(where, origin, words, &ctx->sc->operator_profile);
        } else if (k == "panel") {
            ok = parse_profile_ref(where, origin, words, &ctx->sc->panel_profile);
        } else {
            // parse_answer refuses any keyword it does not know.
            ok = parse_answer(ctx, where, words);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Names from the table come first, then a plain decimal from 1 to 4095; anything else gives 0.
int errno_from_name(const std::string &name)
{
    for (const errno_entry &e : ERRNO_TABLE) {
        if (name == e.name) {
            return e.value;
        }
    }
    long long v = 0;
    if (parse_long(name, &v) && v > 0 && v < 4096) {
        return static_cast<int>(v);
    }
    return 0;
}

std::string errno_name(int error)
{
    for (const errno_entry &e : ERRNO_TABLE) {
        if (e.value == error) {
            return e.name;
        }
    }
    // A value not in the table, such as 200, gives "errno200".
    return "errno" + std::to_string(error);
}

bool parse_scenario(const std::string &text, const std::string &origin, scenario *out,
                    std::string *error)
{
    *out = scenario{};
    set_geometry(&out->fb, DEFAULT_XRES, DEFAULT_YRES, DEFAULT_BPP);
    // A scenario with no screen line keeps this 800x480 geometry at 32 bpp, already completed.
    complete_geometry(&out->fb);
    out->max_virtual_ns = DEFAULT_MAX_VIRTUAL_NS;
    out->max_calls_without_read = DEFAULT_MAX_CALLS_WITHOUT_READ;
    // Answers start from DEFAULT_TOUCH, with no includes read yet.
    parse_context ctx{out, error, DEFAULT_TOUCH, DEFAULT_TOUCH, 0, 0};
    std::string section;
    int first = 0;
    // Its result is not checked here, unlike in parse_include.
    extract_section(text, "scenario", &section, &first);
    if (!parse_text(&ctx, section, origin, first)) {
        return false;
    }
    // Checked after the whole text because lines may come in any order.
    if (out->operator_profile.given && !out->answers.empty()) {
        return fail(&ctx, out->operator_profile.where,
                    "with an operator the scenario has no answer lines");
    }
    if (out->panel_profile.given && !out->operator_profile.given) {
        return fail(&ctx, out->panel_profile.where, "a panel needs an operator line");
    }
    // Checked against the final geometry, after any later screen line.
    if (out->operator_profile.given && !screen_picturable(out->fb)) {
        return fail(&ctx, out->operator_profile.where,
                    "the operator cannot take in a screen of more than " +
                        std::to_string(MAX_PICTURE_PIXELS) + " pixels");
    }
    return true;
}

bool load_scenario(const std::string &path, scenario *out, std::string *error)
{
    std::string text;
    std::string why;
    if (!read_input_file(path, &text, &why)) {
        *error = path + ": " + why;
        return false;
    }
    return parse_scenario(text, path, out, error);
}

// Counts reports as served, with repeats: "touch 1 2 x3" then "lift" gives 4, and a four-step
// stroke adds 5.
long long answer_count(const scenario &sc)
{
    long long n = 0;
    for (const answer &a : sc.answers) {
        n += a.repeat;
    }
    return n;
}

}  // namespace sim
