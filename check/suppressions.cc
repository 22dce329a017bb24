/*
 * Turns the checker's comments into rule masks tied to lines and uses them to drop findings from a
 * part. note_of fills one note from an annotation; apply_notes looks up each finding and each
 * unknown call among the line-sorted notes and flags the note that matched. note_findings reads
 * those flags, so it has to run after apply_notes has judged the parts.
 */
#include "check/suppressions.h"

#include <algorithm>

#include "check/checker.h"

namespace check {

bool note_of(const annotation& a, std::uint32_t line, std::uint32_t column, noted_comment& out) {
    if (a.kind == annotation::none && a.error.empty()) return false;
    out = noted_comment();
    out.line = line;
    out.column = column;
    out.kind = a.kind;
    out.error = a.error;
    if (a.kind == annotation::ignore && out.error.empty()) {
        // An ignore that names no rule gets the low RULE_COUNT bits set; with 5 rules that would
        // be 31.
        if (a.rules.empty()) out.rules = (1u << RULE_COUNT) - 1;
        for (const std::string& id : a.rules) {
            int found = -1;
            for (int r = 0; r < RULE_COUNT && found < 0; ++r)
                if (id == info(static_cast<rule>(r)).id) found = r;
            if (found < 0) {
                // One unknown id voids the whole note: bits from earlier ids are dropped, and near
                // skips notes that carry an error.
                out.error = "\"strtool: ignore\" names " + quoted(id) + ", which is no rule";
                out.rules = 0;
                break;
            }
            out.rules |= 1u << found;
        }
    }
    return true;
}

namespace {
// The note on line or the line before that does what wants, or nullptr.
// Notes are in source order, so by line.
template <typename Wants>
noted_comment* near(std::vector<noted_comment>& notes, std::uint32_t line, Wants wants) {
    // line is unsigned, so at 0 the line - 1 below would wrap to the largest value.
    if (line == 0) return nullptr;
    auto n = std::lower_bound(notes.begin(), notes.end(), line - 1,
                              [](const noted_comment& c, std::uint32_t l) { return c.line < l; });
    for (; n != notes.end() && n->line <= line; ++n)
        if (n->error.empty() && wants(*n)) return &*n;
    return nullptr;
}
}  // namespace

void apply_notes(std::vector<noted_comment>& notes, findings_part& part, bool named) {
    if (notes.empty()) {
        part.unknown_at.clear();
        return;
    }
    auto mark = [named](noted_comment& n) { (named ? n.used_named : n.used_direct) = true; };
    auto hint = [](const noted_comment& n) { return n.kind == annotation::uses; };
    // A call a hint accounts for keeps unused-text quiet no longer.
    for (const auto& [line, file_no] : part.unknown_at) {
        noted_comment* n = near(notes, line, hint);
        if (!n) continue;
        mark(*n);
        if (file_no >= 0 && file_no < FILE_COUNT) --part.unknown.text[static_cast<std::size_t>(file_no)];
        else --part.unknown.file;
    }
    part.unknown_at.clear();
    // The predicate marks as it tests, and near gives one note per finding, so a second note
    // covering the same finding gets no flag from it.
    const auto gone = std::remove_if(part.items.begin(), part.items.end(), [&](const finding& f) {
        noted_comment* n = near(notes, f.line, [&](const noted_comment& c) {
            return (c.kind == annotation::ignore && ((c.rules >> static_cast<int>(f.what)) & 1u)) ||
                   (c.kind == annotation::uses && f.what == rule::not_constant);
        });
        if (!n) return false;
        mark(*n);
        return true;
    });
    part.suppressed += static_cast<std::uint64_t>(part.items.end() - gone);
    part.items.erase(gone, part.items.end());
}

void note_findings(const std::vector<noted_comment>& notes, bool report_unused, findings_part& out) {
    auto add = [&](const noted_comment& n, rule r, const std::string& message) {
        finding f;
        f.what = r;
        f.line = n.line;
        f.column = n.column;
        // Taken before the append: with 40 bytes in the arena, the message starts at offset 40.
        f.at = out.arena.size();
        f.call_size = 0;
        f.detail_size = static_cast<std::uint32_t>(message.size());
        out.arena += message;
        out.items.push_back(f);
    };
    for (const noted_comment& n : notes) {
        if (!n.error.empty()) add(n, rule::malformed_annotation, n.error);
        else if (report_unused && n.kind == annotation::ignore && !n.used_direct && !n.used_named)
            add(n, rule::unused_suppression, "this suppression silences nothing on its line or the next");
    }
}

}  // namespace check
