#include "tools/strtool/check_command.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "check/checker.h"
#include "check/formats.h"
#include "check/glob.h"
#include "platform/binary_file.h"
#include "platform/directory_walk.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/random.h"
#include "platform/text_stream.h"
#include "platform/whole_file.h"
#include "string_store/string_store.h"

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
    "  --format FORMAT      text (default), json or sarif\n"
    "  --color WHEN         auto (default: on a terminal), always or never\n"
    "  --strict             warnings count as errors for the exit status\n"
    "  -j N, --jobs N       scan with N threads (default: one per core)\n"
    "  -h, --help           this text\n"
    "\n"
    "Rules: missing-text, unbound-file, out-of-range (errors); not-constant, unused-text (warnings);\n"
    "duplicate-text (note). Exit status: 0 no error, 1 errors (or warnings with --strict), 2 usage,\n"
    "3 a source or string file could not be read.\n";

struct settings {
    check::options opts;
    std::vector<std::pair<std::int16_t, std::string>> binds;
    std::vector<std::string> includes, excludes, roots;
    enum { text, json, sarif } format = text;
    enum { automatic, always, never } color = automatic;
    bool strict = false;
    bool help = false;
    unsigned jobs = 0;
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
            s.roots.push_back(arg);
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
                               arg == "--format" || arg == "--color" || arg == "-j" || arg == "--jobs";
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
            s.includes.push_back(value);
        } else if (arg == "--exclude") {
            s.excludes.push_back(value);
        } else if (arg == "--format") {
            if (value == "text") s.format = settings::text;
            else if (value == "json") s.format = settings::json;
            else if (value == "sarif") s.format = settings::sarif;
            else throw usage_error{"--format is text, json or sarif, not \"" + value + "\""};
        } else if (arg == "--color") {
            if (value == "auto") s.color = settings::automatic;
            else if (value == "always") s.color = settings::always;
            else if (value == "never") s.color = settings::never;
            else throw usage_error{"--color is auto, always or never, not \"" + value + "\""};
        } else if (arg == "-j" || arg == "--jobs") {
            long n = 0;
            if (!parse_small(value, 1024, n) || n < 1)
                throw usage_error{arg + " takes a number of threads from 1 to 1024, not \"" + value + "\""};
            s.jobs = static_cast<unsigned>(n);
        } else {
            throw usage_error{"unknown option \"" + arg + "\""};
        }
    }
    if (s.roots.empty()) s.roots.push_back(".");
    s.opts.cross_reference = s.format == settings::json;
    return s;
}

class selection : public platform::walk_filter {
public:
    explicit selection(const settings& s) : s_(s) {}
    bool enter(std::string_view dir) override { return !excluded(dir); }
    bool take(std::string_view file) override {
        if (excluded(file)) return false;
        if (s_.includes.empty()) return check::is_c_source(file);
        for (const std::string& g : s_.includes)
            if (check::glob_match(g, file)) return true;
        return false;
    }

private:
    bool excluded(std::string_view path) const {
        for (const std::string& g : s_.excludes)
            if (check::glob_match(g, path)) return true;
        return false;
    }
    const settings& s_;
};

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

