// The rules: every call's file and text numbers against the bound string
// files, texts that no call uses, texts stored twice. A worker scans one
// source at a time into that file's results; calls whose arguments use names
// wait for the tree's table and are judged afterwards (judge_named), each
// file's findings sorted where they are made. The session (session.h)
// drives the scans, the names and the output.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/chunked_list.h"
#include "check/constant_table.h"
#include "check/format_rule.h"
#include "check/source_scan.h"
#include "check/suppressions.h"

namespace check {

inline constexpr std::int32_t FILE_COUNT = 7;       // file numbers 0..6
inline constexpr std::int32_t MAX_TEXT_NO = 32767;

enum class rule : std::uint8_t {
    missing_text, unbound_file, out_of_range, not_constant, unused_text, duplicate_text,
    format_mismatch, unused_suppression, malformed_annotation
};
inline constexpr int RULE_COUNT = 9;
enum class level : std::uint8_t { error, warning, note };

struct rule_info {
    const char* id;
    level lvl;
    const char* summary;      // one line
    const char* description;  // what it means and what to do
};
const rule_info& info(rule r);
const char* level_name(level l);

// Each rule's level as a config sets it: LEVEL_DEFAULT (its own), a level,
// or LEVEL_OFF (its findings are dropped).
inline constexpr std::int8_t LEVEL_DEFAULT = -1, LEVEL_OFF = 3;
using rule_levels = std::array<std::int8_t, RULE_COUNT>;
// Every rule at its own level (a rule added later needs no edit here).
inline constexpr rule_levels DEFAULT_LEVELS = [] {
    rule_levels l{};
    l.fill(LEVEL_DEFAULT);
    return l;
}();

// A string file bound to a file number, read whole beforehand.
struct bound_file {
    std::int16_t file_no = 0;
    std::string path;                // as shown in findings
    std::vector<std::string> texts;  // texts[i] is record i + 1
    bool readable = true;            // false: no rule looks into it
    // A listing bound in place of a binary file: line_of[i] is the listing
    // line of record i + 1 (0 for a record it does not list); empty otherwise.
    std::vector<std::uint32_t> line_of;
};

// One finding, compact: its message is made again when it is written. The
// call as written and the detail lie in the file's arena, unless the call is
// the plain "name(F, T)" and the detail follows from the numbers.
struct finding {
    enum detail_t : std::uint8_t { written, not_in_file, empty_text, unbound };
    static constexpr std::uint32_t PLAIN_CALL = 0xFFFFFFFFu;
    std::uint64_t at = 0;  // into the arena
    std::uint32_t line = 0;    // 0: none (string-file findings)
    std::uint32_t column = 0;  // 0: none
    std::uint32_t call_size = 0;  // PLAIN_CALL: rebuilt from callee and numbers
    std::uint32_t detail_size = 0;
    std::int16_t text_no = -1;
    std::int8_t file_no = -1;  // -1: not known
    rule what = rule::missing_text;
    detail_t detail = written;
    std::uint16_t callee = 0;
};

struct use {
    std::uint32_t path;
    std::uint32_t line;
    std::uint32_t column;
    std::int32_t file_no;
    std::int32_t text_no;
};

// Which text numbers 0..32767 of each file number some call uses.
struct use_bits {
    std::array<std::array<std::uint64_t, (MAX_TEXT_NO + 1) / 64>, FILE_COUNT> words{};
    void set(std::int32_t file_no, std::int32_t text_no) {
        words[static_cast<std::size_t>(file_no)][static_cast<std::size_t>(text_no) / 64] |= std::uint64_t{1} << (text_no % 64);
    }
    bool test(std::int32_t file_no, std::int32_t text_no) const {
        return (words[static_cast<std::size_t>(file_no)][static_cast<std::size_t>(text_no) / 64] >> (text_no % 64)) & 1u;
    }
    void add(const use_bits& o) {
        for (std::size_t f = 0; f < words.size(); ++f)
            for (std::size_t k = 0; k < words[f].size(); ++k) words[f][k] |= o.words[f][k];
    }
};

// Calls per file number whose text number is not constant, and calls whose
// file number is not constant: either keeps unused-text quiet for that file.
struct unknown_counts {
    std::array<std::uint64_t, FILE_COUNT> text{};
    std::uint64_t file = 0;
    void add(const unknown_counts& o, int sign = 1) {
        for (std::size_t f = 0; f < FILE_COUNT; ++f) text[f] += static_cast<std::uint64_t>(sign) * o.text[f];
        file += static_cast<std::uint64_t>(sign) * o.file;
    }
};

// What the calls of one source gave, either those judged during the scan
// or those judged once the names were known.
struct findings_part {
    std::vector<finding> items;  // sorted by line, column, rule, text number
    std::string arena;
    std::vector<use> uses;               // kept when asked for (cross-reference, updates)
    std::vector<std::uint32_t> used;     // file_no << 16 | text_no, kept for updates
    unknown_counts unknown;
    // Where each call counted in unknown is (line, its file number or -1), so a use hint can take it back.
    std::vector<std::pair<std::uint32_t, std::int8_t>> unknown_at;
    std::uint64_t suppressed = 0;  // findings a comment silenced
    void clear() { *this = findings_part(); }
};

// A call whose arguments use names; its argument texts are kept once per
// worker, as numbers.
struct deferred_call {
    std::uint32_t line, column;
    std::uint32_t arg_count;
    std::uint16_t name;
    bool complete;
    std::uint32_t args[2];
    std::uint32_t format = NO_FORMAT;  // into the worker's formats: the call is a printf-like call's format
    static constexpr std::uint32_t NO_FORMAT = 0xFFFFFFFFu;
};

struct options {
    std::vector<call_name> calls{{"get_stringx", -1}};
    bool keep_uses = false;     // every use with its place (the JSON cross-reference, queries)
    bool keep_for_updates = false;  // per-file use lists, so a file's part can be taken back
    // --define / --undefine, for the scanner's #if decisions (each worker's
    // scanner gets them) as well as for the name table.
    std::vector<std::pair<std::string, std::string>> defines;
    std::vector<std::string> undefines;
    rule_levels levels = DEFAULT_LEVELS;
    std::vector<format_call> format_calls = default_format_calls();
};

// An argument's value, or why it has none.
struct arg_value {
    bool ok = false;
    std::int64_t value = 0;
    std::string why;
};

// The names some call argument (or a definition kept for one) has used so
// far, shared by every worker: a definition of such a name is kept as it is
// met, so its file need not be read again. Bits are only ever set; a bit
// read too early only costs a second reading.
class name_filter {
public:
    static constexpr unsigned BITS = 22;
    name_filter() : words_(std::make_unique<std::atomic<std::uint64_t>[]>(std::size_t{1} << (BITS - 6))) {}
    void add(std::uint64_t hash) {
        for (const std::uint64_t bit : {hash & MASK, (hash >> 32) & MASK})
            words_[bit >> 6].fetch_or(std::uint64_t{1} << (bit & 63), std::memory_order_relaxed);
    }
    bool maybe(std::uint64_t hash) const {
        for (const std::uint64_t bit : {hash & MASK, (hash >> 32) & MASK})
            if (!((words_[bit >> 6].load(std::memory_order_relaxed) >> (bit & 63)) & 1u)) return false;
        return true;
    }

private:
    static constexpr std::uint64_t MASK = (std::uint64_t{1} << BITS) - 1;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
};

// The definitions of one file kept during its scan, in force at its end.
struct kept_definitions {
    std::uint32_t file;
    std::vector<definition> defs;
};

// One worker's private state, reused from file to file.
class worker {
public:
    worker(const std::vector<call_name>& calls, const scan_options& given) : scanner(calls, given) {}
    source_scanner scanner;
    use_bits used;  // what every call it judged uses (whole checks)

