// Finds, in one C source held in memory, the calls of the text functions and
// the names the source defines: object-like #defines and enumerators.
// Comments, literals and the dead branches of #if 0 / #else hold nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/c_lexer.h"
#include "check/constant_table.h"

namespace check {

// A function whose calls name texts: with two arguments (file number, text
// number), or with one (the text number) when fixed_file is 0..6.
struct call_name {
    std::string name;
    std::int16_t fixed_file = -1;
};

struct call_site {
    std::uint32_t name = 0;  // index into the call names
    const char* name_at = nullptr;
    c_lexer* lexer = nullptr;
    // Line and column of the name, counted only when asked for.
    position where() const { return lexer->where(name_at); }
    std::size_t arg_count = 0;
    std::span<const token> args[2];
    bool complete = true;  // false: no closing ")" before the statement ends
};

class scan_sink {
public:
    virtual ~scan_sink() = default;
    virtual void call(const call_site& c) = 0;
    // path is left 0; the sink knows which file this is.
    virtual void define(definition d) = 0;
};

// A word's first and last bytes, looked for together.
struct source_probe {
    char first, last;
    std::size_t last_at;
};

// The event bits of 64 places from p, one bit each (see source_scan.cc).
using block_check = std::uint64_t (*)(const char* p, const source_probe* probes, std::size_t words);
// Every implementation this build has, the portable one first, for tests
// that compare them; the scanner uses the widest the processor runs.
std::vector<block_check> every_block_check();

// Holds scratch space, so a worker can reuse one for many files.
class source_scanner {
public:
    using block_fn = block_check;

    explicit source_scanner(std::span<const call_name> names);
    void scan(std::string_view bytes, scan_sink& sink);

private:
    struct branch {
        bool parent_live;
        bool live;
        bool done;    // a branch known to be taken came earlier: the rest are dead
        bool unsure;  // an earlier branch could not be decided
    };
    bool live() const { return branches_.empty() || branches_.back().live; }
    token next_live(c_lexer& lx, scan_sink& sink);
    void directive(c_lexer& lx, scan_sink& sink);
    void conditional(std::string_view name, std::span<const token> rest);
    void take_define(c_lexer& lx, std::span<const token> line, scan_sink& sink);
    void take_enum(c_lexer& lx, scan_sink& sink);
    int match(std::string_view word) const;
    // tokens follows a call's "("; fills c and returns the tokens used, up to
    // the closing ")" (all of them when it is missing).
    std::size_t split_call(std::span<const token> tokens, call_site& c) const;
    void report_call(c_lexer& lx, const token& name, int index, std::span<const token> after_open, scan_sink& sink);

    // The fast path: finds where anything can happen (a comment, a literal,
    // a splice, a '#', a call name, "enum") and lexes only there.
    void scan_fast(c_lexer& lx, std::string_view bytes, scan_sink& sink);
    bool starts_line(const char* at, const char* begin) const;
    void take_call(c_lexer& lx, const token& name, int index, scan_sink& sink);
    // The usual "name(12, 345)" on one line without comments, read without
    // the lexer; the end of the call, or nullptr for anything else.
    const char* quick_call(c_lexer& lx, const char* name, const char* name_end, int index, scan_sink& sink);
    const char* find_event(const char* p, const char* end);
    std::size_t longest_word_ = 4;
    static constexpr std::size_t MAX_PROBES = 8;
    std::vector<source_probe> probes_;
    bool all_probes_fit_ = true;  // false: more names than probes, so every byte is looked at
    block_fn block_fn_;
    const char* block_ = nullptr;  // the 64 places last looked at, and their events
    std::uint64_t block_mask_ = 0;

    std::span<const call_name> names_;
    bool first_bytes_[256] = {};
    // The last block comment passed, for a '#' that follows one on its line.
    const char* comment_end_ = nullptr;
    bool comment_starts_line_ = false;
    std::vector<branch> branches_;
    std::vector<token> line_;
    std::vector<token> args_;
    std::vector<token> body_;
    std::vector<const char*> found_;
};

// Tokens as text again: one blank between two words, none elsewhere.
std::string join_tokens(std::span<const token> tokens);

}  // namespace check