// The string files: what --bind names, or the classic default.
std::vector<check::bound_file> bind_files(const settings& s, platform::host& os, streams& io,
                                          std::uint64_t& unreadable) {
    platform::path_lookup paths{os};
    platform::binary_files files{paths};
    platform::random_source random;
    string_store::store store{files, random};

    std::vector<std::pair<std::int16_t, std::string>> binds = s.binds;
    if (binds.empty()) {
        platform::text_reader cfg;
        if (cfg.open(paths, "STR_MOD.CFG")) {
            // As vordax does: line 2 is the string file directory, MODS.STR follows it directly.
            std::string_view line;
            std::string dir;
            if (cfg.read_line(line) && cfg.read_line(line)) dir = std::string(line.substr(0, line.find('\0')));
            binds.emplace_back(4, dir + "MODS.STR");
        } else {
            struct stat st;
            const std::string here = paths.to_host("MODS.STR");
            if (os.stat(here.c_str(), &st) == 0) binds.emplace_back(4, "MODS.STR");
        }
        if (binds.empty()) io.say("no string file bound: no --bind, no STR_MOD.CFG and no MODS.STR here");
    }
    std::sort(binds.begin(), binds.end());

    std::vector<check::bound_file> bound;
    for (const auto& [file_no, name] : binds) {
        check::bound_file b;
        b.file_no = file_no;
        b.path = paths.to_host(name);
        if (b.path.empty()) b.path = name;
        if (store.open_string_file(file_no, nullptr, name.c_str(), 0) != 0) {
            // The store says only that it failed; ask the host why.
            std::string why = "it cannot be opened";
            const int fd = os.open(b.path.c_str(), O_RDONLY);
            if (fd < 0) why = platform::reason(errno);
            else os.close(fd);
            io.say("cannot read string file " + b.path + " (file " + std::to_string(file_no) + "): " + why);
            b.readable = false;
            ++unreadable;
        } else if (!store.read_all_strings(file_no, b.texts)) {
            io.say("cannot read string file " + b.path + " (file " + std::to_string(file_no) + ")");
            b.readable = false;
            ++unreadable;
        }
        bound.push_back(std::move(b));
    }
    return bound;
}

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

    std::uint64_t unreadable = 0;
    std::vector<check::bound_file> bound = bind_files(s, os, io, unreadable);

    // Every source, once, in the order the walk found them.
    std::vector<std::string> sources;
    {
        selection pick(s);
        std::vector<platform::walk_error> errors;
        for (const std::string& root : s.roots) platform::walk_directory(os, root, pick, sources, errors);
        for (const platform::walk_error& e : errors) io.say("cannot read " + e.path + ": " + e.reason);
        unreadable += errors.size();
        if (s.roots.size() > 1) {  // one walk never finds a file twice; several may
            std::set<std::string> seen;
            std::vector<std::string> unique;
            for (std::string& p : sources)
                if (seen.insert(p).second) unique.push_back(std::move(p));
            sources = std::move(unique);
        }
    }

    check::checker checker(s.opts, std::move(bound));
    const std::size_t total = sources.size();
    unsigned jobs = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(total, 1)));

    std::vector<check::file_result> results(total);
    std::vector<std::string> read_errors(total);
    std::vector<std::unique_ptr<check::worker>> workers;
    for (unsigned k = 0; k < jobs; ++k) workers.push_back(checker.make_worker());

    const bool progress = os.is_terminal(2);
    const std::size_t step = std::max<std::size_t>(1, total / 200);
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex progress_lock;
    auto work = [&](check::worker& w) {
        platform::host own(os.ops());  // a host serves one thread
        std::vector<char> buffer;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= total) break;
            std::size_t size = 0;
            std::string why;
            if (platform::read_whole_file(own, sources[i], buffer, size, why))
                checker.scan(static_cast<std::uint32_t>(i), std::string_view(buffer.data(), size), w, results[i]);
            else
                read_errors[i] = why;
            const std::size_t n = done.fetch_add(1) + 1;
            if (progress && (n % step == 0 || n == total)) {
                std::lock_guard<std::mutex> hold(progress_lock);
                const std::string line = "\rstrtool check: " + std::to_string(n) + "/" + std::to_string(total) + " files";
                (void)own.write_all(2, line.data(), line.size());
            }
        }
    };
    // Runs job(worker) on every worker, each on a thread of its own.
    auto on_all = [&](auto job) {
        std::vector<std::thread> threads;
        for (unsigned k = 1; k < jobs; ++k) threads.emplace_back(job, std::ref(*workers[k]));
        job(*workers[0]);
        for (std::thread& t : threads) t.join();
    };
    on_all(work);
    // Calls whose arguments use names, once the whole tree's names are known.
    checker.resolve_names(sources, results, workers);
    std::atomic<std::size_t> next_named{0};
    on_all([&](check::worker& w) {
        for (std::size_t i; (i = next_named.fetch_add(1)) < total;)
            checker.judge_names(static_cast<std::uint32_t>(i), results[i], w);
    });
    if (progress && total > 0) io.err("\r\033[K");
    for (std::size_t i = 0; i < total; ++i) {
        if (read_errors[i].empty()) continue;
        io.say("cannot read " + sources[i] + ": " + read_errors[i]);
        ++unreadable;
    }

    check::result r = checker.finish(std::move(sources), results, workers, unreadable);
    const bool color = s.color == settings::always || (s.color == settings::automatic && os.is_terminal(1));
    switch (s.format) {
        case settings::text: io.out(check::format_text(r, color)); break;
        case settings::json:
            check::format_json(r, checker.bindings(), [&io](std::string_view piece) { io.out(piece); });
            break;
        case settings::sarif: io.out(check::format_sarif(r, checker.bindings())); break;
    }
    std::string summary = check::summary_lines(r);
    for (std::size_t at = 0; at < summary.size();) {
        const std::size_t nl = summary.find('\n', at);
        io.say(summary.substr(at, nl - at));
        at = nl + 1;
    }
    if (io.failed) {
        io.say("cannot write standard output");
        return UNREADABLE;
    }
    if (r.totals.unreadable) return UNREADABLE;
    const bool failing = r.totals.counts[0] > 0 || (s.strict && r.totals.counts[1] > 0);
    return failing ? FINDINGS : CLEAN;
}

}  // namespace strtool