    // Of every file it scanned: in chunks, as there may be millions (a
    // vector's doubling would copy them and hold twice their room at its peak).
    chunked_list<deferred_call> deferred;
    std::vector<format_args> formats;     // of the deferred calls that are formats

    // The number of an argument text, the same for the same text.
    std::uint32_t intern(std::string_view text);
    std::vector<const std::string*> texts;  // argument texts by number
    std::vector<arg_value> values;          // their values, once the names are known
    std::size_t valued = 0;                 // texts [0, valued) have values

    // Names defined anywhere in the files it scanned: hash, then file.
    // In chunks: millions of them on a kernel tree, and a vector's doubling
    // would hold twice their room at its peak.
    chunked_list<std::pair<std::uint32_t, std::uint32_t>> defined;
    // Set by the session: the names calls use; and the definitions of those
    // names kept while scanning, file by file.
    name_filter* filter = nullptr;
    std::vector<kept_definitions> kept;
    std::size_t filtered = 0;  // texts [0, filtered) are in the filter

private:
    // Open addressing over the text numbers; the texts themselves stay put.
    struct slot {
        static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
        std::uint32_t id = EMPTY;  // the text number
        std::uint32_t size = 0;
        std::uint64_t head = 0, tail = 0;  // its first and last eight bytes
    };
    std::vector<slot> slots_;
    // One-byte texts (most file numbers) by their byte, without a hash.
    std::array<std::uint32_t, 256> single_ = [] {
        std::array<std::uint32_t, 256> a{};
        a.fill(slot::EMPTY);
        return a;
    }();
    std::deque<std::string> owned_;
};

// What one scan of a source gives.
struct file_scan {
    findings_part direct;                 // calls judged as they were found
    std::uint64_t calls = 0;
    worker* by = nullptr;                 // where its deferred calls are kept
    std::size_t deferred_from = 0, deferred_to = 0;
    std::vector<definition> local;        // its own definitions its calls can reach, in source order
    std::vector<definition>* all = nullptr;  // when set: every definition, in source order
    std::vector<noted_comment> notes;     // its comments to the checker, in source order
};

class checker {
public:
    checker(options opts, std::vector<bound_file> bindings);

