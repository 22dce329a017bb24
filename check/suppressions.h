// The checker's comments in a source, as the scan met them: suppressions
// ("strtool: ignore ...") silence findings on their line and the next; use
// hints ("strtool: uses ...") mark texts used and account for the calls
// beside them whose text number is not constant. See annotations.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/annotations.h"

namespace check {

struct findings_part;

struct noted_comment {
    std::uint32_t line = 0, column = 0;
    annotation::kind_t kind = annotation::none;
    std::uint32_t rules = 0;  // ignore: one bit per rule silenced
    std::string error;        // not empty: the comment is malformed (and does nothing)
    bool used_direct = false, used_named = false;  // it silenced something in that part
};

// What a comment says, or nothing (false) when it says nothing to the checker.
bool note_of(const annotation& a, std::uint32_t line, std::uint32_t column, noted_comment& out);

// Takes out of part the findings the notes silence (counted in part.suppressed),
// and takes back from part.unknown the calls a use hint accounts for. named:
// which of the note's flags to set. Once for each part as it is judged.
void apply_notes(std::vector<noted_comment>& notes, findings_part& part, bool named);

// The findings about the notes themselves, added to out (then sorted by the caller):
// malformed-annotation always, unused-suppression when asked for.
void note_findings(const std::vector<noted_comment>& notes, bool report_unused, findings_part& out);

}  // namespace check
