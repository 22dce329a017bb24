/*
 * Plans edits to string files, and for an extract to one source, in memory and then either prints
 * them as a diff or writes them. run_fix parses the options, merges the config, reads the bound
 * files into string_file objects and binds their texts to a check session. The session's findings
 * or its free records decide what add() puts into each file's next and added. Nothing is written
 * until the plan is complete; string files go first and the source last, and a failed write puts
 * back those already written.
 */
#include "tools/strtool/fix_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <string_view>

#include "check/glob.h"
#include "check/session.h"
#include "platform/text_stream.h"
#include "platform/whole_file.h"
#include "string_store/kit.h"
#include "string_store/listing.h"
#include "tools/strtool/check_settings.h"
#include "tools/strtool/strtool.h"
#include "tools/strtool/text_edits.h"

namespace strtool {
namespace {

const char* const HELP =
    "usage: strtool fix (--add-missing[=TEXT] | --extract FILE:LINE:COL) [OPTIONS] [PATH...]\n"
    "Makes the edits strtool lsp offers, from the shell. Each string file is changed wholly or not at all.\n"
    "\n"
    "  --add-missing[=TEXT]  a placeholder text for each text the sources use that is missing or empty;\n"
    "                       {n} in TEXT is the text's number (default \"TODO text {n}\")\n"
    "  --extract FILE:LINE:COL  the string literal at LINE and COL (from 1, COL in bytes) of FILE, an\n"
    "                       argument of a call, goes to the first free record of the lowest-numbered bound\n"
    "                       file, and the literal becomes a call that names it\n"
    "  --dry-run            print what would change as a unified diff (a binary string file as its\n"
    "                       strtool export listing) and change nothing\n"
    "  --bind N=FILE        bind string file or listing FILE to file number N (0..6); repeatable. Without\n"
    "                       any binding (here or in strtool.toml): file 4 is line 2 of ./STR_MOD.CFG +\n"
    "                       MODS.STR, else ./MODS.STR\n"
    "  --call NAME[=N], --include GLOB, --exclude GLOB, --define NAME[=VALUE], --undefine NAME,\n"
    "  --config FILE, -j N  as for strtool check: the strtool.toml found upward from here is read, and\n"
    "                       these add to it or override it\n"
    "  -h, --help           this text\n";

// Thrown by parse for a bad command line; run_fix adds the hint about --help and returns USAGE.
// Errors met later use failure, which carries its own status.
struct usage_error {
    std::string message;
};

// parse fills cli, paths, the two modes and the flags. opts, merged and binds stay empty until
// run_fix moves the result of load_check_settings into them. Unless help is set, exactly one of
// add_missing and extract holds a value when parse returns.
struct settings {
    option_values cli;
    std::vector<std::string> paths;
    check::session_options opts;  // from the config and cli, once merged
    config_file merged;
    std::vector<std::pair<std::int16_t, std::string>> binds;
    std::optional<std::string> add_missing;  // the placeholder
    std::string extract;                     // FILE:LINE:COL
    bool dry_run = false;
    bool help = false;
};

settings parse(const std::vector<std::string>& args) {
    settings s;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and an empty argument count as paths, and so does whatever follows "--".
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            s.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            s.help = true;
            continue;
        }
        if (arg == "--dry-run") {
            s.dry_run = true;
            continue;
        }
        // The bare form does not take the next argument: in "--add-missing notes", notes is a
        // path. A text of one's own must be attached with '='.
        if (arg == "--add-missing") {
            s.add_missing = "TODO text {n}";
            continue;
        }
        std::string value;
        const std::size_t eq = arg.find('=');
        // Splitting at the first '=' leaves later ones in the value: "--bind=4=a.str" gives
        // "--bind" and "4=a.str". A flag with a value, such as "--dry-run=1", has missed its own
        // test above and ends as an unknown option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg.size() > 2 && arg.rfind("-j", 0) == 0) {
            value = arg.substr(2);
            arg = "-j";
        } else {
            // Names are tested before the next argument is looked at, so a misspelt option at the
            // end is called unknown, not short of a value.
            const bool known = arg == "--bind" || arg == "--call" || arg == "--include" || arg == "--exclude" ||
                               arg == "-j" || arg == "--jobs" || arg == "--define" || arg == "--undefine" ||
                               arg == "--extract" || arg == "--config";
            if (!known) throw usage_error{"unknown option \"" + arg + "\""};
            if (i + 1 >= args.size()) throw usage_error{arg + " needs a value"};
            value = args[++i];
        }
        if (arg == "--add-missing") {
            // A text takes one line of a listing. add() refuses a line feed too, but only after
            // the whole tree has been checked.
            if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos)
                throw usage_error{"--add-missing takes a text of one line"};
            s.add_missing = value;
        } else if (arg == "--extract") {
            if (!s.extract.empty()) throw usage_error{"--extract is given once"};
            s.extract = value;
        } else if (arg == "--bind" || arg == "--call") {
            const std::string wrong = arg == "--bind" ? take_bind(value, s.cli.binds) : take_call(value, s.cli.calls);
            if (!wrong.empty()) throw usage_error{wrong};
        } else if (arg == "--include") {
            s.cli.includes.push_back(value);
        } else if (arg == "--exclude") {
            s.cli.excludes.push_back(value);
        } else if (arg == "--define") {
            std::pair<std::string, std::string> d;
            if (!parse_define(value, d)) throw usage_error{"--define takes NAME or NAME=VALUE, not \"" + value + "\""};
            // The value is stored as typed; merge parses it again together with the config's.
            s.cli.defines.push_back(value);
        } else if (arg == "--undefine") {
            if (!valid_name(value)) throw usage_error{"--undefine takes a NAME, not \"" + value + "\""};
            s.cli.undefines.push_back(value);
        } else if (arg == "--config") {
            if (value.empty()) throw usage_error{"--config needs a value"};
            if (s.cli.config) throw usage_error{"--config is given twice"};
            s.cli.config = value;
        } else if (arg == "-j" || arg == "--jobs") {
            // 0 is what jobs holds when the option is absent, so it cannot be asked for.
            long n = 0;
            if (!parse_small(value, 1024, n) || n < 1)
                throw usage_error{arg + " takes a number of threads from 1 to 1024, not \"" + value + "\""};
            s.cli.jobs = static_cast<unsigned>(n);
        } else {
            throw usage_error{"unknown option \"" + arg + "\""};
        }
    }
    // The two sides are equal both when the two modes are given and when neither is. "--extract="
    // with nothing after it counts as not given.
    if (!s.help && s.add_missing.has_value() == !s.extract.empty())
        throw usage_error{"give one of --add-missing and --extract"};
    return s;
}

