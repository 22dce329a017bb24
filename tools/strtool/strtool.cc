// strtool: inspect and edit string files from the command line.
//
// Everything goes through the string file store; the only bytes written
// directly are the 3-byte header of a file that import builds. Standard
// input and output are read and written through the platform's host, so
// every failed read or write is seen and reported.
#include "tools/strtool/strtool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "platform/replace_file.h"
#include "string_store/string_store.h"
#include "tools/strtool/check_command.h"
#include "tools/strtool/lsp_command.h"

#ifndef VORDAX_VERSION
#define VORDAX_VERSION "unknown"
#endif

namespace strtool {
namespace {

enum status : int {
    OK = 0,
    NO_TEXT = 1,      // get: the record is missing or empty
    USAGE = 2,        // unknown command, wrong arguments, bad record number
    FILE_ERROR = 3,   // a file or a standard stream cannot be opened, read or written
    BAD_INPUT = 4,    // a bad listing, a text the record cannot hold, records a listing cannot show
};

constexpr std::int16_t SLOT = 1;  // the file number strtool binds its file to

// Record numbers are 16-bit: the store addresses records 1..32767 only.
constexpr std::int32_t MAX_RECORD = 32767;

const char* const USAGE_TEXT =
    "usage: strtool [--seed N] COMMAND FILE [ARGS]\n"
    "  list FILE           every record as \"NNNN> text\"\n"
    "  get FILE N          the text of record N\n"
    "  put FILE N TEXT     write TEXT as record N (creates FILE when missing)\n"
    "  count FILE          the number of records\n"
    "  random FILE         the text of a record picked at random (--seed N repeats a draw)\n"
    "  export FILE         a listing: \"#length L\", then \"N<TAB>text\" per record\n"
    "  import FILE         build FILE from a listing on standard input\n"
    "  check [PATH...]     check C sources against string files (see strtool check --help)\n"
    "  --version           the version\n"
    "exit status: 0 done, 1 no such text, 2 usage, 3 a file or stream failed, 4 bad input\n"
    "strtool " VORDAX_VERSION "\n";

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "strtool: %s\n", message.c_str());
    return code;
}

// A number: decimal digits only, 1..max.
bool parse_number(std::string_view text, std::int32_t max, std::int32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

bool parse_record_no(std::string_view text, std::int16_t& rec_no) {
    std::int32_t value = 0;
    if (!parse_number(text, MAX_RECORD, value)) return false;
    rec_no = static_cast<std::int16_t>(value);
    return true;
}

std::string record_label(std::int32_t rec_no) {
    char label[16];
    std::snprintf(label, sizeof label, "%4.4d>", static_cast<int>(rec_no));
    return label;
}

// Standard output, buffered, written through the host; the first failure
// is kept and reported at the end.
class output {
public:
    explicit output(platform::host& os) : os_(os) {}
    void operator()(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() >= 65536) flush();
    }
    // False, with the reason in error(), when any write failed.
    bool flush() {
        if (error_ == 0 && !buffer_.empty() && !os_.write_all(1, buffer_.data(), buffer_.size())) error_ = errno;
        buffer_.clear();
        return error_ == 0;
    }
    int error() const { return error_; }

private:
    platform::host& os_;
    std::string buffer_;
    int error_ = 0;
};

// Standard input, one line at a time, through the host. A line longer than
// LIMIT is cut there: no listing line is that long, so the parser refuses
// it, and memory stays bounded whatever arrives.
class line_reader {
public:
    static constexpr std::size_t LIMIT = 1024;
    explicit line_reader(platform::host& os) : os_(os) {}

    enum result { LINE, END, FAILED };
    // The next line without its LF; at FAILED, error() says why.
    result next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == got_) {
                if (ended_) return any ? LINE : END;
                const ssize_t n = os_.read(0, block_, sizeof block_);
                if (n < 0) {
                    error_ = errno;
                    return FAILED;
                }
                at_ = 0;
                got_ = static_cast<std::size_t>(n);
                if (n == 0) ended_ = true;
                continue;
            }
            any = true;
            const void* lf = std::memchr(block_ + at_, '\n', got_ - at_);
            const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block_) : got_;
            const std::size_t room = LIMIT + 1 - std::min(line.size(), LIMIT + 1);
            line.append(block_ + at_, std::min(end - at_, room));
            if (line.size() > LIMIT) return LINE;  // cut: refused, so the rest is never read
            at_ = lf ? end + 1 : got_;
            if (lf) return LINE;
        }
    }
    int error() const { return error_; }

private:
    platform::host& os_;
    char block_[65536];
    std::size_t at_ = 0, got_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

