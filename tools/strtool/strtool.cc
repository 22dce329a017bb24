// strtool: inspect and edit string files from the command line.
//
// Everything goes through the string file store; the only bytes written
// directly are the 3-byte header of a file that import builds. Standard
// input, output and error are read and written through the platform's host,
// so every failed read or write is seen and reported.
#include "tools/strtool/strtool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replace_file.h"
#include "platform/stop_signals.h"
#include "string_store/kit.h"
#include "string_store/listing.h"
#include "tools/strtool/check_command.h"
#include "tools/strtool/fix_command.h"
#include "tools/strtool/lsp_command.h"

namespace strtool {
namespace {

constexpr std::int16_t SLOT = 1;  // the file number strtool binds its file to

constexpr std::int32_t MAX_RECORD = string_store::MAX_RECORD;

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
    "  fix OPTIONS         add missing texts, move a literal into a text (see strtool fix --help)\n"
    "  lsp                 a language server for editors (see strtool lsp --help)\n"
    "  COMMAND --help      the usage of one command\n"
    "  --version           the version\n"
    "exit status: 0 done, 1 no such text, 2 usage, 3 a file or stream failed, 4 bad input\n"
    "strtool " VORDAX_VERSION "\n";

// What every command's own usage ends with.
#define COMMAND_HELP_END                                                                         \
    "  -h, --help          this text\n"                                                          \
    "  --                  ends the options: every word after it is an argument\n"               \
    "exit status: 0 done, 1 no such text, 2 usage, 3 a file or stream failed, 4 bad input\n"

const char* const LIST_HELP =
    "usage: strtool list FILE\n"
    "Every record of FILE as \"NNNN> text\" (\"NNNN>\" alone when it is empty), numbered from 1.\n"
    "\n" COMMAND_HELP_END;
const char* const GET_HELP =
    "usage: strtool get FILE N\n"
    "The text of record N (1 to 32767) of FILE; status 1 when the record is empty or past the end.\n"
    "\n" COMMAND_HELP_END;
const char* const PUT_HELP =
    "usage: strtool put FILE N [--] TEXT\n"
    "Writes TEXT as record N (1 to 32767) of FILE, under the writers' lock. A missing FILE is made\n"
    "with records of 100 bytes; the file grows to hold N. A text longer than a record holds is cut,\n"
    "with a warning. A TEXT that starts with - goes after --.\n"
    "\n" COMMAND_HELP_END;
const char* const COUNT_HELP =
    "usage: strtool count FILE\n"
    "The number of records in FILE.\n"
    "\n" COMMAND_HELP_END;
const char* const RANDOM_HELP =
    "usage: strtool random [--seed N] FILE\n"
    "The text of a record of FILE picked at random, as a program's random pick makes it.\n"
    "\n"
    "  --seed N            draw from seed N (1 to 2147483647), so that a draw repeats\n" COMMAND_HELP_END;
const char* const EXPORT_HELP =
    "usage: strtool export FILE\n"
    "FILE as a listing on standard output: \"#length L\", then \"N<TAB>text\" for each record.\n"
    "\n" COMMAND_HELP_END;
const char* const IMPORT_HELP =
    "usage: strtool import FILE\n"
    "Builds FILE from a listing (as export writes it) on standard input. The new file is written\n"
    "beside the old one and renamed into its place only when the whole listing is in it: a failed\n"
    "import leaves FILE as it was.\n"
    "\n" COMMAND_HELP_END;

#undef COMMAND_HELP_END

// Standard error, through the host; a message that cannot be written is
// lost, the status still says what happened.
void say(platform::host& os, std::string_view message) {
    std::string line = "strtool: ";
    line.append(message);
    line += '\n';
    os.write_all(2, line.data(), line.size());
}

int fail(platform::host& os, int code, std::string_view message) {
    say(os, message);
    return code;
}

using string_store::parse_number;

bool parse_record_no(std::string_view text, std::int16_t& rec_no) {
    std::int32_t value = 0;
    if (!parse_number(text, MAX_RECORD, value)) return false;
    rec_no = static_cast<std::int16_t>(value);
    return true;
}

std::string record_label(std::int64_t rec_no) {
    char label[32];
    std::snprintf(label, sizeof label, "%4.4lld>", static_cast<long long>(rec_no));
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

std::uint32_t seed_of_this_run(platform::host& os) {
    const auto t = static_cast<std::uint64_t>(os.wall_ns() ^ os.now_ns());
    const auto pid = static_cast<std::uint64_t>(os.process_id());
    const std::uint64_t x = (t ^ (pid << 40) ^ (pid * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::uint32_t>(x >> 32);
}

// What the command line asked for.
struct request {
    std::string file;
    std::int16_t rec_no = 0;
    std::string_view text;
};

struct tool {
    // strtool's own generator, seeded per run (or by --seed): the store's
    // default one is never seeded, and every run would draw the same.
    tool(platform::host& host, std::uint32_t seed) : os(host), kit(host, seed), out(host) {}

    platform::host& os;
    string_store::store_kit kit;
    string_store::store& store = kit.store;
    output out;

    int fail(int code, std::string_view message) { return strtool::fail(os, code, message); }

    // Binds an existing file read-only; false when it cannot.
    bool bind_existing(const std::string& file) {
        return store.open_string_file(SLOT, nullptr, file.c_str(), 0) == 0;
    }
    std::int64_t count() const { return store.record_count(SLOT); }
    std::int32_t record_length() const { return store.record_length(SLOT); }

    // The store's last error as words: ": reason", or "" when it has none.
    std::string reason() const {
        const string_store::store_error& e = store.error();
        return e.system != 0 ? ": " + platform::reason(e.system) : "";
    }
    // Why file could not be bound: "cannot open FILE" + how.
    int cannot_bind(const std::string& file, const char* how) {
        const string_store::store_error& e = store.error();
        if (e.kind == string_store::store_error::not_regular && e.system != EISDIR)
            return fail(FILE_ERROR, file + " is not a regular file");
        return fail(FILE_ERROR, "cannot open " + file + how + reason());
    }
    // Why file could not be read.
    int cannot_read(const std::string& file) {
        if (store.error().kind == string_store::store_error::out_of_memory)
            return fail(FILE_ERROR, "not enough memory to read " + file);
        if (store.error().kind == string_store::store_error::not_regular)
            return fail(FILE_ERROR, file + " is not a regular file");
        return fail(FILE_ERROR, "cannot read " + file + reason());
    }
};

int cmd_list(tool& t, const request& r) {
    // Every record under its real number, past 32,767 too.
    std::vector<std::string> texts;
    if (!t.store.read_all_strings(SLOT, texts)) return t.cannot_read(r.file);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        t.out(record_label(static_cast<std::int64_t>(k + 1)));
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
        return t.fail(NO_TEXT, file + " has no record " + std::to_string(rec_no) + " (it has " +
                                   std::to_string(t.count()) + ")");
    const char* text = t.store.fetch_string(SLOT, rec_no);
    if (!*text) {
        // The store tells a failed read from an empty record.
        if (t.store.error()) return t.cannot_read(file);
        return t.fail(NO_TEXT, "record " + std::to_string(rec_no) + " of " + file + " is empty");
    }
    t.out(text);
    t.out("\n");
    return OK;
}

int cmd_put(tool& t, const request& r) {
    const std::string& file = r.file;
    const std::int16_t rec_no = r.rec_no;
    const std::string_view text = r.text;
    if (text.find('\n') != std::string_view::npos) return t.fail(BAD_INPUT, "a text cannot hold a line feed");
    if (t.store.open_string_file(SLOT, nullptr, file.c_str(), 1) != 0)
        return t.cannot_bind(file, " for writing");
    const std::int32_t length = t.record_length();
    if (length == 0) return t.fail(BAD_INPUT, file + " has records of length 0, which hold no text");
    const std::string stored(text.substr(0, static_cast<std::size_t>(length - 1)));
    if (stored.size() < text.size())
        say(t.os, "text cut to " + std::to_string(stored.size()) + " bytes to fit the record length " +
                      std::to_string(length));
    // The store says whether the record was written: no read-back.
    if (!t.store.store_string(SLOT, rec_no, stored.c_str())) {
        if (t.store.error().kind == string_store::store_error::no_room)
            return t.fail(BAD_INPUT, file + " has records of length 0, which hold no text");
        return t.fail(FILE_ERROR, "could not write record " + std::to_string(rec_no) + " of " + file + t.reason());
    }
    return OK;
}

int cmd_count(tool& t, const request&) {
    t.out(std::to_string(t.count()) + "\n");
    return OK;
}

int past_the_store(tool& t, const std::string& file, std::int64_t count, const char* what) {
    return t.fail(BAD_INPUT, file + " has " + std::to_string(count) + " records; " + what +
                                 " reaches records 1 to 32767 only, as record numbers are 16-bit");
}

int cmd_random(tool& t, const request& r) {
    if (t.count() > MAX_RECORD) return past_the_store(t, r.file, t.count(), "a random pick");
    const std::string text = t.store.pick_random_string(SLOT);
    // The store tells a failed read from an empty record.
    if (text.empty() && t.store.error()) return t.cannot_read(r.file);
    t.out(text);
    t.out("\n");
    return OK;
}

int cmd_export(tool& t, const request& r) {
    // import writes through the store, so a listing holds what it can take.
    if (t.count() > MAX_RECORD) return past_the_store(t, r.file, t.count(), "a listing");
    std::vector<std::string> texts;
    if (!t.store.read_all_strings(SLOT, texts)) return t.cannot_read(r.file);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::string& text = texts[k];
        const std::string which = "record " + std::to_string(k + 1);
        if (text.find('\n') != std::string::npos)
            return t.fail(BAD_INPUT, which + " holds a line feed; a listing cannot show it");
        if (!text.empty() && text.back() == '\r')
            return t.fail(BAD_INPUT, which + " ends with a carriage return; a listing cannot show it");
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

int cmd_import(tool& t, const request& r) {
    const std::string& file = r.file;
    const std::string unchanged = "; " + file + " is unchanged";

    // The file FILE names, through any symlinks; a directory is refused.
    // A lookup that could not read a folder on the way has not found out
    // whether FILE is there.
    std::string host_path, target;
    bool exists = false;
    struct stat old;
    if (!t.kit.paths.to_host(file, host_path))
        return t.fail(FILE_ERROR, "cannot look up " + file + ": " + platform::reason(errno) + unchanged);
    if (!platform::resolve_final(t.os, host_path, target, exists, old))
        return t.fail(FILE_ERROR, "cannot follow " + file + ": " + platform::reason(errno) + unchanged);
    if (exists && S_ISDIR(old.st_mode)) return t.fail(FILE_ERROR, file + " is a directory" + unchanged);
    if (exists && !S_ISREG(old.st_mode)) return t.fail(FILE_ERROR, file + " is not a regular file" + unchanged);
    // A new file renamed into place would reach this one name only.
    if (exists && old.st_nlink > 1)
        return t.fail(FILE_ERROR, file + " has " + std::to_string(old.st_nlink) +
                                      " hard links, which would keep the old records" + unchanged);

    // Clean up first, then report: the temporary file is gone before any
    // message goes out, so a message that cannot be written (a standard
    // error nobody reads ends the process with SIGPIPE) leaves nothing.
    platform::file_replacement next(t.os);
    const auto abandon = [&](int code, const std::string& message) {
        t.store.close_string_files();
        next.discard();
        return t.fail(code, message);
    };
    const auto cannot_write = [&](const std::string& why) {
        return abandon(FILE_ERROR, "could not write " + file + why + unchanged);
    };

    string_store::line_source in(t.os, 0);
    string_store::listing_parser listing;
    std::string line;
    const auto read_failed = [&] {
        return abandon(FILE_ERROR,
                       "cannot read the listing from standard input: " + platform::reason(in.error()) + unchanged);
    };
    const auto refused = [&] { return abandon(BAD_INPUT, listing.error().message + unchanged); };
    const string_store::line_source::result first = in.next(line);
    if (first == string_store::line_source::FAILED) return read_failed();
    if (first == string_store::line_source::END) return t.fail(BAD_INPUT, "the listing is empty" + unchanged);
    if (listing.take(line) == string_store::listing_parser::BAD) return refused();
    const std::int32_t length = listing.record_length();

    // Build the new file beside the old one, then put it in its place.
    if (!next.create(target, ".strtool-"))
        return abandon(FILE_ERROR, "cannot create a temporary file beside " + file + ": " + platform::reason(errno) +
                                       unchanged);
    const std::string temp = next.temp_path();
    const unsigned char header[3] = {0xFF, 0xFF, static_cast<unsigned char>(length)};
    if (!t.os.write_all(next.fd(), header, 3)) return cannot_write(": " + platform::reason(errno));
    if (t.store.open_string_file(SLOT, nullptr, temp.c_str(), 1) != 0) return cannot_write(t.reason());

    // Each line is written as it arrives, so a bad one stops the import
    // before the rest is read; what was written is checked at the end.
    std::vector<std::string> expected;
    for (;;) {
        const string_store::line_source::result got = in.next(line);
        if (got == string_store::line_source::FAILED) return read_failed();
        if (got == string_store::line_source::END) break;
        if (listing.take(line) == string_store::listing_parser::BAD) return refused();
        const std::int16_t rec_no = listing.rec_no();
        const std::string stored(listing.text());
        if (!t.store.store_string(SLOT, rec_no, stored.c_str())) return cannot_write(t.reason());
        if (expected.size() < static_cast<std::size_t>(rec_no)) expected.resize(static_cast<std::size_t>(rec_no));
        expected[static_cast<std::size_t>(rec_no) - 1] = stored;
    }
    t.store.close_string_files();

    // Read the whole new file back before the swap.
    std::vector<std::string> texts;
    if (!t.bind_existing(temp) || !t.store.read_all_strings(SLOT, texts)) return cannot_write(t.reason());
    if (t.record_length() != length || texts != expected)
        return cannot_write(": the new file reads back other than it was written");
    t.store.close_string_files();
    if (!next.take_attributes(exists ? &old : nullptr))
        return abandon(FILE_ERROR, "cannot give the new " + file + " the owner, group and mode of the old one (" +
                                       platform::reason(errno) + ")" + unchanged);
    if (!next.commit()) {
        const int why = errno;
        // Only writing the folder out failed: the new file is in place,
        // though a power cut now may still bring the old one back.
        if (next.replaced())
            return t.fail(FILE_ERROR, "the new " + file + " is in place, but its folder could not be written out (" +
                                          platform::reason(why) + "); a power cut may bring the old " + file +
                                          " back");
        return abandon(FILE_ERROR,
                       "could not put the new " + file + " in place (" + platform::reason(why) + ")" + unchanged);
    }
    if (length == 161) say(t.os, file + " now has a header (record length 161)");
    return OK;
}

int write_out(platform::host& os, std::string_view text) {
    output out(os);
    out(text);
    return out.flush() ? OK : fail(os, FILE_ERROR, "cannot write standard output: " + platform::reason(out.error()));
}

bool parse_seed(platform::host& os, const std::string& text, std::uint32_t& seed, int& code) {
    std::int32_t value = 0;
    if (!parse_number(text, 2147483647, value)) {
        code = fail(os, USAGE, "--seed takes a number from 1 to 2147483647");
        return false;
    }
    seed = static_cast<std::uint32_t>(value);
    return true;
}

// An option, as against an argument: "-x" or "--xyz". "-" alone and a
// word such as "-1" are arguments (a bad record number says so itself).
bool is_option(const std::string& word) {
    return word.size() >= 2 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

int run_command(platform::host& os, std::vector<std::string>& args, bool exiting) {
    if (args.empty()) {
        os.write_all(2, USAGE_TEXT, std::char_traits<char>::length(USAGE_TEXT));
        return USAGE;
    }
    if (args[0] == "--version") return write_out(os, "strtool " VORDAX_VERSION "\n");
    if (args[0] == "--help" || args[0] == "-h") return write_out(os, USAGE_TEXT);
    std::uint32_t seed = 0;
    bool seeded = false;
    int code = USAGE;
    if (args[0] == "--seed" || args[0].starts_with("--seed=")) {
        const bool joined = args[0] != "--seed";
        if (!joined && args.size() < 2) return fail(os, USAGE, "--seed takes a number from 1 to 2147483647");
        if (!parse_seed(os, joined ? args[0].substr(7) : args[1], seed, code)) return code;
        seeded = true;
        args.erase(args.begin(), args.begin() + (joined ? 1 : 2));
        if (args.empty()) return fail(os, USAGE, "--seed needs a command after it (see strtool --help)");
        if (args[0] == "--help" || args[0] == "-h") return write_out(os, USAGE_TEXT);
    }
    if (args[0] == "check") return strtool::run_check(os, args, exiting);
    if (args[0] == "lsp") return strtool::run_lsp(os, args);
    if (args[0] == "fix") return strtool::run_fix(os, args);
    const std::string& command = args[0];
    if (is_option(command)) return fail(os, USAGE, "unknown option \"" + command + "\" (see strtool --help)");
    struct shape {
        const char* name;
        std::size_t args;    // after the command
        bool reads_existing; // FILE must exist and is only read
        int (*run)(tool&, const request&);
        const char* help;
    } const shapes[] = {{"list", 1, true, cmd_list, LIST_HELP},       {"get", 2, true, cmd_get, GET_HELP},
                        {"put", 3, false, cmd_put, PUT_HELP},         {"count", 1, true, cmd_count, COUNT_HELP},
                        {"random", 1, true, cmd_random, RANDOM_HELP}, {"export", 1, true, cmd_export, EXPORT_HELP},
                        {"import", 1, false, cmd_import, IMPORT_HELP}};
    const shape* found = nullptr;
    for (const shape& s : shapes)
        if (command == s.name) found = &s;
    if (!found) return fail(os, USAGE, "unknown command \"" + command + "\" (see strtool --help)");

    // Options may come anywhere before "--"; a help anywhere among them
    // wins over everything else on the line.
    for (std::size_t k = 1; k < args.size() && args[k] != "--"; ++k)
        if (args[k] == "--help" || args[k] == "-h") return write_out(os, found->help);
    std::vector<std::string> words;
    bool options_end = false;
    for (std::size_t k = 1; k < args.size(); ++k) {
        const std::string& word = args[k];
        if (options_end || !is_option(word)) {
            words.push_back(word);
        } else if (word == "--") {
            options_end = true;
        } else if (command == "random" && (word == "--seed" || word.starts_with("--seed="))) {
            const bool joined = word != "--seed";
            if (!joined && k + 1 >= args.size()) return fail(os, USAGE, "--seed takes a number from 1 to 2147483647");
            if (!parse_seed(os, joined ? word.substr(7) : args[++k], seed, code)) return code;
            seeded = true;
        } else {
            return fail(os, USAGE, "unknown option \"" + word + "\" (see strtool " + command + " --help)");
        }
    }
    if (words.size() != found->args)
        return fail(os, USAGE, command + " takes " + std::to_string(found->args) + " argument" +
                                   (found->args == 1 ? "" : "s") + " (see strtool " + command + " --help)");

    request r;
    r.file = words[0];
    if (found->args >= 2 && !parse_record_no(words[1], r.rec_no))
        return fail(os, USAGE, "record number \"" + words[1] + "\" is not a number from 1 to 32767");
    if (found->args >= 3) r.text = words[2];

    tool t(os, seeded ? seed : seed_of_this_run(os));
    if (found->reads_existing && !t.bind_existing(r.file)) return t.cannot_bind(r.file, "");
    const int result = found->run(t, r);
    if (!t.out.flush()) return t.fail(FILE_ERROR, "cannot write standard output: " + platform::reason(t.out.error()));
    return result;
}

}  // namespace

int run(platform::host& os, int argc, char** argv, bool exiting) {
    platform::take_size_limit_as_error(os);
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        return run_command(os, args, exiting);
    } catch (const std::bad_alloc&) {
        // Whatever ran out, the program says so and ends with a status.
        return fail(os, FILE_ERROR, "out of memory");
    }
}

}  // namespace strtool