    std::unique_ptr<worker> make_worker() const;
    // Scans one source; path is its number in the session.
    void scan(std::uint32_t path, std::string_view bytes, worker& w, file_scan& out) const;
    // Only the definitions of one source, in source order (calls are not judged).
    // keep (when given) picks the names wanted.
    void definitions(std::uint32_t path, std::string_view bytes, worker& w, std::vector<definition>& out,
                     const std::function<bool(std::string_view)>* keep = nullptr) const;
    // Judges the deferred calls of one file, whose argument values w... hold:
    // names resolves them at each call's place when the file has definitions of its own.
    void judge_named(std::uint32_t path, const file_scan& fs, constant_table* names, const std::vector<definition>* local,
                     findings_part& out, use_bits* used, std::vector<std::uint64_t>* reached) const;

    const std::vector<bound_file>& bindings() const { return bindings_; }
    const options& settings() const { return opts_; }
    const format_call_ends& format_ends() const { return format_ends_; }

    // The string file bound to file_no, or nullptr.
    const bound_file* binding(std::int32_t file_no) const;
    // Whether text_no (>= 1) of a readable bound file_no holds a text: one bit a record.
    bool holds_text(std::int32_t file_no, std::int32_t text_no) const { return bit(holds_, file_no, text_no); }
    // The same for any two values: false outside 0..6 and 1..32767. A call
    // whose text is there, and that is no format with something to say,
    // only marks the text used.
    bool text_there(std::int64_t file_no, std::int64_t text_no) const {
        return file_no >= 0 && file_no < FILE_COUNT && text_no >= 1 && text_no <= MAX_TEXT_NO &&
               holds_text(static_cast<std::int32_t>(file_no), static_cast<std::int32_t>(text_no));
    }

    // Whether the text of a record that holds one has a "%": a format without one takes no argument.
    bool holds_percent(std::int32_t file_no, std::int32_t text_no) const { return bit(percent_, file_no, text_no); }

    // A finding's message, appended to out.
    void message(const findings_part& part, const finding& f, std::string& out) const;
    // Only the call as written, appended to out (nothing for string-file findings).
    void call_of(const findings_part& part, const finding& f, std::string& out) const;
    // A rule's level as configured, and whether it is off.
    level level_of(rule r) const {
        const std::int8_t l = opts_.levels[static_cast<std::size_t>(r)];
        return l >= 0 && l < LEVEL_OFF ? static_cast<level>(l) : info(r).lvl;
    }
    bool is_off(rule r) const { return opts_.levels[static_cast<std::size_t>(r)] == LEVEL_OFF; }
    // Sorts a part's findings by line, column, rule, text number and message.
    void sort(findings_part& part) const;

private:
    options opts_;
    format_call_ends format_ends_{opts_.format_calls};
    std::vector<bound_file> bindings_;
    std::array<int, FILE_COUNT> by_file_no_{};  // index into bindings_ + 1; 0: unbound
    // One bit a record of each file number.
    using record_bits = std::array<std::vector<std::uint64_t>, FILE_COUNT>;
    record_bits holds_, percent_;
    static bool bit(const record_bits& of, std::int32_t file_no, std::int32_t text_no) {
        const std::vector<std::uint64_t>& bits = of[static_cast<std::size_t>(file_no)];
        const auto k = static_cast<std::size_t>(text_no);
        return k / 64 < bits.size() && ((bits[k / 64] >> (k % 64)) & 1u);
    }
};

// "text": quoted, with control bytes, quotes and backslashes escaped.
std::string quoted(std::string_view text);

}  // namespace check