std::uint32_t seed_of_this_run(platform::host& os) {
    const auto t = static_cast<std::uint64_t>(os.wall_ns() ^ os.now_ns());
    const auto pid = static_cast<std::uint64_t>(os.process_id());
    const std::uint64_t x = (t ^ (pid << 40) ^ (pid * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(x >> 32);
}

struct tool {
    tool(platform::host& host, std::uint32_t seed) : os(host), random(seed), out(host) {}

    platform::host& os;
    platform::path_lookup paths{os};
    platform::binary_files files{paths};
    // strtool's own generator, seeded per run (or by --seed): the store's
    // default one is never seeded, and every run would draw the same.
    platform::random_source random;
    string_store::store store{files, random};
    output out;

    // Binds an existing file read-only.
    bool bind_existing(const std::string& file) {
        return store.open_string_file(SLOT, nullptr, file.c_str(), 0) == 0;
    }
    std::int32_t count() const { return store.record_count(SLOT); }
    std::int32_t record_length() const { return store.record_length(SLOT); }
};

// What the command line asked for.
struct request {
    std::string file;
    std::int16_t rec_no = 0;
    std::string_view text;
};

int cannot_read(const std::string& file) { return fail(FILE_ERROR, "cannot read " + file); }

int cmd_list(tool& t, const request& r) {
    // Every record under its real number, past 32,767 too.
    std::vector<std::string> texts;
    if (!t.store.read_all_strings(SLOT, texts)) return cannot_read(r.file);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        t.out(record_label(static_cast<std::int32_t>(k + 1)));
        if (!texts[k].empty()) {
            t.out(" ");
            t.out(texts[k]);
        }
        t.out("\n");
    }
    return OK;
}

int cmd_get(tool& t, const request& r) {
    const std::string& file = r.file;
    const std::int16_t rec_no = r.rec_no;
    if (rec_no > t.count())
        return fail(NO_TEXT, file + " has no record " + std::to_string(rec_no) + " (it has " +
                                 std::to_string(t.count()) + ")");
    const char* text = t.store.fetch_string(SLOT, rec_no);
    if (!*text) {
        // A failed read also gives an empty text: make sure it is empty.
        std::vector<std::string> texts;
        if (!t.store.read_all_strings(SLOT, texts) || texts.size() < static_cast<std::size_t>(rec_no))
            return cannot_read(file);
        if (!texts[static_cast<std::size_t>(rec_no) - 1].empty()) return cannot_read(file);
        return fail(NO_TEXT, "record " + std::to_string(rec_no) + " of " + file + " is empty");
    }
    t.out(text);
    t.out("\n");
    return OK;
}

int cmd_put(tool& t, const request& r) {
    const std::string& file = r.file;
    const std::int16_t rec_no = r.rec_no;
    const std::string_view text = r.text;
    if (text.find('\n') != std::string_view::npos) return fail(BAD_INPUT, "a text cannot hold a line feed");
    if (t.store.open_string_file(SLOT, nullptr, file.c_str(), 1) != 0)
        return fail(FILE_ERROR, "cannot open " + file + " for writing");
    const std::int32_t length = t.record_length();
    if (length == 0) return fail(BAD_INPUT, file + " has records of length 0, which hold no text");
    const std::string stored(text.substr(0, static_cast<std::size_t>(length - 1)));
    if (stored.size() < text.size())
        std::fprintf(stderr, "strtool: text cut to %d bytes to fit the record length %d\n",
                     static_cast<int>(stored.size()), static_cast<int>(length));
    t.store.store_string(SLOT, rec_no, stored.c_str());
    // The store reports no write errors: read the record back to be sure.
    std::vector<std::string> texts;
    if (!t.bind_existing(file) || !t.store.read_all_strings(SLOT, texts) ||
        texts.size() < static_cast<std::size_t>(rec_no) || texts[static_cast<std::size_t>(rec_no) - 1] != stored)
        return fail(FILE_ERROR, "could not write record " + std::to_string(rec_no) + " of " + file);
    return OK;
}

int cmd_count(tool& t, const request&) {
    t.out(std::to_string(t.count()) + "\n");
    return OK;
}

int past_the_store(const std::string& file, std::int32_t count, const char* what) {
    return fail(BAD_INPUT, file + " has " + std::to_string(count) + " records; " + what +
                               " reaches records 1 to 32767 only, as record numbers are 16-bit");
}

int cmd_random(tool& t, const request& r) {
    if (t.count() > MAX_RECORD) return past_the_store(r.file, t.count(), "a random pick");
    const std::string text = t.store.pick_random_string(SLOT);
    if (text.empty()) {
        // A failed read also gives an empty text: one is only believed when
        // the file can be read and has an empty record (or none).
        std::vector<std::string> texts;
        if (!t.store.read_all_strings(SLOT, texts)) return cannot_read(r.file);
        bool some_empty = texts.empty();
        for (const std::string& each : texts) some_empty = some_empty || each.empty();
        if (!some_empty) return cannot_read(r.file);
    }
    t.out(text);
    t.out("\n");
    return OK;
}

int cmd_export(tool& t, const request& r) {
    // import writes through the store, so a listing holds what it can take.
    if (t.count() > MAX_RECORD) return past_the_store(r.file, t.count(), "a listing");
    std::vector<std::string> texts;
    if (!t.store.read_all_strings(SLOT, texts)) return cannot_read(r.file);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::string& text = texts[k];
        const std::string which = "record " + std::to_string(k + 1);
        if (text.find('\n') != std::string::npos)
            return fail(BAD_INPUT, which + " holds a line feed; a listing cannot show it");
        if (!text.empty() && text.back() == '\r')
            return fail(BAD_INPUT, which + " ends with a carriage return; a listing cannot show it");
    }
    t.out("#length " + std::to_string(t.record_length()) + "\n");
    for (std::size_t k = 0; k < texts.size(); ++k) {
        t.out(std::to_string(k + 1));
        t.out("\t");
        t.out(texts[k]);
        t.out("\n");
    }
    return OK;
}

