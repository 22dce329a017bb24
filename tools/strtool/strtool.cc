// strtool: inspect and edit string files from the command line.
//
// Everything goes through the string file store; the only bytes written
// directly are the 3-byte header of a file that import builds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "string_store/string_store.h"
#include "tools/strtool/check_command.h"

namespace {

enum status : int {
    OK = 0,
    NO_TEXT = 1,      // get: the record is missing or empty
    USAGE = 2,        // unknown command, wrong arguments, bad record number
    FILE_ERROR = 3,   // a file cannot be opened, read or written
    BAD_INPUT = 4,    // a bad listing, or a text the record cannot hold
};

constexpr std::int16_t SLOT = 1;  // the file number strtool binds its file to

const char* const USAGE_TEXT =
    "usage: strtool COMMAND FILE [ARGS]\n"
    "  list FILE           every record as \"NNNN> text\"\n"
    "  get FILE N          the text of record N\n"
    "  put FILE N TEXT     write TEXT as record N (creates FILE when missing)\n"
    "  count FILE          the number of records\n"
    "  random FILE         the text of a record picked at random\n"
    "  export FILE         a listing: \"#length L\", then \"N<TAB>text\" per record\n"
    "  import FILE         build FILE from a listing on standard input\n"
    "  check [PATH...]     check C sources against string files (see strtool check --help)\n";

int fail(int code, const std::string& message) {
    std::fprintf(stderr, "strtool: %s\n", message.c_str());
    return code;
}

// A record number: decimal digits only, 1..32767.
bool parse_record_no(std::string_view text, std::int16_t& rec_no) {
    if (text.empty() || text.size() > 5) return false;
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 32767) return false;
    rec_no = static_cast<std::int16_t>(value);
    return true;
}

