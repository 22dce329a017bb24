/*
 * Turns ignore files into pattern lists and asks them about paths relative to the walk's root.
 * Parsing strips each line's markers into flags, leaving a bare glob for the matcher. Within one
 * file the patterns are tried from last to first, and the stack tries its files the same way, so
 * the latest rule that speaks decides. The stack relies on its files being pushed from the root
 * downwards and on enter() being called before a different folder's paths are asked about.
 */
#include "check/ignore_rules.h"

#include "check/glob.h"

namespace check {
namespace {

// Whether path lies below folder base ("" holds everything); sets rest to
// the part below it.
bool below(std::string_view base, std::string_view path, std::string_view& rest) {
    if (base.empty()) {
        rest = path;
        return true;
    }
    // The byte after base must be a "/", so "src" does not hold "src2/a.c"; base itself is not
    // below base.
    if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return false;
    rest = path.substr(base.size() + 1);
    return true;
}

// Drops trailing blanks that no backslash escapes (git drops spaces only).
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
        std::size_t slashes = 0;
        while (slashes + 1 < end && line[end - 2 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 1) break;  // "\ " stays, for the matcher to read as a space
        --end;
    }
    return line.substr(0, end);
}

}  // namespace

ignore_rules ignore_rules::parse(std::string_view text, std::string base) {
    ignore_rules r;
    r.base_ = std::move(base);
    while (!r.base_.empty() && r.base_.back() == '/') r.base_.pop_back();
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // files written with CR LF
        // Tested before any unescaping, so a line starting with "\#" is kept as a pattern for a
        // name that begins with "#".
        if (line.empty() || line[0] == '#') continue;
        line = trim_trailing_spaces(line);
        pattern p;
        if (!line.empty() && line[0] == '!') {
            p.negate = true;
            line.remove_prefix(1);
        }
        // The trailing "/" must go before the search for a "/" below: "build/" then stays
        // unanchored and matches at any depth, while "a/b/" is anchored.
        if (!line.empty() && line.back() == '/') {
            p.dir_only = true;
            line.remove_suffix(1);
        }
        if (line.find('/') != std::string_view::npos) {
            p.anchored = true;
            if (line[0] == '/') line.remove_prefix(1);
        }
        // Lines of only spaces, or just "!" or "/", have nothing left to match by now.
        if (line.empty()) continue;
        p.glob = std::string(line);
        r.patterns_.push_back(std::move(p));
    }
    return r;
}

ignore_verdict ignore_rules::match(std::string_view path, bool is_dir) const {
    std::string_view rest;
    if (!below(base_, path, rest)) return ignore_verdict::none;
    const std::size_t slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    for (auto p = patterns_.rbegin(); p != patterns_.rend(); ++p) {
        if (p->dir_only && !is_dir) continue;
        // With base "src" and path "src/gen/a.c", an anchored glob is matched against "gen/a.c",
        // any other against "a.c".
        if (glob_match_whole(p->glob, p->anchored ? rest : name, true))
            return p->negate ? ignore_verdict::keep : ignore_verdict::ignore;
    }
    return ignore_verdict::none;
}

void ignore_stack::push(ignore_rules rules) { rules_.push_back(std::move(rules)); }

void ignore_stack::enter(std::string_view dir) {
    std::string_view rest;
    // Going from "a/b" to "a/c" drops the rules of "a/b" and keeps those of "a". Rules with base
    // "" hold every folder, so they stay.
    while (!rules_.empty() && rules_.back().base() != dir && !below(rules_.back().base(), dir, rest))
        rules_.pop_back();
}

ignore_verdict ignore_stack::match(std::string_view path, bool is_dir) const {
    for (auto r = rules_.rbegin(); r != rules_.rend(); ++r) {
        const ignore_verdict v = r->match(path, is_dir);
        if (v != ignore_verdict::none) return v;
    }
    return ignore_verdict::none;
}

bool ignore_stack::ignored(std::string_view path, bool is_dir) const {
    // Folders are asked from the top down, and the first one ignored settles it: with "out"
    // ignored, "!a.c" cannot bring back "out/a.c".
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (match(path.substr(0, slash), true) == ignore_verdict::ignore) return true;
    return match(path, is_dir) == ignore_verdict::ignore;
}

}  // namespace check