// Checks one listing line; the message says what is wrong with it.
bool parse_entry(std::string_view line, std::int32_t length, std::int16_t& rec_no, std::string_view& text,
                 std::string& why) {
    if (!line.empty() && line.back() == '\r') {
        why = "the line ends with a carriage return (CR); a listing has LF line ends only";
        return false;
    }
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !parse_record_no(line.substr(0, tab), rec_no)) {
        why = "expected \"N<TAB>text\" with N from 1 to 32767";
        return false;
    }
    text = line.substr(tab + 1);
    if (text.find('\0') != std::string_view::npos) {
        why = "a text cannot hold a NUL byte";
        return false;
    }
    if (static_cast<std::int32_t>(text.size()) > length - 1) {
        why = "the text is longer than the " + std::to_string(length - 1) + " bytes a record holds";
        return false;
    }
    return true;
}

int cmd_import(tool& t, const request& r) {
    const std::string& file = r.file;
    const std::string unchanged = "; " + file + " is unchanged";

    // The file FILE names, through any symlinks; a directory is refused.
    std::string target;
    bool exists = false;
    struct stat old;
    if (!platform::resolve_final(t.os, t.paths.to_host(file), target, exists, old))
        return fail(FILE_ERROR, "cannot follow " + file + ": " + platform::reason(errno));
    if (exists && S_ISDIR(old.st_mode)) return fail(FILE_ERROR, file + " is a directory" + unchanged);
    if (exists && !S_ISREG(old.st_mode)) return fail(FILE_ERROR, file + " is not a regular file" + unchanged);
    // A new file renamed into place would reach this one name only.
    if (exists && old.st_nlink > 1)
        return fail(FILE_ERROR, file + " has " + std::to_string(old.st_nlink) +
                                    " hard links, which would keep the old records" + unchanged);

    line_reader in(t.os);
    std::string line;
    const auto read_failed = [&] {
        return fail(FILE_ERROR, "cannot read the listing from standard input: " + platform::reason(in.error()) +
                                    unchanged);
    };
    const line_reader::result first = in.next(line);
    if (first == line_reader::FAILED) return read_failed();
    if (first == line_reader::END) return fail(BAD_INPUT, "the listing is empty" + unchanged);
    std::int32_t length = 0;
    constexpr std::string_view HEAD = "#length ";
    if (!line.empty() && line.back() == '\r')
        return fail(BAD_INPUT, "listing line 1: the line ends with a carriage return (CR); a listing has LF line "
                               "ends only" + unchanged);
    if (std::string_view(line).substr(0, HEAD.size()) != HEAD ||
        !parse_number(std::string_view(line).substr(HEAD.size()), 255, length))
        return fail(BAD_INPUT, "listing line 1: expected \"#length L\" with L from 1 to 255" + unchanged);

    // Build the new file beside the old one, then put it in its place.
    platform::file_replacement next(t.os);
    if (!next.create(target, ".strtool-")) return fail(FILE_ERROR, "cannot create a temporary file beside " + file);
    const std::string& temp = next.temp_path();
    const unsigned char header[3] = {0xFF, 0xFF, static_cast<unsigned char>(length)};
    if (!t.os.write_all(next.fd(), header, 3)) return fail(FILE_ERROR, "could not write " + file + unchanged);
    if (t.store.open_string_file(SLOT, nullptr, temp.c_str(), 1) != 0)
        return fail(FILE_ERROR, "could not write " + file + unchanged);

    // Each line is written as it arrives, so a bad one stops the import
    // before the rest is read; what was written is checked at the end.
    std::vector<std::string> expected;
    std::vector<bool> seen(static_cast<std::size_t>(MAX_RECORD) + 1, false);
    for (std::size_t line_no = 2;; ++line_no) {
        const line_reader::result got = in.next(line);
        if (got == line_reader::FAILED) return read_failed();
        if (got == line_reader::END) break;
        std::int16_t rec_no = 0;
        std::string_view text;
        std::string why;
        if (!parse_entry(line, length, rec_no, text, why))
            return fail(BAD_INPUT, "listing line " + std::to_string(line_no) + ": " + why + unchanged);
        if (seen[static_cast<std::size_t>(rec_no)])
            return fail(BAD_INPUT, "listing line " + std::to_string(line_no) + ": record " + std::to_string(rec_no) +
                                       " is listed twice" + unchanged);
        seen[static_cast<std::size_t>(rec_no)] = true;
        const std::string stored(text);
        t.store.store_string(SLOT, rec_no, stored.c_str());
        if (expected.size() < static_cast<std::size_t>(rec_no)) expected.resize(static_cast<std::size_t>(rec_no));
        expected[static_cast<std::size_t>(rec_no) - 1] = stored;
    }
    t.store.close_string_files();

    // The store reports no write errors: read everything back before the swap.
    std::vector<std::string> texts;
    const bool written = t.bind_existing(temp) && t.record_length() == length &&
                         t.store.read_all_strings(SLOT, texts) && texts == expected;
    t.store.close_string_files();
    if (!written) return fail(FILE_ERROR, "could not write " + file + unchanged);
    if (!next.take_attributes(exists ? &old : nullptr))
        return fail(FILE_ERROR, "cannot give the new " + file + " the owner, group and mode of the old one (" +
                                    platform::reason(errno) + ")" + unchanged);
    if (!next.commit())
        return fail(FILE_ERROR, "could not put the new " + file + " in place (" + platform::reason(errno) + ")" +
                                    unchanged);
    if (length == 161) std::fprintf(stderr, "strtool: %s now has a header (record length 161)\n", file.c_str());
    return OK;
}

}  // namespace

