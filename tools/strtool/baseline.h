// A baseline: the findings a team has accepted, so that a check fails only
// on new ones. A finding is matched by what it is about (rule, source, file
// and text number, and the call's text), never by its line, so an edit
// above it does not bring it back. Each recorded finding accepts one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace strtool {

struct baseline_entry {
    std::string rule;  // rule id
    std::string path;  // the source or string file, as findings show it
    std::int32_t file_no = -1;
    std::int32_t text_no = -1;
    std::string call;  // the call's text, blanks folded ("" for string-file findings)
    auto key() const { return std::tie(rule, path, file_no, text_no, call); }
    bool operator<(const baseline_entry& o) const { return key() < o.key(); }
};

class baseline {
public:
    // False with why naming the file when bytes are not a baseline.
    bool parse(std::string_view path, std::string_view bytes, std::string& why);
    // True when the baseline holds an unused match for e, which it then uses up.
    bool accept(const baseline_entry& e);
    // Matches recorded but not met in this run (findings since fixed).
    std::size_t unused() const;

    // The file --write-baseline writes: entries sorted, one a line.
    static std::string write(std::vector<baseline_entry> entries);

private:
    std::map<baseline_entry, std::size_t> left_;
};

// A call's text with every run of blanks made one blank, and none after
// "(" or before ")" and ",": reformatting a call keeps its match.
std::string fold_blanks(std::string_view call);

}  // namespace strtool