// A failed write to standard output is remembered, because a diff that did not get out must change
// the exit status. A failed message on standard error is dropped, as there is nowhere left to
// report it.
struct streams {
    platform::host& os;
    bool failed = false;
    void out(std::string_view bytes) {
        if (!bytes.empty() && !os.write_all(1, bytes.data(), bytes.size())) failed = true;
    }
    void say(const std::string& line) {
        const std::string text = "strtool fix: " + line + "\n";
        (void)os.write_all(2, text.data(), text.size());
    }
};

// Thrown to abandon the run once the options are parsed; run_fix prints message and returns
// status. The messages that say nothing was changed are thrown before the first write.
struct failure {
    int status;
    std::string message;
};

// One bound string file, as read, and what the fix makes of it.
struct string_file {
    std::int16_t file_no = 0;
    std::string name;  // as bound (a DOS name for the store)
    std::string host;  // the host path
    bool is_listing = false;
    std::string listing_bytes;  // a listing's bytes as read
    // For the record at the same index, its line in listing_bytes counted from 1; 0 means it has
    // no line of its own.
    std::vector<std::size_t> line_of;
    std::int32_t record_length = 0;
    // texts stays as read, for the diff and for putting the file back. next starts as a copy of it
    // and takes the new texts. Index k holds text k + 1.
    std::vector<std::string> texts, next;
    // The map's order makes new_listing append records by rising number, and its keys show which
    // numbers are already dealt with.
    std::map<std::int32_t, std::string> added;  // text number -> text
};