int run(platform::host& os, int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--version") {
        output out(os);
        out("strtool " VORDAX_VERSION "\n");
        return out.flush() ? OK : fail(FILE_ERROR, "cannot write standard output: " + platform::reason(out.error()));
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        if (args.empty()) {
            std::fputs(USAGE_TEXT, stderr);
            return USAGE;
        }
        output out(os);
        out(USAGE_TEXT);
        return out.flush() ? OK : fail(FILE_ERROR, "cannot write standard output: " + platform::reason(out.error()));
    }
    std::uint32_t seed = 0;
    bool seeded = false;
    if (args[0] == "--seed") {
        std::int32_t value = 0;
        if (args.size() < 2 || !parse_number(args[1], 2147483647, value))
            return fail(USAGE, "--seed takes a number from 1 to 2147483647");
        seed = static_cast<std::uint32_t>(value);
        seeded = true;
        args.erase(args.begin(), args.begin() + 2);
        if (args.empty()) return fail(USAGE, "--seed needs a command after it (see strtool --help)");
    }
    if (args[0] == "check") return strtool::run_check(os, args);
    if (args[0] == "lsp") return strtool::run_lsp(os, args);
    const std::string& command = args[0];
    struct shape {
        const char* name;
        std::size_t args;    // after the command
        bool reads_existing; // FILE must exist and is only read
        int (*run)(tool&, const request&);
    } const shapes[] = {{"list", 1, true, cmd_list},     {"get", 2, true, cmd_get},       {"put", 3, false, cmd_put},
                        {"count", 1, true, cmd_count},   {"random", 1, true, cmd_random}, {"export", 1, true, cmd_export},
                        {"import", 1, false, cmd_import}};
    const shape* found = nullptr;
    for (const shape& s : shapes)
        if (command == s.name) found = &s;
    if (!found) return fail(USAGE, "unknown command \"" + command + "\" (see strtool --help)");
    if (args.size() != found->args + 1)
        return fail(USAGE, command + " takes " + std::to_string(found->args) + " argument" +
                               (found->args == 1 ? "" : "s") + " (see strtool --help)");

    request r;
    r.file = args[1];
    if (found->args >= 2 && !parse_record_no(args[2], r.rec_no))
        return fail(USAGE, "record number \"" + args[2] + "\" is not a number from 1 to 32767");
    if (found->args >= 3) r.text = args[3];

    tool t(os, seeded ? seed : seed_of_this_run(os));
    if (found->reads_existing && !t.bind_existing(r.file)) return fail(FILE_ERROR, "cannot open " + r.file);
    const int code = found->run(t, r);
    if (!t.out.flush()) return fail(FILE_ERROR, "cannot write standard output: " + platform::reason(t.out.error()));
    return code;
}

}  // namespace strtool