void out(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

std::string record_label(std::int32_t rec_no) {
    char label[16];
    std::snprintf(label, sizeof label, "%4.4d>", static_cast<int>(rec_no));
    return label;
}

struct tool {
    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files files{paths};
    platform::random_source random;
    string_store::store store{files, random};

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

int cmd_list(tool& t, const request&) {
    for (std::int32_t k = 1; k <= t.count(); ++k) {
        const char* text = t.store.fetch_string(SLOT, static_cast<std::int16_t>(k));
        out(record_label(k));
        if (*text) {
            out(" ");
            out(text);
        }
        out("\n");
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
    if (!*text) return fail(NO_TEXT, "record " + std::to_string(rec_no) + " of " + file + " is empty");
    out(text);
    out("\n");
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
    if (!t.bind_existing(file) || t.store.fetch_string(SLOT, rec_no) != stored)
        return fail(FILE_ERROR, "could not write record " + std::to_string(rec_no) + " of " + file);
    return OK;
}

int cmd_count(tool& t, const request&) {
    out(std::to_string(t.count()) + "\n");
    return OK;
}

int cmd_random(tool& t, const request&) {
    out(t.store.pick_random_string(SLOT));
    out("\n");
    return OK;
}

int cmd_export(tool& t, const request&) {
    std::string listing = "#length " + std::to_string(t.record_length()) + "\n";
    for (std::int32_t k = 1; k <= t.count(); ++k) {
        const std::string_view text = t.store.fetch_string(SLOT, static_cast<std::int16_t>(k));
        if (text.find('\n') != std::string_view::npos)
            return fail(BAD_INPUT, "record " + std::to_string(k) + " holds a line feed; a listing cannot show it");
        listing += std::to_string(k);
        listing += '\t';
        listing += text;
        listing += '\n';
    }
    out(listing);
    return OK;
}

struct listing_entry {
    std::int16_t rec_no;
    std::string text;
};

// Parses a whole listing; false with a message on the first bad line.
bool parse_listing(const std::string& input, std::int32_t& length, std::vector<listing_entry>& entries,
                   std::string& why) {
    std::size_t pos = 0, line_no = 0;
    std::vector<bool> seen(32768, false);
    while (pos < input.size()) {
        std::size_t end = input.find('\n', pos);
        if (end == std::string::npos) end = input.size();
        const std::string_view line(input.data() + pos, end - pos);
        pos = end + 1;
        ++line_no;
        const std::string where = "listing line " + std::to_string(line_no) + ": ";
        if (line_no == 1) {
            constexpr std::string_view HEAD = "#length ";
            std::int16_t value = 0;
            if (line.substr(0, HEAD.size()) != HEAD || !parse_record_no(line.substr(HEAD.size()), value) ||
                value > 255) {
                why = where + "expected \"#length L\" with L from 1 to 255";
                return false;
            }
            length = value;
            continue;
        }
        const std::size_t tab = line.find('\t');
        listing_entry e;
        if (tab == std::string_view::npos || !parse_record_no(line.substr(0, tab), e.rec_no)) {
            why = where + "expected \"N<TAB>text\" with N from 1 to 32767";
            return false;
        }
        e.text = line.substr(tab + 1);
        if (e.text.find('\0') != std::string::npos) {
            why = where + "a text cannot hold a NUL byte";
            return false;
        }
        if (static_cast<std::int32_t>(e.text.size()) > length - 1) {
            why = where + "the text is longer than the " + std::to_string(length - 1) + " bytes a record holds";
            return false;
        }
        if (seen[static_cast<std::size_t>(e.rec_no)]) {
            why = where + "record " + std::to_string(e.rec_no) + " is listed twice";
            return false;
        }
        seen[static_cast<std::size_t>(e.rec_no)] = true;
        entries.push_back(std::move(e));
    }
    if (line_no == 0) {
        why = "the listing is empty";
        return false;
    }
    return true;
}

int cmd_import(tool& t, const request& r) {
    const std::string& file = r.file;
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return fail(FILE_ERROR, "cannot read the listing");
    std::int32_t length = 0;
    std::vector<listing_entry> entries;
    std::string why;
    if (!parse_listing(input, length, entries, why)) return fail(BAD_INPUT, why + "; " + file + " is unchanged");

    // Build the new file beside the old one, then put it in its place.
    const std::string target = t.paths.to_host(file);
    const std::size_t slash = target.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".strtool-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(FILE_ERROR, "cannot create a temporary file beside " + file);
    struct stat st;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
    const unsigned char header[3] = {0xFF, 0xFF, static_cast<unsigned char>(length)};
    const bool header_ok = ::write(fd, header, 3) == 3;
    if (::close(fd) != 0 || !header_ok) {
        ::unlink(temp.c_str());
        return fail(FILE_ERROR, "cannot write " + temp);
    }

    std::int32_t count = 0;
    bool ok = t.store.open_string_file(SLOT, nullptr, temp.c_str(), 1) == 0;
    for (const listing_entry& e : entries) {
        if (!ok) break;
        t.store.store_string(SLOT, e.rec_no, e.text.c_str());
        if (e.rec_no > count) count = e.rec_no;
    }
    t.store.close_string_files();
    // The store reports no write errors: read everything back before the swap.
    ok = ok && t.bind_existing(temp) && t.count() == count && t.record_length() == length;
    for (const listing_entry& e : entries) {
        if (!ok) break;
        ok = t.store.fetch_string(SLOT, e.rec_no) == e.text;
    }
    t.store.close_string_files();
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail(FILE_ERROR, "could not write " + file + "; it is unchanged");
    }
    if (length == 161) std::fprintf(stderr, "strtool: %s now has a header (record length 161)\n", file.c_str());
    return OK;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::fputs(USAGE_TEXT, args.empty() ? stderr : stdout);
        return args.empty() ? USAGE : OK;
    }
    if (args[0] == "check") return strtool::run_check(args);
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

    tool t;
    if (found->reads_existing && !t.bind_existing(r.file)) return fail(FILE_ERROR, "cannot open " + r.file);
    const int code = found->run(t, r);
    if (std::fflush(stdout) != 0) return fail(FILE_ERROR, "cannot write standard output");
    return code;
}