// Each view keeps its line feed, so "a\nb" gives "a\n" and "b", and joining the views restores the
// text byte for byte. An empty text has no lines. The views borrow from text, which must outlive
// them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// A unified diff of two texts whose lines pair up by place: the new one is
// the old with lines replaced and lines added at the end, as every edit
// here makes it (anything else still comes out a correct diff).
std::string unified_diff(std::string_view old_text, std::string_view new_text, const std::string& name) {
    const std::vector<std::string_view> a = lines_of(old_text), b = lines_of(new_text);
    struct op {
        char kind;
        std::string_view line;
    };
    std::vector<op> ops;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < common; ++k) {
        // Lines are compared at equal positions with no search for a shift, so a line inserted in
        // the middle would make the lines after it show as replaced wherever they differ.
        if (a[k] == b[k]) {
            ops.push_back({' ', a[k]});
        } else {
            ops.push_back({'-', a[k]});
            ops.push_back({'+', b[k]});
        }
    }
    // Keep each line's removal before its addition, runs of them together.
    std::vector<op> grouped;
    // Two neighbouring changed lines come out of the loop above as -1 +1 -2 +2; this makes them -1
    // -2 +1 +2. An unchanged line ends a run and keeps its place.
    for (std::size_t k = 0; k < ops.size();) {
        if (ops[k].kind == ' ') {
            grouped.push_back(ops[k++]);
            continue;
        }
        std::size_t e = k;
        while (e < ops.size() && ops[e].kind != ' ') ++e;
        for (std::size_t j = k; j < e; ++j)
            if (ops[j].kind == '-') grouped.push_back(ops[j]);
        for (std::size_t j = k; j < e; ++j)
            if (ops[j].kind == '+') grouped.push_back(ops[j]);
        k = e;
    }
    ops = std::move(grouped);
    // At most one of these two loops has work: past the common length only the longer text has
    // lines.
    for (std::size_t k = common; k < a.size(); ++k) ops.push_back({'-', a[k]});
    for (std::size_t k = common; k < b.size(); ++k) ops.push_back({'+', b[k]});

    constexpr std::size_t CONTEXT = 3;
    std::string out = "--- a/" + name + "\n+++ b/" + name + "\n";
    std::size_t k = 0;
    std::size_t old_no = 1, new_no = 1;  // the line numbers at ops[k]
    while (k < ops.size()) {
        std::size_t first = k;
        while (first < ops.size() && ops[first].kind == ' ') ++first;
        if (first == ops.size()) break;
        // A hunk opens up to three unchanged lines before its first change, but not before k,
        // where the last hunk stopped. The lines skipped are in both texts, so both line numbers
        // move on.
        const std::size_t start = first > k + CONTEXT ? first - CONTEXT : k;
        for (std::size_t j = k; j < start; ++j) {
            ++old_no;
            ++new_no;
        }
        // The hunk ends where more than 2 * CONTEXT unchanged lines follow a change.
        std::size_t end = first, quiet = 0;
        for (std::size_t j = first; j < ops.size(); ++j) {
            if (ops[j].kind == ' ') {
                if (++quiet > 2 * CONTEXT) break;
            } else {
                quiet = 0;
                end = j + 1;
            }
        }
        // end is one past the last change, and up to three unchanged lines follow it. A hunk
        // closes before the end of the text only after seven unchanged lines in a row: three go
        // here, three open the next hunk and at least one lies between, so hunks do not overlap.
        const std::size_t stop = std::min(ops.size(), end + CONTEXT);
        std::size_t old_count = 0, new_count = 0;
        for (std::size_t j = start; j < stop; ++j) {
            if (ops[j].kind != '+') ++old_count;
            if (ops[j].kind != '-') ++new_count;
        }
        out += "@@ -" + std::to_string(old_count ? old_no : old_no - 1) + "," + std::to_string(old_count) + " +" +
               std::to_string(new_count ? new_no : new_no - 1) + "," + std::to_string(new_count) + " @@\n";
        for (std::size_t j = start; j < stop; ++j) {
            out += ops[j].kind;
            out += ops[j].line;
            // Only the last line of a text can lack its line feed. The marker keeps that
            // difference visible, even when the feed is the only thing that changed.
            if (ops[j].line.empty() || ops[j].line.back() != '\n') out += "\n\\ No newline at end of file\n";
        }
        old_no += old_count;
        new_no += new_count;
        k = stop;
    }
    return out;
}

