/*
 * Turns a command line's options and an optional strtool.toml into one check_settings.
 * load_check_settings settles on a config path, has load_config parse the file, and hands both
 * sources to merge; defaults_only runs the same merge with no config. merge fills two results side
 * by side: the merged config_file keeps the values as text, while the session options get them
 * parsed. The small parsers serve both sources, so a --call value meets the same test as a call
 * from the config.
 */
#include "tools/strtool/check_settings.h"

#include <algorithm>

namespace strtool {
namespace {

// dir joined with a relative path; "." and "" add nothing.
std::string join(const std::string& dir, const std::string& path) {
    // An absolute path ignores dir. With dir "src/tree", "a.str" becomes "src/tree/a.str".
    if (path.empty() || path[0] == '/' || dir.empty() || dir == "." || dir == "./") return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

// The command line over the config: a --bind replaces the config's binding of
// its number, lists add to the config's, --strict turns strict on. Config
// paths are from the config's root; the result's paths are as strtool opens
// them. False with why for a value of the config that is not valid.
bool merge(const option_values& s, const config_file* c, config_file& m, check::session_options& opts,
           std::vector<std::pair<std::int16_t, std::string>>& binds, std::string& why) {
    m = config_file();
    if (c) m = *c;
    const std::string config_root = c ? c->root : ".";
    // A root from the command line is taken as given, not joined to the config's folder.
    m.root = s.root ? *s.root : config_root;
    m.binds.clear();
    if (c)
        for (const auto& [n, f] : c->binds) m.binds.emplace_back(n, join(config_root, f));
    for (const auto& [n, f] : s.binds) {
        // Erasing before adding keeps one binding for a number: 4 = "a.str" in the config and
        // --bind 4=b.str leave only (4, "b.str").
        std::erase_if(m.binds, [n = n](const auto& b) { return b.first == n; });
        m.binds.emplace_back(n, f);
    }
    std::sort(m.binds.begin(), m.binds.end());
    binds = m.binds;
    const std::string where = c ? c->path + ": key " : "";
    for (const std::string& v : s.calls) m.calls.push_back(v);
    for (const std::string& v : m.calls) {
        check::call_name call;
        if (!parse_call(v, call)) {
            why = where + "\"check.calls\": expected NAME or NAME=N with N from 0 to 6, not \"" + v + "\"";
            return false;
        }
        bool replaced = false;
        // A name already in opts.calls is overwritten in place, not listed twice. The command
        // line's calls stand last in m.calls, so NAME=2 there wins over NAME=1 in the config.
        for (auto& existing : opts.calls)
            if (existing.name == call.name) {
                existing = call;
                replaced = true;
            }
        if (!replaced) opts.calls.push_back(call);
    }
    for (const std::string& v : s.includes) m.includes.push_back(v);
    for (const std::string& v : s.excludes) m.excludes.push_back(v);
    for (const std::string& v : s.defines) m.defines.push_back(v);
    for (const std::string& v : s.undefines) m.undefines.push_back(v);
    opts.includes = m.includes;
    opts.excludes = m.excludes;
    for (const std::string& v : m.defines) {
        std::pair<std::string, std::string> d;
        if (!parse_define(v, d)) {
            why = where + "\"check.define\": expected NAME or NAME=VALUE, not \"" + v + "\"";
            return false;
        }
        // Unlike calls, a repeated name is kept here, the config's entries ahead of the command
        // line's.
        opts.defines.push_back(d);
    }
    for (const std::string& v : m.undefines) {
        if (!valid_name(v)) {
            why = where + "\"check.undefine\": expected a NAME, not \"" + v + "\"";
            return false;
        }
        opts.undefines.push_back(v);
    }
    // The index of the matching rule is its slot in opts.levels, and a rule that is not named
    // keeps the level it had. The last arm would take any other word as off; parse_rules lets only
    // "off" get that far.
    for (const auto& [id, lvl] : m.rules)
        for (int r = 0; r < check::RULE_COUNT; ++r)
            if (id == check::info(static_cast<check::rule>(r)).id)
                opts.levels[static_cast<std::size_t>(r)] = lvl == "error"     ? static_cast<std::int8_t>(check::level::error)
                                                           : lvl == "warning" ? static_cast<std::int8_t>(check::level::warning)
                                                           : lvl == "note"    ? static_cast<std::int8_t>(check::level::note)
                                                                              : check::LEVEL_OFF;
    for (const std::string& v : s.format_calls) m.format_calls.push_back(v);
    for (const std::string& v : m.format_calls) {
        const std::optional<check::format_call> call = check::parse_format_call(v);
        if (!call) {
            why = where + "\"check.format-calls\": expected NAME=POS with POS from 1 to 127, not \"" + v + "\"";
            return false;
        }
        check::add_format_call(opts.format_calls, *call);
    }
    opts.report_unused_suppressions = s.report_unused_suppressions;
    // Without --strict the config's own value, or its absence, stands.
    if (s.strict) m.strict = true;
    opts.roots = {m.root};
    opts.jobs = s.jobs;
    opts.ignore_files = !s.no_ignore;
    return true;
}

}  // namespace

// Six digits at most keep value within 999999, so it cannot overflow even a 32-bit long. The
// length is tested before the digits, so "0000004" fails. value may be changed when the result is
// false, so test the result first.
bool parse_small(std::string_view s, long max, long& value) {
    if (s.empty() || s.size() > 6) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// The ranges are plain ASCII, so the locale plays no part. "x2" is valid and "2x" is not.
bool valid_name(std::string_view n) {
    if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

// "NAME" or "NAME=N", as --call and the config's calls take it.
bool parse_call(std::string_view value, check::call_name& c) {
    const std::size_t at = value.find('=');
    c.name = std::string(value.substr(0, at));
    // -1 stays when there is no "=N" and marks a call without a fixed file. "get=4" gives 4, "get"
    // gives -1, and "get=" fails because parse_small refuses an empty number.
    long n = -1;
    if (!valid_name(c.name) || (at != std::string_view::npos && !parse_small(value.substr(at + 1), 6, n))) return false;
    c.fixed_file = static_cast<std::int16_t>(n);
    return true;
}

// The binding is added only after each test has passed, so binds is untouched on an error. The
// first '=' splits the value: "4=a=b.str" binds file 4 to "a=b.str".
std::string take_bind(const std::string& value, std::vector<std::pair<std::int16_t, std::string>>& binds) {
    const std::size_t at = value.find('=');
    long n = 0;
    if (at == std::string::npos || !parse_small(value.substr(0, at), 6, n) || at + 1 == value.size())
        return "--bind takes N=FILE with N from 0 to 6, not \"" + value + "\"";
    for (const auto& b : binds)
        if (b.first == n) return "file number " + std::to_string(n) + " is bound twice";
    binds.emplace_back(static_cast<std::int16_t>(n), value.substr(at + 1));
    return {};
}

std::string take_call(const std::string& value, std::vector<std::string>& calls) {
    check::call_name c;
    // The parsed form is dropped: merge parses the text again, after the config's calls.
    if (!parse_call(value, c)) return "--call takes NAME or NAME=N with N from 0 to 6, not \"" + value + "\"";
    calls.push_back(value);
    return {};
}

bool parse_define(std::string_view value, std::pair<std::string, std::string>& d) {
    const std::size_t at = value.find('=');
    d.first = std::string(value.substr(0, at));
    // A bare NAME gets the value 1, as with a C compiler's -D, while "NAME=" gets an empty one.
    d.second = at == std::string_view::npos ? "1" : std::string(value.substr(at + 1));
    return valid_name(d.first);
}

// A path as the tree's root sees it: the root's own prefix and "./" taken off.
std::string below_root(const std::string& root, std::string path) {
    // The slash makes the match end at a folder boundary: with root "src", "src/a.cc" becomes
    // "a.cc" and "srcs/a.cc" stays whole.
    std::string prefix = root;
    if (!prefix.empty() && prefix != "." && prefix.back() != '/') prefix += '/';
    if (prefix != "." && !prefix.empty() && path.rfind(prefix, 0) == 0) path.erase(0, prefix.size());
    while (path.rfind("./", 0) == 0) path.erase(0, 2);
    return path;
}

std::vector<std::string> rule_ids() {
    std::vector<std::string> ids;
    for (int r = 0; r < check::RULE_COUNT; ++r) ids.emplace_back(check::info(static_cast<check::rule>(r)).id);
    return ids;
}

bool load_check_settings(platform::host& os, const option_values& cli, const std::string& start_dir,
                         check_settings& out, std::string& why) {
    out = check_settings();
    config_file config;
    std::string config_path = cli.config ? *cli.config : "";
    // An explicit --config skips the search. A search that succeeds with an empty path found no
    // config, which is no error: merge then gets a null pointer.
    if (!cli.config && !find_config(os, config_path, why, start_dir)) return false;
    if (!config_path.empty()) {
        if (!load_config(os, config_path, rule_ids(), config, why)) return false;
        out.have_config = true;
    }
    return merge(cli, out.have_config ? &config : nullptr, out.merged, out.opts, out.binds, why);
}

// A merge that fails leaves its results partly filled, so the fallback starts from a fresh object
// and drops the command line's values.
check_settings defaults_only(const option_values& cli) {
    check_settings out;
    std::string why;
    if (!merge(cli, nullptr, out.merged, out.opts, out.binds, why)) {
        // Only the config's values can be invalid here: the command line's were checked as parsed.
        out = check_settings();
        (void)merge(option_values(), nullptr, out.merged, out.opts, out.binds, why);
    }
    return out;
}

}  // namespace strtool
