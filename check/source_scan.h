// Finds, in one C source held in memory, the calls of the text functions and
// the names the source defines: object-like #defines and enumerators.
// Comments, literals and the dead branches of #if 0 / #else hold nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/c_lexer.h"
#include "check/constant_expr.h"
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
    std::size_t arg_count = 0;  // 0: "f()"
    std::span<const token> args[2];
    bool complete = true;  // false: no closing ")" before the statement ends
};

class source_scanner;

struct number_call {
    std::uint32_t name;       // index into the call names
    const char* name_at;      // where the name starts
    const char* after;        // just past the call's ")"
    const char* begin;        // the source's bytes
    const char* end;
    std::int32_t first, second;
};

class scan_sink {
public:
    virtual ~scan_sink() = default;
    virtual void call(const call_site& c) = 0;
    // Whether the scan should read calls of two plain integer literals (up
    // to five decimal digits, or four hex ones) without tokens, for the
    // names with no fixed file: asked once a file.
    virtual bool wants_number_pairs() const { return false; }
    // Such a call: true when the sink has done with it; false, and it comes
    // to call() as any other.
    virtual bool number_pair(const number_call& c) {
        (void)c;
        return false;
    }
    // In source order; path is left 0: the sink knows which file this is.
    virtual void define(definition d) = 0;
    // Whether a #define of name needs more than its name: when not, the
    // scanner passes its body without tokens and, unless the body may hold
    // a call, tells only define_name.
    virtual bool wants_body(std::string_view name) {
        (void)name;
        return true;
    }
    virtual void define_name(std::string_view name, definition::kind_t kind) {
        definition d;
        d.kind = kind;
        d.name = std::string(name);
        define(std::move(d));
    }
    virtual void undefine(std::string_view name, std::uint32_t line) {
        (void)name;
        (void)line;
    }
    // Whether comment() wants this live comment (its position is counted only then).
    virtual bool wants_comment(std::string_view text) const {
        (void)text;
        return true;
    }
    // Each live comment, its text with its delimiters.
    virtual void comment(std::string_view text, position at) {
        (void)text;
        (void)at;
        ignores_comments_ = true;  // a sink that keeps this one needs no positions for comments
    }

private:
    friend class source_scanner;
    bool ignores_comments_ = false;
};

// The command line's -D and -U, for deciding #if.
struct scan_options {
    std::vector<std::pair<std::string, std::string>> defines;  // NAME, VALUE ("1" when none given)
    std::vector<std::string> undefines;
};

// A word's first and last bytes, looked for together.
struct source_probe {
    char first, last;
    std::size_t last_at;
};

// The probes as a block check takes them: each one's two bytes are also
// spread over a vector's width, once, not again for every block.
struct block_probes {
    struct alignas(32) spread {
        char first[32], last[32];
    };
    std::vector<source_probe> list;
    std::vector<spread> spreads;  // spreads[i] is list[i]'s
    void add(const source_probe& p);
};

// The event bits of BLOCK_PLACES places from p, one bit each (see source_scan.cc).
inline constexpr std::size_t BLOCK_PLACES = 64;
using block_check = std::uint64_t (*)(const char* p, const block_probes& probes);
// Every implementation this build has, the portable one first, for tests
// that compare them; the scanner searches with the pick below.
std::vector<block_check> every_block_check();
// From p, the first block of places BLOCK_PLACES apart and starting no
// later than last that has an event, with its bits in mask; past last, and
// mask 0, when none has.
using block_search = const char* (*)(const char* p, const char* last, const block_probes& probes, std::uint64_t& mask);
// The one the scanner takes for that many probes: the widest block check,
// unrolled for a few.
block_search block_search_for(std::size_t probes);

