#include "tools/strtool/check_command.h"

#include <new>
#include <string_view>

#include "check/session.h"
#include "platform/host.h"

namespace strtool {
namespace {

enum status : int { CLEAN = 0, FINDINGS = 1, USAGE = 2, UNREADABLE = 3 };

const char* const HELP =
    "usage: strtool check [OPTIONS] [PATH...]\n"
    "Checks every C source (*.c, *.h, any case) under each PATH (default .) against the bound string files.\n"
    "\n"
    "  --bind N=FILE        bind string file FILE to file number N (0..6); repeatable. Without --bind:\n"
    "                       file 4 is line 2 of ./STR_MOD.CFG + MODS.STR, else ./MODS.STR when present\n"
    "  --call NAME          also check calls NAME(file number, text number)\n"
    "  --call NAME=N        also check calls NAME(text number) on file number N\n"
    "  --include GLOB       scan the files matching GLOB instead of *.c and *.h; repeatable\n"
    "  --exclude GLOB       skip files and folders matching GLOB; repeatable\n"
    "                       (a GLOB without / is matched against the name, with / against the path)\n"
    "  --define NAME[=VALUE]  NAME is a macro with VALUE (default 1) above every definition in the tree\n"
    "  --undefine NAME      the tree's #defines of NAME do not count\n"
    "  --format FORMAT      text (default), json, sarif or github (workflow annotations)\n"
    "  --format-call NAME=POS  argument POS (from 1) of NAME is a printf format: a text passed there\n"
    "                       must fit the arguments after it (default printf=1 fprintf=2 sprintf=2\n"
    "                       snprintf=3); repeatable\n"
    "  --report-unused-suppressions  warn about \"strtool: ignore\" comments that silence nothing\n"
    "  --color WHEN         auto (default: on a terminal), always or never\n"
    "  --strict             warnings count as errors for the exit status\n"
    "  -j N, --jobs N       scan with N threads (default: one per CPU this process may use)\n"
    "  -h, --help           this text\n"
    "\n"
    "Rules: missing-text, unbound-file, out-of-range, format-mismatch (errors); not-constant,\n"
    "unused-text, unused-suppression, malformed-annotation (warnings); duplicate-text (note).\n"
    "In a source, /* strtool: ignore [RULE...] */ silences findings on its line and the next, and\n"
    "/* strtool: uses N:M[..K]... */ marks texts used.\n"
    "Exit status: 0 no error, 1 errors (or warnings with --strict), 2 usage,\n"
    "3 a source or string file could not be read.\n";

struct settings {
    check::session_options opts;
    std::vector<std::pair<std::int16_t, std::string>> binds;
    enum { text, json, sarif, github } format = text;
    enum { automatic, always, never } color = automatic;
    bool strict = false;
    bool help = false;
};

struct usage_error {
    std::string message;
};

bool parse_small(std::string_view s, long max, long& value) {
    if (s.empty() || s.size() > 6) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

bool valid_name(std::string_view n) {
    if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

settings parse(const std::vector<std::string>& args) {
    settings s;
    bool options_end = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            s.opts.roots.push_back(arg);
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
        if (arg == "--strict") {
            s.strict = true;
            continue;
        }
        if (arg == "--report-unused-suppressions") {
            s.opts.report_unused_suppressions = true;
            continue;
        }
        std::string value;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        } else if (arg.size() > 2 && arg.rfind("-j", 0) == 0) {
            value = arg.substr(2);
            arg = "-j";
        } else {
            const bool known = arg == "--bind" || arg == "--call" || arg == "--include" || arg == "--exclude" ||
                               arg == "--format" || arg == "--color" || arg == "-j" || arg == "--jobs" ||
                               arg == "--define" || arg == "--undefine" || arg == "--format-call";
            if (!known) throw usage_error{"unknown option \"" + arg + "\""};
            if (i + 1 >= args.size()) throw usage_error{arg + " needs a value"};
            value = args[++i];
        }
        if (arg == "--bind") {
            const std::size_t at = value.find('=');
            long n = 0;
            if (at == std::string::npos || !parse_small(value.substr(0, at), 6, n) || at + 1 == value.size())
                throw usage_error{"--bind takes N=FILE with N from 0 to 6, not \"" + value + "\""};
            for (const auto& b : s.binds)
                if (b.first == n) throw usage_error{"file number " + std::to_string(n) + " is bound twice"};
            s.binds.emplace_back(static_cast<std::int16_t>(n), value.substr(at + 1));
        } else if (arg == "--call") {
            const std::size_t at = value.find('=');
            check::call_name c;
            c.name = value.substr(0, at);
            long n = -1;
            if (!valid_name(c.name) || (at != std::string::npos && !parse_small(value.substr(at + 1), 6, n)))
                throw usage_error{"--call takes NAME or NAME=N with N from 0 to 6, not \"" + value + "\""};
            c.fixed_file = static_cast<std::int16_t>(n);
            bool replaced = false;
            for (auto& existing : s.opts.calls)
                if (existing.name == c.name) {
                    existing = c;
                    replaced = true;
                }
            if (!replaced) s.opts.calls.push_back(c);
        } else if (arg == "--include") {
            s.opts.includes.push_back(value);
        } else if (arg == "--exclude") {
            s.opts.excludes.push_back(value);
        } else if (arg == "--define") {
            const std::size_t at = value.find('=');
            std::string name = value.substr(0, at);
            if (!valid_name(name)) throw usage_error{"--define takes NAME or NAME=VALUE, not \"" + value + "\""};
            s.opts.defines.emplace_back(name, at == std::string::npos ? "1" : value.substr(at + 1));
        } else if (arg == "--undefine") {
            if (!valid_name(value)) throw usage_error{"--undefine takes a NAME, not \"" + value + "\""};
            s.opts.undefines.push_back(value);
        } else if (arg == "--format") {
            if (value == "text") s.format = settings::text;
            else if (value == "json") s.format = settings::json;
            else if (value == "sarif") s.format = settings::sarif;
            else if (value == "github") s.format = settings::github;
            else throw usage_error{"--format is text, json, sarif or github, not \"" + value + "\""};
        } else if (arg == "--format-call") {
            const std::optional<check::format_call> c = check::parse_format_call(value);
            if (!c) throw usage_error{"--format-call takes NAME=POS with POS from 1 to 127, not \"" + value + "\""};
            check::add_format_call(s.opts.format_calls, *c);
        } else if (arg == "--color") {
            if (value == "auto") s.color = settings::automatic;
            else if (value == "always") s.color = settings::always;
            else if (value == "never") s.color = settings::never;
            else throw usage_error{"--color is auto, always or never, not \"" + value + "\""};
        } else if (arg == "-j" || arg == "--jobs") {
            long n = 0;
            if (!parse_small(value, 1024, n) || n < 1)
                throw usage_error{arg + " takes a number of threads from 1 to 1024, not \"" + value + "\""};
            s.opts.jobs = static_cast<unsigned>(n);
        } else {
            throw usage_error{"unknown option \"" + arg + "\""};
        }
    }
    if (s.opts.roots.empty()) s.opts.roots.push_back(".");
    s.opts.keep_uses = s.format == settings::json;
    return s;
}

// Standard output and error through the host, as bytes.
struct streams {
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

}  // namespace

int run_check(platform::host& os, const std::vector<std::string>& args) {
    streams io{os};
    settings s;
    try {
        s = parse(args);
    } catch (const usage_error& e) {
        io.say(e.message + " (see strtool check --help)");
        return USAGE;
    }
    if (s.help) {
        io.out(HELP);
        return io.failed ? UNREADABLE : CLEAN;
    }

    try {
        check::session session(os, s.opts, [&io](const std::string& line) { io.say(line); });
        for (const auto& [file_no, name] : s.binds) session.bind(file_no, name);
        if (s.binds.empty()) session.bind_default();
        session.check();
        const bool color = s.color == settings::always || (s.color == settings::automatic && os.is_terminal(1));
        const check::output_format format = s.format == settings::json     ? check::output_format::json
                                            : s.format == settings::sarif  ? check::output_format::sarif
                                            : s.format == settings::github ? check::output_format::github
                                                                           : check::output_format::text;
        session.write(format, color, [&io](std::string_view piece) { io.out(piece); });
        const std::string summary = session.summary_lines();
        for (std::size_t at = 0; at < summary.size();) {
            const std::size_t nl = summary.find('\n', at);
            io.say(summary.substr(at, nl - at));
            at = nl + 1;
        }
        if (io.failed) {
            io.say("cannot write standard output");
            return UNREADABLE;
        }
        const check::summary& totals = session.totals();
        if (totals.unreadable) return UNREADABLE;
        const bool failing = totals.counts[0] > 0 || (s.strict && totals.counts[1] > 0);
        return failing ? FINDINGS : CLEAN;
    } catch (const std::bad_alloc&) {
        io.say("out of memory");
        return UNREADABLE;
    }
}

}  // namespace strtool
