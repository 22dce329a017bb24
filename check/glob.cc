/*
 * Decides whether a path fits a shell-style pattern by walking both from the left and backtracking
 * at stars. Plain bytes, "?" and sets move forward in one loop; a star hands over to a second
 * method, which tries the rest of the pattern at one text position after another by calling the
 * loop again. Both share a table of star positions already tried, so a matcher serves one pattern
 * and one text. The gitignore flag changes only how backslashes and "**" are read.
 */
#include "check/glob.h"

#include <cstdint>
#include <vector>

namespace check {
namespace {

// Matches a set at p (just past "["); sets next past "]". A "[" with no
// closing "]" stands for itself (valid is then false).
bool match_set(std::string_view pattern, std::size_t p, char c, bool escapes, std::size_t& next, bool& valid) {
    // A "]" directly after "[" or "[!" is a member of the set, not its end, so "[]a]" holds "]"
    // and "a".
    std::size_t i = p;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool hit = false;
    bool first = true;
    // Ranges compare as unsigned bytes, so those from 0x80 up sort above ASCII even where char is
    // signed.
    const auto uc = static_cast<unsigned char>(c);
    for (; i < pattern.size() && (first || pattern[i] != ']'); first = false) {
        char lo = pattern[i];
        if (escapes && lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
        // A "-" just before the closing "]" is an ordinary member: "[a-]" holds "a" and "-".
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            std::size_t h = i + 2;
            char hi = pattern[h];
            if (escapes && hi == '\\' && h + 1 < pattern.size()) hi = pattern[++h];
            if (uc >= static_cast<unsigned char>(lo) && uc <= static_cast<unsigned char>(hi)) hit = true;
            i = h + 1;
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
    next = i + 1;
    // A "/" is refused even by a negated set, so "[!a]" cannot cross from one folder into the
    // next.
    return hit != negate && c != '/';
}

// A backtracking matcher; each (pattern, text) position is tried at most
// once, so a pattern of many stars stays linear in the states it visits.
class matcher {
public:
    matcher(std::string_view pattern, std::string_view text, bool gitignore)
        : p_(pattern), t_(text), git_(gitignore) {}

    bool run() { return match(0, 0); }

private:
    bool match(std::size_t p, std::size_t t) {
        while (p < p_.size()) {
            const char pc = p_[p];
            if (pc == '*') return star(p, t);
            if (t >= t_.size()) return false;
            const char tc = t_[t];
            if (pc == '?') {
                if (tc == '/') return false;
                ++p;
            } else if (pc == '[') {
                bool valid = true;
                std::size_t next = p + 1;
                if (!match_set(p_, p + 1, tc, git_, next, valid)) return false;
                // With no closing "]" only the "[" is consumed, and what follows it is matched as
                // ordinary pattern text.
                p = valid ? next : p + 1;
            } else {
                char want = pc;
                // Steps onto the escaped byte, so "\*" compares a real star and never reaches
                // star(). A backslash that ends the pattern stands for itself.
                if (git_ && pc == '\\' && p + 1 < p_.size()) want = p_[++p];
                if (want != tc) return false;
                ++p;
            }
            ++t;
        }
        return t == t_.size();
    }

    bool star(std::size_t p, std::size_t t) {
        if (tried(p, t)) return false;
        std::size_t q = p;
        while (q < p_.size() && p_[q] == '*') ++q;
        const bool starts_component = p == 0 || p_[p - 1] == '/';
        // gitignore: "**" counts only as a whole component
        const bool twin = q - p >= 2 && (!git_ || (starts_component && (q == p_.size() || p_[q] == '/')));
        if (twin && starts_component && q < p_.size() && p_[q] == '/') {
            // "**/": zero or more whole folders.
            if (match(q + 1, t)) return true;
            for (std::size_t k = t; k < t_.size(); ++k)
                if (t_[k] == '/' && match(q + 1, k + 1)) return true;
            return false;
        }
        if (twin) {  // "/**" at the end takes everything below; elsewhere any run
            if (q == p_.size()) return true;
            for (std::size_t k = t; k <= t_.size(); ++k)
                if (match(q, k)) return true;
            return false;
        }
        for (std::size_t k = t;; ++k) {
            if (match(q, k)) return true;
            if (k >= t_.size() || t_[k] == '/') return false;
        }
    }

    // Whether star(p, t) ran before (it failed then, or the match would be over).
    bool tried(std::size_t p, std::size_t t) {
        // One column more than the text has bytes, because a star can also be reached at the
        // text's very end.
        const std::size_t width = t_.size() + 1;
        if (seen_.empty()) {  // one row per star
            std::size_t stars = 0;
            star_row_.assign(p_.size(), 0);
            for (std::size_t i = 0; i < p_.size(); ++i)
                if (p_[i] == '*') star_row_[i] = stars++;
            seen_.assign(stars * width, 0);
        }
        std::uint8_t& s = seen_[star_row_[p] * width + t];
        if (s) return true;
        s = 1;
        return false;
    }

    std::string_view p_, t_;
    bool git_;
    std::vector<std::uint8_t> seen_;
    std::vector<std::size_t> star_row_;
};

}  // namespace

bool glob_match_whole(std::string_view pattern, std::string_view path, bool gitignore) {
    return matcher(pattern, path, gitignore).run();
}

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.find('/') == std::string_view::npos) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    }
    return glob_match_whole(pattern, path, false);
}

bool is_c_source(std::string_view path) {
    // Only the last two bytes count, so "a.cc" and "a.cpp" are not taken.
    if (path.size() < 2 || path[path.size() - 2] != '.') return false;
    const char c = path.back();
    return c == 'c' || c == 'C' || c == 'h' || c == 'H';
}

}  // namespace check