// Holds scratch space, so a worker can reuse one for many files.
class source_scanner : private comment_listener, private name_resolver {
public:
    explicit source_scanner(std::span<const call_name> names, const scan_options& opts = {});
    void scan(std::string_view bytes, scan_sink& sink);
    // Tests: a block check to use block by block, instead of the scanner's own search.
    void use_block_check(block_check f) { block_fn_ = f; }

private:
    struct branch {
        bool parent_live;
        bool parent_sure;
        bool live;
        bool sure;    // taken whatever the names not known here are
        bool done;    // a branch known to be taken came earlier: the rest are dead
        bool unsure;  // an earlier branch could not be decided
        std::string_view guard;  // "#ifndef NAME": a definition of NAME here is a default
    };
    // What a directive knows of a name: from -D/-U, then this file in order.
    struct macro {
        enum state_t : std::uint8_t { object, function, undefined, unknown } state = unknown;
        std::string_view body;  // object: its replacement as written
    };
    bool live() const { return branches_.empty() || branches_.back().live; }
    bool sure() const { return branches_.empty() || branches_.back().sure; }
    token next_live(c_lexer& lx);
    void directive(c_lexer& lx);
    void conditional(std::string_view name, std::span<const token> rest);
    // 1, 0, or -1 when it cannot be told here.
    int decide(std::span<const token> condition);
    int is_defined(std::string_view name);
    bool find_macro(std::string_view name, macro& m);
    void set_macro(std::string_view name, macro m);
    bool resolve(std::string_view name, c_value& value, std::string& why) override;
    void comment(const char* from, const char* to) override;
    void take_define(c_lexer& lx, std::span<const token> line);
    // A #define whose body is not wanted, from after its name; false (the
    // cursor back after the name) when the body may hold a call.
    bool pass_define(c_lexer& lx, const token& name);
    // A #define passed without tokens: what the file's #if lines and the sink are told of it.
    void define_passed(std::string_view name, bool function, std::string_view body);
    bool may_call(const char* from, const char* to, bool spliced);
    void take_undef(c_lexer& lx, std::span<const token> line);
    void take_enum(c_lexer& lx);
    void take_call(c_lexer& lx, const token& name, int index);
    int match(std::string_view word) const;
    // Whether the tokens before a name (nearest first) put it where a
    // declaration may stand; the answer for report_call.
    struct context {
        enum kind_t : std::uint8_t { expression, statement, parameter, unknown } kind = unknown;
        bool statement_start = false;  // nothing but the name since the statement began
    };
    static context context_of(const token* back, std::size_t n, bool boundary);
    static context::kind_t list_context(const token* back, std::size_t n, bool boundary);
    // tokens follows a call's "("; fills c and returns the tokens used, up to
    // the closing ")" (all of them when it is missing).
    std::size_t split_call(std::span<const token> tokens, call_site& c) const;
    bool could_declare(std::span<const token> after_open) const;
    // after: the token after the closing ")", if known.
    void report_call(c_lexer& lx, const token& name, int index, std::span<const token> after_open, context where,
                     const token* after);

    // The pre-filter: finds where anything can happen (a comment, a literal,
    // a splice, a directive, a call name, "enum") and hands over to the lexer there.
    void scan_fast(c_lexer& lx);
    // Events come a few bytes apart: each block of 64 places is looked at
    // once, and the events in it are taken from its mask one after another.
    // The next one in the block last looked at is found here, inline; the
    // blocks after it, out of line.
    const char* find_event(const char* p, const char* end) {
        if (block_ && p >= block_ && p < block_ + BLOCK_PLACES) {
            const std::uint64_t m = block_mask_ & (~std::uint64_t{0} << (p - block_));
            if (m) return block_ + __builtin_ctzll(m);
            p = block_ + BLOCK_PLACES;
        }
        return find_event_in_blocks(p, end);
    }
    // From p, past the block last looked at.
    const char* find_event_in_blocks(const char* p, const char* end);
    std::size_t longest_word_ = 4;
    std::size_t shortest_name_ = SIZE_MAX;  // of the call names that are not empty
    static constexpr std::size_t MAX_PROBES = 8;
    block_probes probes_;
    bool all_probes_fit_ = true;  // false: more names than probes, so every byte is looked at
    block_search search_blocks_;
    block_check block_fn_ = nullptr;  // set by a test, else the search above
    bool number_pairs_ = false;       // the sink's wants_number_pairs(), for this file
    const char* block_ = nullptr;  // the last block of places found with an event, and its events
    std::uint64_t block_mask_ = 0;

    std::span<const call_name> names_;
    bool first_bytes_[256] = {};
    std::vector<branch> branches_;
    std::vector<token> line_;
    std::vector<token> args_;
    std::vector<token> body_;
    std::vector<token> condition_;
    static constexpr std::size_t PLAIN = 8;
    token plain_[PLAIN];
    token back_[48];  // tokens read back from a name

    struct option_macro {
        macro::state_t state;
        std::string body;
    };
    std::unordered_map<std::string, option_macro> base_;
    // This file's, in order: most are never looked up, so a list, indexed
    // only once it is long and asked about.
    struct file_macro {
        std::string_view name;
        macro value;
    };
    std::vector<file_macro> file_;
    // Open addressing over file_ (index + 1, 0: empty), built at the first
    // lookup that needs it; no allocation per name.
    std::vector<std::uint32_t> slots_;
    std::size_t indexed_ = 0;  // file_[0, indexed_) are in slots_
    void index_to_end();
    std::vector<std::string_view> expanding_;

    scan_sink* sink_ = nullptr;  // while a file is scanned
    c_lexer* lexer_ = nullptr;
};

// Tokens as text again: one blank between two words, none elsewhere.
std::string join_tokens(std::span<const token> tokens);

}  // namespace check
