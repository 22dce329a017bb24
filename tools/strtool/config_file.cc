/*
 * Finds, reads and prints strtool.toml. find_config climbs from a folder using stat alone and
 * yields a path, load_config reads that file's bytes, and parse_config turns them into a
 * config_file with one parser for each of the bind, check and rules tables. Those parsers report a
 * bad value by throwing config_error, which parse_config catches along with the TOML library's own
 * errors, so callers see only false and a message. to_toml goes the other way and writes settings
 * out as text.
 */
#include "tools/strtool/config_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <toml++/toml.h>

#include "platform/whole_file.h"

namespace strtool {
namespace {

// Walks up with "../" prefixes rather than asking for the current folder's
// name: the answer stays right under a folder that was renamed or that the
// process cannot read the name of.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Thrown by bad() and caught in parse_config, so it does not reach callers of the public
// functions.
struct config_error {
    std::string message;
};

// The line is the one where the node begins in the file, as the TOML library recorded it.
std::string where(std::string_view path, const toml::node& n) {
    const auto line = n.source().begin.line;
    return std::string(path) + ":" + std::to_string(line) + ": ";
}

// Being noreturn, it lets callers use a tested pointer right after the test, as strings() does
// with a.
[[noreturn]] void bad(std::string_view path, const toml::node& n, std::string_view key, std::string_view what) {
    throw config_error{where(path, n) + "key \"" + std::string(key) + "\": " + std::string(what)};
}

std::vector<std::string> strings(std::string_view path, const toml::node& n, std::string_view key) {
    const toml::array* a = n.as_array();
    if (!a) bad(path, n, key, "expected an array of strings");
    std::vector<std::string> out;
    for (const toml::node& e : *a) {
        const auto* s = e.as_string();
        // The error points at the element, not the array, so in an array spread over many lines
        // the wrong entry's own line is named.
        if (!s) bad(path, e, key, "expected an array of strings");
        out.push_back(s->get());
    }
    return out;
}

// The reference points into the parsed document and is good only while doc in parse_config lives.
// Callers that keep the text copy it.
const std::string& text(std::string_view path, const toml::node& n, std::string_view key) {
    const auto* s = n.as_string();
    if (!s) bad(path, n, key, "expected a string");
    return s->get();
}

// The folder part of a path, with its slash ("" for a bare name).
std::string folder_of(std::string_view path) {
    // The slash is kept so that a name can be appended directly: "conf/strtool.toml" gives
    // "conf/".
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

void parse_check(std::string_view path, const toml::table& t, config_file& c) {
    for (const auto& [k, v] : t) {
        const std::string key = "check." + std::string(k.str());
        // The chain ends in an error, so a misspelt key stops the load instead of being ignored. A
        // new key needs a branch here and a line in to_toml to be printed.
        if (k == "calls") c.calls = strings(path, v, key);
        else if (k == "format-calls") c.format_calls = strings(path, v, key);
        else if (k == "include") c.includes = strings(path, v, key);
        else if (k == "exclude") c.excludes = strings(path, v, key);
        else if (k == "ignore") c.ignore_paths = strings(path, v, key);
        else if (k == "define") c.defines = strings(path, v, key);
        else if (k == "undefine") c.undefines = strings(path, v, key);
        else if (k == "strict") {
            // An absent key leaves strict unset, which to_toml tells apart from an explicit false:
            // only a set value is printed.
            const auto* b = v.as_boolean();
            if (!b) bad(path, v, key, "expected true or false");
            c.strict = b->get();
        } else bad(path, v, key, "unknown key");
    }
}

void parse_binds(std::string_view path, const toml::table& t, config_file& c) {
    for (const auto& [k, v] : t) {
        const std::string key = "bind." + std::string(k.str());
        const std::string_view n = k.str();
        // The key is exactly one digit, so "04" is refused. TOML forbids a repeated key in a
        // table, so a number cannot be bound twice here.
        if (n.size() != 1 || n[0] < '0' || n[0] > '6') bad(path, v, key, "a file number is 0 to 6");
        const std::string& file = text(path, v, key);
        if (file.empty()) bad(path, v, key, "the string file's path is empty");
        c.binds.emplace_back(static_cast<std::int16_t>(n[0] - '0'), file);
    }
    std::sort(c.binds.begin(), c.binds.end());
}

void parse_rules(std::string_view path, const toml::table& t, const std::vector<std::string>& rule_ids,
                 config_file& c) {
    for (const auto& [k, v] : t) {
        const std::string key = "rules." + std::string(k.str());
        // The valid ids come from the caller, which keeps this parser independent of the check
        // library's rule table.
        if (std::find(rule_ids.begin(), rule_ids.end(), k.str()) == rule_ids.end()) bad(path, v, key, "no such rule");
        const std::string& lvl = text(path, v, key);
        if (lvl != "error" && lvl != "warning" && lvl != "note" && lvl != "off")
            bad(path, v, key, "expected \"error\", \"warning\", \"note\" or \"off\"");
        c.rules.emplace_back(std::string(k.str()), lvl);
    }
}

// An empty list is left out. Streaming a toml::value writes the text as a TOML string, so quotes
// and backslashes in a glob need no handling here.
void put_list(std::ostringstream& out, const char* key, const std::vector<std::string>& v) {
    if (v.empty()) return;
    out << key << " = [";
    for (std::size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << toml::value<std::string>(v[i]);
    out << "]\n";
}

}  // namespace

bool find_config(platform::host& os, std::string& path, std::string& why, const std::string& start_dir) {
    path.clear();
    std::string up;  // "", "../", "../../", ... after start_dir
    if (!start_dir.empty()) up = start_dir.back() == '/' ? start_dir : start_dir + "/";
    struct stat here {};
    // From start_dir "src" the candidates are "src/strtool.toml", "src/../strtool.toml",
    // "src/../../strtool.toml" and so on. The depth limit bounds the climb, and running out of it
    // counts as finding no config.
    for (int depth = 0; depth < 4096; ++depth) {
        const std::string candidate = up + CONFIG_NAME;
        struct stat st {};
        if (os.stat(candidate.c_str(), &st) == 0) {
            // A folder by that name ends the search with an error; it is not passed over for a
            // file further up.
            if (!S_ISREG(st.st_mode)) {
                why = candidate + ": not a regular file";
                return false;
            }
            path = candidate;
            return true;
        }
        if (errno != ENOENT) {
            why = "cannot examine " + candidate + ": " + std::strerror(errno);
            return false;
        }
        const std::string dot = up.empty() ? "." : up;
        const std::string parent = up + "..";
        struct stat p {};
        if (os.stat(dot.c_str(), &here) != 0 || os.stat(parent.c_str(), &p) != 0) {
            why = "cannot examine " + parent + ": " + std::strerror(errno);
            return false;
        }
        // In the root folder ".." leads back to the same folder, so equal device and inode numbers
        // show that the climb is over. path was cleared at the start and is still empty.
        if (same_file(here, p)) return true;  // the file system's root: no config
        up += "../";
    }
    return true;
}

bool parse_config(std::string_view path, std::string_view bytes, const std::vector<std::string>& rule_ids,
                  config_file& out, std::string& why) {
    config_file c;
    c.path = std::string(path);
    c.root = folder_of(path);
    try {
        const toml::table doc = toml::parse(bytes, path);
        for (const auto& [k, v] : doc) {
            const std::string key(k.str());
            if (k == "root") {
                const std::string& r = text(path, v, key);
                // A relative root counts from the config's folder: in "conf/strtool.toml", root =
                // "src" gives "conf/src" and an empty root gives "conf/".
                c.root = (!r.empty() && r[0] == '/') ? r : folder_of(path) + r;
                if (c.root.empty()) c.root.assign(1, '.');  // not = ".": g++ 12 warns falsely (-Wrestrict) at -O3
            } else if (k == "bind" || k == "check" || k == "rules") {
                const toml::table* t = v.as_table();
                if (!t) bad(path, v, key, "expected a table ([" + key + "])");
                if (k == "bind") parse_binds(path, *t, c);
                else if (k == "check") parse_check(path, *t, c);
                else parse_rules(path, *t, rule_ids, c);
            } else {
                bad(path, v, key, "unknown key");
            }
        }
    } catch (const toml::parse_error& e) {
        why = std::string(path) + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    } catch (const config_error& e) {
        why = e.message;
        return false;
    }
    if (c.root.empty()) c.root.assign(1, '.');  // not = ".": g++ 12 warns falsely (-Wrestrict) at -O3
    // Reached only when nothing was thrown, so a failed parse leaves the caller's out as it was.
    out = std::move(c);
    return true;
}

bool load_config(platform::host& os, const std::string& path, const std::vector<std::string>& rule_ids,
                 config_file& out, std::string& why) {
    platform::file_buffer buffer;
    std::size_t size = 0;
    std::string reason;
    if (!platform::read_whole_file(os, path, buffer, size, reason)) {
        why = "cannot read " + path + ": " + reason;
        return false;
    }
    // The view borrows buffer, which lives until this call has returned.
    return parse_config(path, std::string_view(buffer.data(), size), rule_ids, out, why);
}

std::string to_toml(const config_file& c) {
    std::ostringstream out;
    out << "# settings in force" << (c.path.empty() ? "" : " (config: " + c.path + ")") << "\n";
    out << "root = " << toml::value<std::string>(c.root) << "\n";
    out << "\n[bind]\n";
    for (const auto& [n, f] : c.binds) out << n << " = " << toml::value<std::string>(f) << "\n";
    out << "\n[check]\n";
    put_list(out, "calls", c.calls);
    put_list(out, "format-calls", c.format_calls);
    put_list(out, "include", c.includes);
    put_list(out, "exclude", c.excludes);
    put_list(out, "ignore", c.ignore_paths);
    put_list(out, "define", c.defines);
    put_list(out, "undefine", c.undefines);
    if (c.strict) out << "strict = " << (*c.strict ? "true" : "false") << "\n";
    out << "\n[rules]\n";
    for (const auto& [id, lvl] : c.rules) out << id << " = " << toml::value<std::string>(lvl) << "\n";
    return out.str();
}

}  // namespace strtool
