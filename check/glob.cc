#include "check/glob.h"

#include <vector>

namespace check {
namespace {

// Matches a set at p (just past "["); advances p past "]". A "[" with no
// closing "]" stands for itself.
bool match_set(std::string_view pattern, std::size_t& p, char c, bool& valid) {
    std::size_t i = p;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool hit = false;
    bool first = true;
    for (; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        const char lo = pattern[i];
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            const char hi = pattern[i + 2];
            if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
                static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi))
                hit = true;
            i += 3;
        } else {
            if (c == lo) hit = true;
            ++i;
        }
    }
    if (i >= pattern.size()) {
        valid = false;
        return c == '[';
    }
    valid = true;
    p = i + 1;
    return hit != negate && c != '/';
}

bool match_here(std::string_view pattern, std::string_view text) {
    // Iterative with one backtrack point per star kind, as shells do; "**"
    // backtracks across "/" as well.
    std::size_t p = 0, t = 0;
    std::size_t star_p = std::string_view::npos, star_t = 0;
    bool star_crosses = false;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_crosses = p + 1 < pattern.size() && pattern[p + 1] == '*';
            while (p < pattern.size() && pattern[p] == '*') ++p;
            star_p = p;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            const char pc = pattern[p];
            bool ok = false;
            std::size_t next = p + 1;
            if (pc == '?') {
                ok = text[t] != '/';
            } else if (pc == '[') {
                bool valid = true;
                std::size_t q = p + 1;
                ok = match_set(pattern, q, text[t], valid);
                next = valid ? q : p + 1;
            } else {
                ok = pc == text[t];
            }
            if (ok) {
                p = next;
                ++t;
                continue;
            }
        }
        if (star_p == std::string_view::npos) return false;
        if (!star_crosses && text[star_t] == '/') return false;
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.find('/') == std::string_view::npos) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    }
    return match_here(pattern, path);
}

bool is_c_source(std::string_view path) {
    if (path.size() < 2 || path[path.size() - 2] != '.') return false;
    const char c = path.back();
    return c == 'c' || c == 'C' || c == 'h' || c == 'H';
}

}  // namespace check
