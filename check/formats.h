// The three ways a check's result is written: lines for people and editors,
// one JSON document, and SARIF 2.1.0 for code-scanning tools. Each finding
// is formatted as it is written, from its compact form, and handed on in
// pieces: no output is ever held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/checker.h"

namespace check {

enum class output_format : std::uint8_t { text, json, sarif, github };
using writer = std::function<void(std::string_view)>;

struct summary {
    std::uint64_t sources = 0;
    std::uint64_t calls = 0;
    std::uint64_t counts[3] = {};  // by level
    std::uint64_t unreadable = 0;  // sources and string files that could not be read
    std::vector<std::pair<std::string, std::string>> unreadable_files;  // path, why (the walk's too)
    std::uint64_t suppressed = 0;  // findings a comment silenced
    unknown_counts unknown;
    std::vector<std::string> remarks;  // what was not checked, and why
};

// What the formats read: the findings in output order (path order; line,
// column, rule within a path), and for JSON every use in cross-reference
// order (file, text, path, line, column).
struct report_source {
    using each_fn = std::function<void(const std::string& path, const findings_part& part, const finding& f)>;
    const checker& rules;
    const summary& totals;
    std::function<void(const each_fn&)> for_each;
    std::function<std::vector<std::pair<use, const std::string*>>()> uses;
    // SARIF: the folder relative paths are from, as an absolute file:// URI ending in "/" ("" when not known).
    std::string root_uri = {};
};

// Text: "path:line:column: level: message [rule]" per finding (string-file
// findings have no line or column), control bytes escaped so one finding is
// one line.
void write_report(output_format format, bool color, const report_source& src, const writer& out);

// An absolute path as a file:// URI, its bytes percent-encoded where a URI needs it.
std::string file_uri(const std::string& absolute);

// "N files, N calls: N errors, N warnings, N notes", then one line per remark.
std::string summary_lines(const summary& s);

}  // namespace check
