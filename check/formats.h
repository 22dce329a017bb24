// The three ways a check's result is written: lines for people and editors,
// one JSON document, and SARIF 2.1.0 for code-scanning tools.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "check/checker.h"

namespace check {

// "path:line:column: level: message [rule]" per finding (string-file
// findings have no line or column), in the result's order.
std::string format_text(const result& r, bool color);
// Output handed on in pieces.
using writer = std::function<void(std::string_view)>;

std::string format_json(const result& r, const std::vector<bound_file>& bindings);
// The same document, written in pieces as it is made: the cross-reference of
// a big tree is never held whole.
void format_json(const result& r, const std::vector<bound_file>& bindings, const writer& out);
std::string format_sarif(const result& r, const std::vector<bound_file>& bindings);

// "N files, N calls: N errors, N warnings, N notes", then one line per remark.
std::string summary_lines(const result& r);

// A relative path as a URI reference: every byte but the unreserved ones and
// "/" percent-encoded.
std::string uri_reference(const std::string& path);

}  // namespace check
