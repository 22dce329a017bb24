/*
 * Runs the check command from its arguments to an exit status. parse turns the words into settings
 * or throws usage_error; run_check then merges in the config, reads the baseline and file list,
 * builds a session, binds string files, checks, drops ignored and accepted findings, and last
 * writes the report or a new baseline. The order matters: a bad baseline or file list ends the run
 * before the scan, and the totals that decide the status are read after the drop. Output goes
 * through streams, which remembers a failed write so that it can still change the status at the
 * end.
 */
#include "tools/strtool/check_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "check/glob.h"
#include "check/session.h"
#include "platform/host.h"
#include "platform/replace_file.h"
#include "platform/whole_file.h"
#include "tools/strtool/baseline.h"
#include "tools/strtool/check_settings.h"
#include "tools/strtool/config_file.h"

namespace strtool {
namespace {

// These values are the process's contract with scripts and are spelled out in HELP. UNREADABLE
// also covers output that could not be written and running out of memory.
enum status : int { CLEAN = 0, FINDINGS = 1, USAGE = 2, UNREADABLE = 3 };

// Option names, defaults and exit statuses are repeated here by hand, so a change in parse or
// status needs one here too.
const char* const HELP =
    "usage: strtool check [OPTIONS] [PATH...]\n"
    "Checks every C source (*.c, *.h, any case) of the tree against the bound string files. The tree (--root,\n"
    "else the config's root, else .) is always read whole for definitions and uses; PATHs (files and folders)\n"
    "choose which files are reported on (default: all).\n"
    "\n"
    "  --bind N=FILE        bind string file (or listing) FILE to file number N (0..6); repeatable. Without any\n"
    "                       binding: file 4 is line 2 of ./STR_MOD.CFG + MODS.STR, else ./MODS.STR when present\n"
    "  --call NAME          also check calls NAME(file number, text number)\n"
    "  --call NAME=N        also check calls NAME(text number) on file number N\n"
    "  --include GLOB       scan the files matching GLOB instead of *.c and *.h; repeatable\n"
    "  --exclude GLOB       skip files and folders matching GLOB; repeatable\n"
    "                       (a GLOB without / is matched against the name, with / against the path in the tree)\n"
    "  --define NAME[=VALUE]  NAME is a macro with VALUE (default 1) above every definition in the tree\n"
    "  --undefine NAME      the tree's #defines of NAME do not count\n"
    "  --root DIR           the tree to read (default: the config's root, else .)\n"
    "  --files-from FILE    report on the files listed in FILE, one a line (- for standard input); relative\n"
    "                       names are from the tree's root, names of files that are not there are skipped\n"
    "  --config FILE        read settings from FILE instead of the strtool.toml found upward from here\n"
    "  --print-config       print the settings in force and exit\n"
    "  --no-ignore          do not honour .gitignore and .ignore files\n"
    "  --baseline FILE      findings recorded in FILE are accepted: only new ones are shown and counted\n"
    "  --write-baseline FILE  record today's findings in FILE and exit\n"
    "  --format FORMAT      text (default), json, sarif or github (workflow annotations)\n"
    "  --format-call NAME=POS  argument POS (from 1) of NAME is a printf format: a text passed there\n"
    "                       must fit the arguments after it (default printf=1 fprintf=2 sprintf=2\n"
    "                       snprintf=3); repeatable\n"
    "  --report-unused-suppressions  warn about \"strtool: ignore\" comments that silence nothing\n"
    "  --color WHEN         auto (default: on a terminal, unless NO_COLOR is set or TERM=dumb), always or never\n"
    "  --strict             warnings count as errors for the exit status\n"
    "  -q, --quiet          print no findings and no summary, only the exit status (errors still go to stderr)\n"
    "  -j N, --jobs N       scan with N threads (default: one per CPU this process may use)\n"
    "  -h, --help           this text\n"
    "\n"
    "Rules: missing-text, unbound-file, out-of-range, format-mismatch (errors); not-constant,\n"
    "unused-text, unused-suppression, malformed-annotation (warnings); duplicate-text (note).\n"
    "In a source, /* strtool: ignore [RULE...] */ silences findings on its line and the next, and\n"
    "/* strtool: uses N:M[..K]... */ marks texts used.\n"
    "Exit status: 0 no error, 1 errors (or warnings with --strict), 2 usage or a bad config, baseline or\n"
    "file list, 3 a source or string file could not be read.\n";

// What the command line says, before the config is merged in.
struct settings : option_values {
    // Handed to the session as typed, unlike names from --files-from, which are first joined to
    // the root.
    std::vector<std::string> paths;
    // Unset means the option was not given; an empty value cannot get in, because parse refuses
    // it.
    std::optional<std::string> files_from, baseline, write_baseline;
    enum { text, json, sarif, github } format = text;
    enum { automatic, always, never } color = automatic;
    bool help = false;
    bool quiet = false;
    bool print_config = false;
};

// Thrown by parse at the first bad argument. run_check prints the message with a pointer to --help
// and returns USAGE, so no later argument is looked at.
struct usage_error {
    std::string message;
};

// Goes through the words once, left to right. Flags without a value are dealt with first; what is
// left is split into a name in arg and its value, whichever way it was spelled, and then one chain
// of comparisons stores it. args[0] is skipped, so the options must start at index 1.
settings parse(const std::vector<std::string>& args) {
    settings s;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and an empty word count as paths, and after "--" so does everything else,
        // which lets a file name start with a dash.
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
        if (arg == "--strict" || arg == "-q" || arg == "--quiet" || arg == "--no-ignore" || arg == "--print-config") {
            if (arg == "--strict") s.strict = true;
            else if (arg == "--no-ignore") s.no_ignore = true;
            else if (arg == "--print-config") s.print_config = true;
            else s.quiet = true;
            continue;
        }
        if (arg == "--report-unused-suppressions") {
            s.report_unused_suppressions = true;
            continue;
        }
        std::string value;
        const std::size_t eq = arg.find('=');
        // Cuts at the first "=" only, so "--define=A=1" gives the name "--define" and the value
        // "A=1".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg.size() > 2 && arg.rfind("-j", 0) == 0) {
            // The joined short form: "-j8" becomes "-j" with the value "8".
            value = arg.substr(2);
            arg = "-j";
        } else {
            // A new option that takes a value must be added here as well as to the chain below, or
            // only its "--name=value" form works. The test comes before the next word is taken, so
            // a misspelt last option is called unknown and not short of a value.
            const bool known = arg == "--bind" || arg == "--call" || arg == "--include" || arg == "--exclude" ||
                               arg == "--format" || arg == "--color" || arg == "-j" || arg == "--jobs" ||
                               arg == "--define" || arg == "--undefine" || arg == "--root" || arg == "--config" ||
                               arg == "--files-from" || arg == "--baseline" || arg == "--write-baseline" ||
                               arg == "--format-call";
            if (!known) throw usage_error{"unknown option \"" + arg + "\""};
            if (i + 1 >= args.size()) throw usage_error{arg + " needs a value"};
            // The next word is taken whatever it looks like: "--exclude --strict" excludes the
            // pattern "--strict" and does not turn strict on.
            value = args[++i];
        }
        // For options that may appear once. The empty test is needed for the "--root=" form, which
        // gets here with a value of "". By now arg holds the bare name, so the messages do not
        // repeat the value.
        auto once = [&](std::optional<std::string>& slot) {
            if (value.empty()) throw usage_error{arg + " needs a value"};
            if (slot) throw usage_error{arg + " is given twice"};
            slot = value;
        };
        if (arg == "--bind" || arg == "--call") {
            // Both helpers store the result themselves and return an error message, empty when the
            // value was good.
            const std::string wrong = arg == "--bind" ? take_bind(value, s.binds) : take_call(value, s.calls);
            if (!wrong.empty()) throw usage_error{wrong};
        } else if (arg == "--include") {
            s.includes.push_back(value);
        } else if (arg == "--exclude") {
            s.excludes.push_back(value);
        } else if (arg == "--define") {
            std::pair<std::string, std::string> d;
            // The parsed pair serves only as a check, so that a mistake is reported as a usage
            // error; the text is stored as typed. --format-call below works the same way.
            if (!parse_define(value, d)) throw usage_error{"--define takes NAME or NAME=VALUE, not \"" + value + "\""};
            s.defines.push_back(value);
        } else if (arg == "--undefine") {
            if (!valid_name(value)) throw usage_error{"--undefine takes a NAME, not \"" + value + "\""};
            s.undefines.push_back(value);
        } else if (arg == "--root") {
            once(s.root);
        } else if (arg == "--config") {
            once(s.config);
        } else if (arg == "--files-from") {
            once(s.files_from);
        } else if (arg == "--baseline") {
            once(s.baseline);
        } else if (arg == "--write-baseline") {
            once(s.write_baseline);
        } else if (arg == "--format") {
            // No once here: when --format is repeated, the last one wins, and the same goes for
            // --color and --jobs.
            if (value == "text") s.format = settings::text;
            else if (value == "json") s.format = settings::json;
            else if (value == "sarif") s.format = settings::sarif;
            else if (value == "github") s.format = settings::github;
            else throw usage_error{"--format is text, json, sarif or github, not \"" + value + "\""};
        } else if (arg == "--format-call") {
            const std::optional<check::format_call> c = check::parse_format_call(value);
            if (!c) throw usage_error{"--format-call takes NAME=POS with POS from 1 to 127, not \"" + value + "\""};
            s.format_calls.push_back(value);
        } else if (arg == "--color") {
            if (value == "auto") s.color = settings::automatic;
            else if (value == "always") s.color = settings::always;
            else if (value == "never") s.color = settings::never;
            else throw usage_error{"--color is auto, always or never, not \"" + value + "\""};
        } else if (arg == "-j" || arg == "--jobs") {
            long n = 0;
            // Zero is refused separately, so n is at least 1 when it is cast to unsigned.
            if (!parse_small(value, 1024, n) || n < 1)
                throw usage_error{arg + " takes a number of threads from 1 to 1024, not \"" + value + "\""};
            s.jobs = static_cast<unsigned>(n);
        } else {
            // Reached through the "=" form, which skips the known list: an unknown name, or a flag
            // that takes no value, as in "--quiet=1".
            throw usage_error{"unknown option \"" + arg + "\""};
        }
    }
    return s;
}

