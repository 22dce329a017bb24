// .gitignore and .ignore files, read as git and ripgrep read them: one
// pattern a line, "#" comments, "!" to re-include (the last matching line
// wins), a leading or middle "/" anchoring the pattern to the file's folder,
// a trailing "/" for folders only, "**" for any number of folders, "\" to
// escape, trailing blanks dropped unless escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace check {

enum class ignore_verdict : std::uint8_t {
    none,    // no pattern says anything
    ignore,  // a pattern leaves it out
    keep,    // a "!" pattern takes it back in
};

class ignore_rules {
public:
    // The patterns of one file; base is its folder relative to the walk's
    // root ("" for the root, no trailing "/").
    static ignore_rules parse(std::string_view text, std::string base);

    // The verdict of the last pattern that matches path (relative to the
    // walk's root, no trailing "/") itself; what its folders match is the
    // stack's concern. Paths outside base are none.
    ignore_verdict match(std::string_view path, bool is_dir) const;

    const std::string& base() const { return base_; }
    bool empty() const { return patterns_.empty(); }

private:
    struct pattern {
        std::string glob;
        bool negate = false;
        bool dir_only = false;
        bool anchored = false;  // held a "/" before its end: matched against the path below base
    };
    std::vector<pattern> patterns_;
    std::string base_;
};

// The rule files from the walk's root down to the folder being walked.
class ignore_stack {
public:
    // Adds the rules of a folder; a folder's files go in rising precedence
    // (.gitignore, then .ignore).
    void push(ignore_rules rules);
    // On entering dir: drops the rules of folders dir is not in.
    void enter(std::string_view dir);

    // The verdict for one entry: the deepest file with a matching pattern
    // decides.
    ignore_verdict match(std::string_view path, bool is_dir) const;
    // Whether path is left out, its folders counted: nothing under an
    // ignored folder can be taken back in (git does not look inside it).
    bool ignored(std::string_view path, bool is_dir) const;

    std::size_t depth() const { return rules_.size(); }

private:
    std::vector<ignore_rules> rules_;
};

}  // namespace check