// The string files as strtool check binds them, read whole: a binary file
// through the store, a listing as text.
std::vector<string_file> read_bindings(platform::host& os, const settings& s) {
    string_store::store_kit kit(os);
    std::vector<std::pair<std::int16_t, std::string>> binds = s.binds;
    if (binds.empty()) {
        platform::text_reader cfg;
        if (cfg.open(kit.paths, "STR_MOD.CFG")) {
            std::string_view line;
            std::string dir;
            if (cfg.read_line(line) && cfg.read_line(line)) dir = std::string(line.substr(0, line.find('\0')));
            // failed() tells a read error from a file that is merely short; only the short file
            // may go on with an empty dir. EIO stands in when errno is 0.
            if (cfg.failed()) throw failure{FILE_ERROR, "cannot read STR_MOD.CFG: " + platform::reason(errno ? errno : EIO)};
            binds.emplace_back(4, dir + "MODS.STR");
        } else if (errno != ENOENT) {
            throw failure{FILE_ERROR, "cannot read STR_MOD.CFG: " + platform::reason(errno)};
        } else {
            binds.emplace_back(4, "MODS.STR");
        }
    }
    std::sort(binds.begin(), binds.end());
    std::vector<string_file> out;
    for (const auto& [file_no, name] : binds) {
        string_file f;
        f.file_no = file_no;
        f.name = name;
        f.host = kit.paths.to_host(name);
        // With no host path to be had, the bound name is tried as it is, which also gives the
        // messages below a name to show.
        if (f.host.empty()) f.host = name;
        // Which kind it is comes from its bytes, read once: a file that
        // cannot be read is never taken for the other kind.
        platform::file_buffer buffer;
        std::size_t size = 0;
        std::string reason;
        if (!platform::read_whole_file(os, f.host, buffer, size, reason))
            throw failure{FILE_ERROR, "cannot read string file " + f.host + " (file " + std::to_string(file_no) + "): " + reason};
        // At most the first 64 bytes decide the kind; the min keeps the view inside a shorter
        // file.
        if (string_store::looks_like_listing(std::string_view(buffer.data(), std::min<std::size_t>(size, 64)))) {
            f.is_listing = true;
            f.listing_bytes.assign(buffer.data(), size);
            string_store::listing l;
            string_store::listing_error why;
            // An error with a line number concerns the listing's content and is BAD_INPUT; one
            // without is FILE_ERROR.
            if (!string_store::read_listing(os, f.host, l, why))
                throw failure{why.line ? BAD_INPUT : FILE_ERROR, f.host + ": " + why.message};
            f.record_length = l.record_length;
            f.texts = std::move(l.texts);
            f.line_of = std::move(l.line_of);
        } else {
            // The store is opened by the name as bound, unlike the read above, which goes by host
            // path.
            if (kit.store.open_string_file(file_no, nullptr, name.c_str(), 0) != 0 ||
                !kit.store.read_all_strings(file_no, f.texts))
                throw failure{FILE_ERROR, "cannot read string file " + f.host + " (file " + std::to_string(file_no) + ")"};
            f.record_length = kit.store.record_length(file_no);
        }
        f.next = f.texts;
        out.push_back(std::move(f));
    }
    return out;
}

std::string placeholder(const std::string& pattern, std::int32_t text_no) {
    std::string out;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (pattern.compare(k, 3, "{n}") == 0) {
            out += std::to_string(text_no);
            // With the loop's own step this passes the three characters of "{n}".
            k += 2;
        } else {
            out += pattern[k];
        }
    }
    return out;
}

