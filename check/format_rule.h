// format-mismatch: a call naming a text that is the format of a printf-like
// call. The scan tells where a text call stands (format_context); once the
// text is known, format_messages says what does not fit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/format_string.h"
#include "check/source_scan.h"

namespace check {

// A printf-like function and which argument (from 1) is its format.
struct format_call {
    std::string name;
    std::uint32_t position = 1;
};
std::vector<format_call> default_format_calls();  // printf 1, fprintf 2, sprintf 2, snprintf 3
// "NAME=POS" as --format-call and the config take it (POS 1 to 127), or nullopt.
std::optional<format_call> parse_format_call(std::string_view given);
// Adds c to calls, or moves the position of the call of that name.
void add_format_call(std::vector<format_call>& calls, const format_call& c);

// A text call that is a format argument: which format call, and the kind of
// each argument after it (nullopt: not plain, not checked).
struct format_args {
    std::uint32_t call = 0;  // index into the format calls
    std::vector<std::optional<arg_kind>> following;
};

// The last bytes of the names of the calls that take their format first:
// most text calls stand in a call that is none of those, told by one byte.
struct format_call_ends {
    explicit format_call_ends(const std::vector<format_call>& calls);
    std::array<bool, 256> first{};
};

// The rest of format_context, once the bytes before the call leave it
// open. name_end: where the word before the "(" would end, when before is "(".
bool format_context_past_bytes(const call_site& c, const std::vector<format_call>& calls, format_args& out,
                               char before, const char* name_end);

// Whether the bytes before a text call's name at name_at (in a buffer from
// begin) already tell it is no format argument: no argument list holds it,
// or it is the first argument of a call whose name ends in a byte no format
// call's does. Else before is the byte before it, and name_end, when before
// is "(", where the word before that "(" would end.
inline bool no_format_by_bytes(const char* name_at, const char* begin, const format_call_ends* ends, char& before,
                               const char*& name_end) {
    auto blanks_back = [begin](const char* q) {
        while (q > begin && (q[-1] == ' ' || q[-1] == '\t')) --q;
        return q;
    };
    const char* q = blanks_back(name_at);
    if (q == begin) return true;
    before = q[-1];
    if (before != '(' && before != ',' && before != '/' && before != '\\' && before != '\n' && before != '\r')
        return true;
    name_end = nullptr;
    if (before == '(') {
        name_end = blanks_back(q - 1);
        // A name ending there would be the token before the "(" (bytes of a name end no comment).
        if (ends && name_end > begin) {
            const char last = name_end[-1];
            if (is_name_byte(last) && !ends->first[static_cast<unsigned char>(last)]) return true;
        }
    }
    return false;
}

// Whether the call c is the format argument of one of calls; fills out.
// Reads a few tokens back from the call's name and the arguments after it,
// leaving the scan where it is. ends, when given, is made from calls.
// Inline: most calls are told by a byte or two before them.
inline bool format_context(const call_site& c, const std::vector<format_call>& calls, format_args& out,
                           const format_call_ends* ends = nullptr) {
    if (calls.empty() || !c.lexer || !c.name_at || !c.complete || c.arg_count == 0 || c.arg_count > 2) return false;
    char before = 0;
    const char* name_end = nullptr;
    if (no_format_by_bytes(c.name_at, c.lexer->begin(), ends, before, name_end)) return false;
    return format_context_past_bytes(c, calls, out, before, name_end);
}

// What is wrong with text as the format of fa's call, one message each.
std::vector<std::string> format_messages(const std::vector<format_call>& calls, const format_args& fa,
                                         std::string_view text);

}  // namespace check