// dir joined with a relative path; "." and "" add nothing.
std::string join(const std::string& dir, const std::string& path) {
    // An absolute path is kept as it is. join("src", "a.c") and join("src/", "a.c") both give
    // "src/a.c". The test for an empty dir must stay ahead of dir.back() below.
    if (path.empty() || path[0] == '/' || dir.empty() || dir == "." || dir == "./") return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

// The lines of a file list, without empty ones; "-" is standard input.
bool read_file_list(platform::host& os, const std::string& name, std::vector<std::string>& lines, std::string& why) {
    platform::file_buffer buffer;
    std::size_t size = 0;
    if (name == "-") {
        // The buffer starts at 64 KiB and doubles each time it is full, so ten doublings reach
        // this limit.
        constexpr std::size_t LIMIT = 64u << 20;  // a file list, not a tree's sources
        buffer.resize(1u << 16);
        for (;;) {
            // Room is made before each read, because a read of zero bytes would return 0 and be
            // taken for the end of the input.
            if (size == buffer.size()) {
                if (buffer.size() >= LIMIT) {
                    why = "cannot read the file list on standard input: longer than 64 MiB";
                    return false;
                }
                buffer.resize(buffer.size() * 2);
            }
            const ssize_t n = os.read(0, buffer.data() + size, buffer.size() - size);
            // A signal that interrupts the read is no error; the same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = "cannot read the file list on standard input: " + platform::reason(errno);
                return false;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
    } else if (!platform::read_whole_file(os, name, buffer, size, why)) {
        why = "cannot read file list " + name + ": " + why;
        return false;
    }
    // The views point into buffer, which ends with this function, so each line kept is copied into
    // a string of its own.
    std::string_view all(buffer.data(), size);
    while (!all.empty()) {
        const std::size_t nl = all.find('\n');
        // With no newline left, nl is npos and substr takes the rest, so a last line without a
        // newline still counts.
        std::string_view line = all.substr(0, nl);
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
        // Lists with CRLF line ends work too: "a.c\r\n" gives "a.c", and a line holding only "\r"
        // is dropped as empty.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return true;
}

// Standard output and error through the host, as bytes.
struct streams {
    // Failures on standard output are kept in failed, which no later success clears, so callers
    // can write freely and test it once at the end. Failures on standard error are ignored, as
    // there is nowhere left to report them.
    platform::host& os;
    bool failed = false;
    void out(std::string_view bytes) {
        if (!bytes.empty() && !os.write_all(1, bytes.data(), bytes.size())) failed = true;
    }
    void err(std::string_view bytes) {
        if (!bytes.empty()) (void)os.write_all(2, bytes.data(), bytes.size());
    }
    void say(const std::string& line) { err("strtool check: " + line + "\n"); }
};

// Writes bytes as the whole of path, in place at once (a reader sees the old
// file or the new one). False with why naming the file and the reason.
bool write_file(platform::host& os, const std::string& path, const std::string& bytes, std::string& why) {
    std::string target;
    bool exists = false;
    struct stat old;
    if (!platform::resolve_final(os, path, target, exists, old)) {
        why = "cannot write " + path + ": " + platform::reason(errno);
        return false;
    }
    platform::file_replacement next(os);
    // The steps run in this order and stop at the first that fails, so commit is reached only with
    // all bytes written and the attributes set. old is passed on only when the file exists.
    if (!next.create(target, ".strtool-") || !os.write_all(next.fd(), bytes.data(), bytes.size()) ||
        !next.take_attributes(exists ? &old : nullptr) || !next.commit()) {
        // The message is built while next is still alive, so its destructor cannot change errno
        // first.
        why = "cannot write " + path + ": " + platform::reason(errno);
        return false;
    }
    return true;
}

}  // namespace

// when is 1 for always, -1 for never and 0 for auto; only auto looks at the other arguments. The
// environment comes in as parameters, null when a variable is unset: (0, true, "", nullptr) gives
// false, while (1, false, "1", "dumb") gives true.
bool color_wanted(int when, bool terminal, const char* no_color, const char* term) {
    if (when != 0) return when == 1;
    if (no_color) return false;  // set, whatever its value (an empty one too)
    if (term && std::string_view(term) == "dumb") return false;
    return terminal;
}

namespace {

// Hands the session to the process's exit instead of freeing it, when the
// process is about to end anyway. The pointer keeps it reachable, so a leak
// checker does not count it (volatile: the store is not optimised away).
check::session* volatile session_left_at_exit = nullptr;
// Must be declared after the unique_ptr it refers to: locals are destroyed in reverse, so this
// releases the session before the pointer would delete it. It works on every way out of the block,
// exceptions included. With exiting false it does nothing and the session is freed as usual.
struct left_at_exit {
    std::unique_ptr<check::session>& owned;
    bool exiting;
    ~left_at_exit() {
        if (exiting) session_left_at_exit = owned.release();
    }
};

}  // namespace

// exiting tells that the process ends right after this call, so the session need not be freed. A
// caller that goes on running must pass false.
int run_check(platform::host& os, const std::vector<std::string>& args, bool exiting) {
    streams io{os};
    settings s;
    try {
        s = parse(args);
    } catch (const usage_error& e) {
        io.say(e.message + " (see strtool check --help)");
        return USAGE;
    }
    // Answered before the config is loaded, so a broken config cannot keep the help from being
    // shown.
    if (s.help) {
        io.out(HELP);
        return io.failed ? UNREADABLE : CLEAN;
    }

    try {
        // The config: --config FILE, else strtool.toml from here upward.
        std::string why;
        // Owns what merged, opts and binds below refer to, so it has to live as long as they are
        // used.
        check_settings loaded;
        if (!load_check_settings(os, s, "", loaded, why)) {
            io.say(why);
            return USAGE;
        }
        const config_file& merged = loaded.merged;
        check::session_options& opts = loaded.opts;
        const std::vector<std::pair<std::int16_t, std::string>>& binds = loaded.binds;
        // Returns before the baseline and the file list are opened, so problems in those do not
        // show up with --print-config.
        if (s.print_config) {
            io.out(to_toml(merged));
            return io.failed ? UNREADABLE : CLEAN;
        }
        const std::string& root = merged.root;

        baseline accepted;
        if (s.baseline) {
            platform::file_buffer bytes;
            std::size_t size = 0;
            // A bad baseline or file list gives USAGE, as HELP states; UNREADABLE is for sources
            // and string files.
            if (!platform::read_whole_file(os, *s.baseline, bytes, size, why)) {
                io.say("cannot read baseline " + *s.baseline + ": " + why);
                return USAGE;
            }
            if (!accepted.parse(*s.baseline, std::string_view(bytes.data(), size), why)) {
                io.say(why);
                return USAGE;
            }
        }
        std::vector<std::string> listed;
        if (s.files_from) {
            std::vector<std::string> lines;
            if (!read_file_list(os, *s.files_from, lines, why)) {
                io.say(why);
                return USAGE;
            }
            for (const std::string& l : lines) listed.push_back(join(root, l));  // as `git diff --name-only` names them
        }

        // Set before the session is built, since opts goes to its constructor. Uses are kept for
        // the JSON format alone.
        opts.keep_uses = s.format == settings::json;
        auto owned = std::make_unique<check::session>(os, opts, [&io](const std::string& line) { io.say(line); });
        const left_at_exit leave{owned, exiting};
        check::session& session = *owned;
        for (const auto& [file_no, name] : binds) session.bind(file_no, name);
        // A single binding is enough to turn the default off; the two are not combined.
        if (binds.empty()) session.bind_default();
        // Tests files_from and not listed, so an empty list still goes to check_chosen and does
        // not turn into a report on the whole tree.
        if (s.paths.empty() && !s.files_from) session.check();
        else session.check_chosen(s.paths, listed);

        // What is not shown: paths the config ignores, and what the baseline accepts.
        std::vector<baseline_entry> today;
        std::uint64_t ignored = 0, baselined = 0;
        // Findings are made into lines only when something may take them out.
        const bool may_drop = !merged.ignore_paths.empty() || s.baseline || s.write_baseline;
        // Called in both cases, and before totals is read below.
        if (!may_drop) (void)session.drop_findings(nullptr);
        else (void)session.drop_findings([&](const check::report_line& l) {
            const std::string rel = below_root(root, l.path);
            // Ignored paths go first, so a finding there is neither recorded in a new baseline nor
            // uses up an entry of the old one.
            for (const std::string& g : merged.ignore_paths)
                if (check::glob_match(g, rel)) {
                    ++ignored;
                    return true;
                }
            baseline_entry e{check::info(l.what).id, rel, l.file_no, l.text_no, fold_blanks(l.call)};
            // Recorded before the old baseline is asked, so with both options the new file holds
            // accepted findings as well as new ones.
            if (s.write_baseline) today.push_back(e);
            // accept uses up an entry, so it must run once per finding. With one entry and two
            // equal findings, the first is dropped and the second is shown.
            if (s.baseline && accepted.accept(e)) {
                ++baselined;
                return true;
            }
            return false;
        });
        const check::summary& totals = session.totals();

        if (s.write_baseline) {
            // Findings from unread files would be absent from the baseline and come up as new
            // later, so nothing is written.
            if (totals.unreadable) {
                io.say("baseline " + *s.write_baseline + " not written: some files could not be read");
                return UNREADABLE;
            }
            if (!write_file(os, *s.write_baseline, baseline::write(today), why)) {
                io.say(why);
                return UNREADABLE;
            }
            if (!s.quiet)
                io.say("wrote " + std::to_string(today.size()) + " finding" + (today.size() == 1 ? "" : "s") + " to " +
                       *s.write_baseline);
            // Recording is a success however many findings there are; they are not printed either.
            return CLEAN;
        }

        if (!s.quiet) {
            // Turns the setting into the 1, -1 or 0 that color_wanted expects.
            const int when = s.color == settings::always ? 1 : s.color == settings::never ? -1 : 0;
            const bool color = color_wanted(when, os.is_terminal(1), std::getenv("NO_COLOR"), std::getenv("TERM"));
            const check::output_format format = s.format == settings::json    ? check::output_format::json
                                                : s.format == settings::sarif  ? check::output_format::sarif
                                                : s.format == settings::github ? check::output_format::github
                                                                               : check::output_format::text;
            session.write(format, color, [&io](std::string_view piece) { io.out(piece); });
            const std::string summary = session.summary_lines();
            // Gives each line its own "strtool check: " prefix. Every line must end in a newline,
            // the last one too: nl + 1 is where the next begins, and with nl at npos it would wrap
            // to 0.
            for (std::size_t at = 0; at < summary.size();) {
                const std::size_t nl = summary.find('\n', at);
                io.say(summary.substr(at, nl - at));
                at = nl + 1;
            }
            if (s.baseline) {
                std::string line = std::to_string(baselined) + " finding" + (baselined == 1 ? "" : "s") +
                                   " accepted by the baseline " + *s.baseline;
                if (const std::size_t gone = accepted.unused())
                    line += "; " + std::to_string(gone) + " of its entries" +
                            " no longer found (fixed: write the baseline again)";
                io.say(line);
            }
            if (ignored)
                io.say(std::to_string(ignored) + " finding" + (ignored == 1 ? "" : "s") + " in ignored paths");
        }
        // Tested ahead of the findings, so a report that was cut short does not pass for a
        // complete one with status FINDINGS or CLEAN.
        if (io.failed) {
            io.say("cannot write standard output: " + platform::reason(errno ? errno : EIO));
            return UNREADABLE;
        }
        // Outranks FINDINGS: with a file unread, the result is incomplete whatever was found.
        if (totals.unreadable) return UNREADABLE;
        // Read from merged and not from s, so that the config can set it too; unset means not
        // strict.
        const bool strict = merged.strict.value_or(false);
        // counts[0] holds errors and counts[1] warnings. With no errors and 3 warnings the status
        // is CLEAN, or FINDINGS under strict; notes do not affect it.
        const bool failing = totals.counts[0] > 0 || (strict && totals.counts[1] > 0);
        return failing ? FINDINGS : CLEAN;
    } catch (const std::bad_alloc&) {
        io.say("out of memory");
        return UNREADABLE;
    }
}

}  // namespace strtool