// Changes the plan in memory and touches no file. text_no must be at least 1, because the index is
// text_no - 1.
void add(string_file& f, std::int32_t text_no, const std::string& text) {
    if (text.find('\n') != std::string::npos || text.find('\0') != std::string::npos)
        throw failure{BAD_INPUT, "a text cannot hold a line feed or a NUL"};
    // One byte of a record is not available to the text: 64-byte records take at most 63. Testing
    // for a length below 1 first keeps a negative difference from turning into a huge size_t.
    if (f.record_length < 1 || text.size() > static_cast<std::size_t>(f.record_length - 1))
        throw failure{BAD_INPUT, "text " + std::to_string(text_no) + " (\"" + text + "\") does not fit the " +
                                     std::to_string(f.record_length) + "-byte records of " + f.host + "; nothing was changed"};
    // Adding text 12 to a file of 10 grows next to 12 entries and leaves text 11 empty.
    if (f.next.size() < static_cast<std::size_t>(text_no)) f.next.resize(static_cast<std::size_t>(text_no));
    f.next[static_cast<std::size_t>(text_no) - 1] = text;
    f.added[text_no] = text;
}

// A listing's bytes with the added texts: a record it lists empty gets its
// text on its own line, the others are added at the end.
std::string new_listing(const string_file& f) {
    std::vector<std::string_view> lines = lines_of(f.listing_bytes);
    std::vector<std::string> replaced(lines.begin(), lines.end());
    std::string tail;
    // Without this, the first appended record would run on from a last line that has no line feed.
    if (!f.listing_bytes.empty() && f.listing_bytes.back() != '\n') tail += '\n';
    for (const auto& [text_no, text] : f.added) {
        const std::size_t k = static_cast<std::size_t>(text_no) - 1;
        const std::string line = std::to_string(text_no) + "\t" + text + "\n";
        if (k < f.line_of.size() && f.line_of[k] > 0 && f.line_of[k] <= replaced.size()) replaced[f.line_of[k] - 1] = line;
        else tail += line;
    }
    std::string out;
    for (const std::string& l : replaced) out += l;
    return out + tail;
}

// Writes one string file whole; false with why.
bool write_file(platform::host& os, const string_file& f, const std::vector<std::string>& texts, std::string& why,
                const std::string* listing = nullptr) {
    // For a listing, texts is not looked at: the bytes are those passed in listing, as when a file
    // is put back, or else those of new_listing. For a binary file it is the reverse: texts is the
    // whole content and listing is ignored.
    if (f.is_listing) return rewrite_text_file(os, f.host, listing ? *listing : new_listing(f), why);
    return rewrite_string_file(os, f.name, f.record_length, texts, why);
}

}  // namespace

int run_fix(platform::host& os, const std::vector<std::string>& args) {
    streams io{os};
    settings s;
    try {
        s = parse(args);
    } catch (const usage_error& e) {
        io.say(e.message + " (see strtool fix --help)");
        return USAGE;
    }
    // Help is answered before any config is read, so a broken strtool.toml does not get in its
    // way.
    if (s.help) {
        io.out(HELP);
        return io.failed ? FILE_ERROR : OK;
    }
    try {
        // strtool.toml as strtool check reads it; PATHs, when given, are the trees instead of its root.
        check_settings loaded;
        std::string config_why;
        if (!load_check_settings(os, s.cli, "", loaded, config_why)) {
            io.say(config_why);
            return USAGE;
        }
        s.opts = std::move(loaded.opts);
        s.binds = std::move(loaded.binds);
        s.merged = std::move(loaded.merged);
        // Only the trees to walk change. s.merged.root stays, so the ignore globs below are still
        // matched from the merged root.
        if (!s.paths.empty()) s.opts.roots = s.paths;
        std::vector<string_file> files = read_bindings(os, s);
        std::uint64_t unreadable = 0;
        // Both modes test this count after check() and before they plan an edit.
        check::session session(os, s.opts, [&](const std::string& line) {
            io.say(line);
            ++unreadable;
        });
        // The session needs its bindings before check() runs, as it compares the sources with
        // them.
        for (const string_file& f : files) {
            check::bound_file b;
            b.file_no = f.file_no;
            b.path = f.host;
            b.texts = f.texts;
            session.bind(std::move(b));
        }

        // The source an extract rewrites, before and after.
        std::string source_path, source_old, source_new;
        if (s.add_missing) {
            session.check();
            // A source that was not read may use texts the plan would miss, so a partial view is
            // not acted on.
            if (unreadable > 0) throw failure{FILE_ERROR, "some files could not be read; nothing was changed"};
            for (const std::string& path : session.source_paths()) {
                // What check does not report, fix does not act on.
                const std::string rel = below_root(s.merged.root, path);
                if (std::any_of(s.merged.ignore_paths.begin(), s.merged.ignore_paths.end(),
                                [&](const std::string& g) { return check::glob_match(g, rel); }))
                    continue;
                for (const check::report_line& l : session.findings_of(path)) {
                    // Other findings need a decision from the programmer and are left alone. A
                    // number below 1 names no record that could be filled.
                    if (l.what != check::rule::missing_text || l.text_no < 1) continue;
                    // A text used in several places may be reported several times; once add() has
                    // put its number in f.added, the rest are passed over.
                    for (string_file& f : files)
                        if (f.file_no == l.file_no && !f.added.count(l.text_no)) add(f, l.text_no, placeholder(*s.add_missing, l.text_no));
                }
            }
        } else {
            // FILE:LINE:COL, the file name itself may hold colons.
            const std::size_t c2 = s.extract.rfind(':');
            // Searching from the right splits "a:b.c:12:5" into "a:b.c", 12 and 5. The test for c2
            // == 0 keeps c2 - 1 from wrapping round to a huge position.
            const std::size_t c1 = c2 == std::string::npos || c2 == 0 ? std::string::npos : s.extract.rfind(':', c2 - 1);
            long line = 0, col = 0;
            if (c1 == std::string::npos || c1 == 0 || !parse_small(s.extract.substr(c1 + 1, c2 - c1 - 1), 999999, line) ||
                !parse_small(s.extract.substr(c2 + 1), 999999, col) || line < 1 || col < 1) {
                io.say("--extract takes FILE:LINE:COL with LINE and COL from 1, not \"" + s.extract + "\" (see strtool fix --help)");
                return USAGE;
            }
            source_path = s.extract.substr(0, c1);
            platform::file_buffer buffer;
            std::size_t size = 0;
            std::string why;
            if (!platform::read_whole_file(os, source_path, buffer, size, why))
                throw failure{FILE_ERROR, "cannot read " + source_path + ": " + why};
            source_old.assign(buffer.data(), size);
            // The place as a byte offset: the line's start, then the column.
            std::size_t offset = 0;
            for (long l = 1; l < line; ++l) {
                offset = source_old.find('\n', offset);
                if (offset == std::string::npos) throw failure{BAD_INPUT, source_path + " has no line " + std::to_string(line)};
                ++offset;
            }
            // COL counts from 1, so column 5 lies four bytes after the line's start. An offset
            // past the end of the file is cut to its size in the next statement.
            offset += static_cast<std::size_t>(col - 1);
            // The literal is looked up before check(), so a wrong place is reported without
            // walking the whole tree.
            const auto lit = literal_in_call(source_old, std::min(offset, source_old.size()), why);
            if (!lit) throw failure{BAD_INPUT, s.extract + ": " + why};
            session.check();
            if (unreadable > 0) throw failure{FILE_ERROR, "some files could not be read; nothing was changed"};
            string_file* target = nullptr;
            // The lowest number is picked by comparison, so this does not depend on the order of
            // files.
            for (string_file& f : files)
                if (!target || f.file_no < target->file_no) target = &f;
            if (!target) throw failure{FILE_ERROR, "no string file is bound"};
            std::string call;
            // A call tied to the target file comes first, since it needs no file number: for text
            // 12 of file 4, NAME=4 gives NAME(12) and a plain NAME gives NAME(4, 12). The test of
            // call.empty() makes the first match in each loop win.
            for (const check::call_name& c : s.opts.calls)
                if (c.fixed_file == target->file_no && call.empty()) call = c.name + "(";
            for (const check::call_name& c : s.opts.calls)
                if (c.fixed_file < 0 && call.empty()) call = c.name + "(" + std::to_string(target->file_no) + ", ";
            if (call.empty()) throw failure{USAGE, "no call names texts of file " + std::to_string(target->file_no)};
            const std::vector<std::int32_t> free = session.free_records(target->file_no);
            if (free.empty()) throw failure{BAD_INPUT, target->host + " has no free record"};
            add(*target, free.front(), lit->value);
            // Bytes from begin up to, not including, end are replaced by the call; the rest of the
            // source is kept byte for byte.
            source_new = source_old.substr(0, lit->begin) + call + std::to_string(free.front()) + ")" +
                         source_old.substr(lit->end);
        }

        std::size_t added = 0;
        for (const string_file& f : files) added += f.added.size();
        const std::string verb = s.dry_run ? "would add " : "added ";
        if (s.dry_run) {
            std::string diff;
            for (const string_file& f : files) {
                if (f.added.empty()) continue;
                // A listing is compared in its own bytes. A binary file has no lines to compare,
                // so its texts are rendered as a listing before and after.
                if (f.is_listing) diff += unified_diff(f.listing_bytes, new_listing(f), f.host);
                else diff += unified_diff(listing_text(f.record_length, f.texts), listing_text(f.record_length, f.next), f.host);
            }
            if (!source_path.empty()) diff += unified_diff(source_old, source_new, source_path);
            io.out(diff);
            if (io.failed) throw failure{FILE_ERROR, "cannot write standard output: " + platform::reason(errno)};
        } else {
            // The pointers stay good because files is not resized from here on.
            std::vector<const string_file*> written;
            std::string why;
            // String files are written before the source, so that the source calls a new record
            // only once the record is there. Files without added texts are not rewritten.
            for (const string_file& f : files) {
                if (f.added.empty()) continue;
                if (!write_file(os, f, f.next, why)) {
                    // Those written already go back as they were.
                    for (const string_file* w : written) {
                        std::string ignored;
                        // Passing both the old texts and the old bytes serves either kind of file.
                        // If one cannot be put back, that is reported and the others are still
                        // tried.
                        if (!write_file(os, *w, w->texts, ignored, &w->listing_bytes))
                            io.say("could not put " + w->host + " back as it was: " + ignored);
                    }
                    throw failure{FILE_ERROR, why + "; " + f.host + " is unchanged"};
                }
                written.push_back(&f);
            }
            // If the source cannot be written, nothing calls the new text, so the string file goes
            // back as well.
            if (!source_path.empty() && !rewrite_text_file(os, source_path, source_new, why)) {
                for (const string_file* w : written) {
                    std::string ignored;
                    if (!write_file(os, *w, w->texts, ignored, &w->listing_bytes))
                        io.say("could not put " + w->host + " back as it was: " + ignored);
                    else
                        io.say(w->host + " is as it was");
                }
                throw failure{FILE_ERROR, why + "; " + source_path + " is unchanged"};
            }
        }
        // The summary goes to standard error, which leaves the diff alone on standard output,
        // ready to be piped into patch.
        for (const string_file& f : files)
            if (!f.added.empty())
                io.say(verb + std::to_string(f.added.size()) + (f.added.size() == 1 ? " text" : " texts") + " to " + f.host);
        io.say(verb + std::to_string(added) + (added == 1 ? " text" : " texts") + " in all");
        return OK;
    } catch (const failure& f) {
        io.say(f.message);
        return f.status;
    } catch (const std::bad_alloc&) {
        io.say("out of memory; nothing was changed");
        return FILE_ERROR;
    }
}

}  // namespace strtool
