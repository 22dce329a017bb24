// A C lexer over bytes in memory, as the preprocessor sees them: comments,
// string and character literals, backslash-newline splices and the end of a
// directive line. It never fails: any byte sequence gives some tokens.
// Lines end at LF, CR LF or a lone CR; a UTF-8 byte order mark before the
// first line is not part of it.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

namespace check {

struct byte_searches;

// A byte a name may hold, as the lexer reads names: a letter, a digit, '_',
// '$', or any byte from 0x80 up (compilers take UTF-8 names).
constexpr bool is_name_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

enum class tok : std::uint8_t {
    end,        // no more input
    ident,      // identifier or keyword
    number,     // preprocessing number: 0x1Fu, 017, 1e5, 1'000, ...
    punct,      // operator or punctuator (a digraph's text is what it stands for: "<:" is "[")
    string,     // "..." with its prefix and quotes, R"(...)" too
    character,  // '...' with its prefix
    newline,    // the end of a directive line (line mode only)
};

struct token {
    tok kind = tok::end;
    bool first = false;          // the first token on its line (a '#' there starts a directive)
    std::string_view text;       // splices removed
    const char* at = nullptr;    // where it starts in the input
    const char* end = nullptr;   // and where it ends
};

struct position {
    std::uint32_t line = 1;    // physical line, from 1
    std::uint32_t column = 1;  // byte in that line, from 1
};

// Told of every comment the lexer passes, with its delimiters.
class comment_listener {
public:
    virtual ~comment_listener() = default;
    virtual void comment(const char* from, const char* to) = 0;
};

class c_lexer {
public:
    explicit c_lexer(std::string_view input);

    token next();
    // The same token as next(), read at once when it is a plain name after
    // spaces or tabs (a directive's name, a #define's): anything else is next()'s.
    token next_word();
    // In line mode an unspliced line end is a token of its own (a directive ends there).
    void line_mode(bool on) { line_mode_ = on; }
    // quiet: comments passed while looking ahead are not told (they are told when passed again).
    void listen(comment_listener* l) { listener_ = l; }
    void quiet(bool on) { quiet_ = on; }

    // Where a byte is, from a running position: each byte is counted once
    // when asked in increasing order; a little way back is cheap too.
    position where(const char* at);

    // The primitives a pre-filter hands over to. Each starts at an event byte it found.
    // The end of the comment starting at q, or q when there is none.
    const char* skip_comment(const char* q);
    // Where the token holding the quote at q starts: a literal's prefix
    // (L, u8, R...), a number holding digit separators, or q itself.
    const char* token_start_at_quote(const char* q) const;
    // The end of the literal (or number with digit separators) holding the quote at q.
    const char* skip_literal(const char* q);
    // Whether at starts a logical line, with only blanks and comments before it.
    bool starts_line(const char* at) const;
    // The byte before at once splices are taken out, or nullptr at the start.
    const char* byte_before(const char* at) const {
        return at > begin_ && at[-1] != '\n' && at[-1] != '\r' ? at - 1 : byte_before_line_end(at);
    }
    // Past the splices at q.
    const char* skip_splices(const char* q) const { return q < end_ && *q == '\\' ? skip_splices_at(q) : q; }

    // The usual "(12, MSG)" read fast: at q (after a name), blanks and
    // words only, one line, no comment, literal or splice. Fills words and
    // returns the end of the ")", or nullptr for anything else (then next()
    // reads it). An empty "()" has no words.
    const char* plain_arguments(const char* q, token* words, std::size_t max, std::size_t& count) const;

    // The plain tokens just before at, nearest first, read backwards while
    // that is sure: up to max of them. boundary is set when the walk stopped
    // at the start of the input or at the end of a directive line.
    std::size_t tokens_before(const char* at, token* out, std::size_t max, bool& boundary) const;

    // In line mode: the rest of a directive line passed without making
    // tokens (its comments are told as next() tells them), the cursor put
    // past the line end. Gives where its first token would start and its
    // last end (nullptr: none), and whether a splice was crossed outside comments.
    struct line_rest {
        const char* first = nullptr;
        const char* last_end = nullptr;
        bool spliced = false;
    };
    line_rest skip_line_rest();
    // From after_hash, just after a directive's '#': a "define NAME BODY"
    // line that holds no comment, literal or splice (most do not), read in
    // one go: the name, whether "(" follows it at once, the body without the
    // blanks around it (empty: none) and the line's end. False for any other
    // line. The cursor stays: end_directive() puts it where skip_line_rest()
    // would after the line.
    struct plain_define {  // set whole only when read_plain_define gives true
        std::string_view name;
        bool function;
        std::string_view body;
        const char* line_end;
    };
    bool read_plain_define(const char* after_hash, plain_define& out) const;
    void end_directive(const plain_define& d) { end_directive(d.line_end); }
    // In line mode, from the cursor: when only blanks are left before the
    // line's end (no comment, no splice, no lone CR), the cursor past the
    // line as skip_line_rest() leaves it, and true; else the cursor stays.
    bool end_blank_line();
    // The same for one digit and blanks: that digit as a number token in out.
    bool lone_digit_line(token& out);
    // The cursor past a directive line that ends at line_end, as skip_line_rest() leaves it.
    void end_directive(const char* line_end) {
        directive_end_ = line_end;
        p_ = line_end + 1;
        at_line_start_ = true;
    }
    // Tests: the byte searches to use instead of the widest the processor runs.
    void use_searches(const byte_searches& s) { search_ = &s; }

    // Rewinding: the cursor can be put back to a token seen earlier.
    struct mark {
        const char* p;
        bool first;
    };
    mark save() const { return {p_, at_line_start_}; }
    const char* cursor() const { return p_; }
    const char* begin() const { return begin_; }
    const char* end() const { return end_; }
    void restore(mark m) {
        p_ = m.p;
        at_line_start_ = m.first;
    }

private:
    const char* byte_before_line_end(const char* at) const;
    // From q: the LF that ends the line when only blanks come before it, else nullptr.
    const char* blank_line_end(const char* q) const;
    const char* skip_splices_at(const char* q) const;
    bool splice_at(const char* q, const char*& after) const;
    bool lone_cr(const char* q) const { return *q == '\r' && (q + 1 >= end_ || q[1] != '\n'); }
    bool line_end(const char* q) const { return *q == '\n' || lone_cr(q); }
    void skip_blank();
    void skip_block_comment();
    void skip_line_comment();
    void passed_comment(const char* from);
    token finish(bool first, const char* start, tok kind);
    void read_literal(char quote);
    bool read_raw_string();
    const char* prefix_before(const char* q) const;

    const char* begin_;
    const char* p_;
    const char* end_;
    bool line_mode_ = false;
    bool at_line_start_ = true;
    bool spliced_ = false;              // the current token crossed a splice
    std::forward_list<std::string> joined_;  // texts of tokens that crossed a splice (none: no allocation)
    comment_listener* listener_ = nullptr;
    bool quiet_ = false;
    const char* told_to_ = nullptr;     // comments starting before this were told already

    // The last comments passed, newest last, for reading backwards over them.
    static constexpr std::size_t RECENT = 8;
    struct span_ {
        const char* from;
        const char* to;
    };
    span_ recent_[RECENT] = {};
    // Where a remembered comment that ends at q starts, or nullptr.
    const char* comment_ending_at(const char* q) const;
    std::size_t recent_count_ = 0;      // all ever passed; the ring holds the last RECENT
    const char* directive_end_ = nullptr;  // the line end that ended the last directive
    const char* literal_end_ = nullptr;    // where the last literal read ended
    const byte_searches* search_;

    // The running position: the line and line start of counted_to_, and a
    // few earlier ones for positions asked a little way back.
    struct place {
        const char* at;
        const char* line_start;
        std::uint32_t line;
    };
    place count_from(place from, const char* at) const;
    place now_;
    static constexpr std::size_t HISTORY = 16;
    place history_[HISTORY];
    std::size_t history_count_ = 0;
};

// The line ends in [from, to) of a buffer ending at end (a CR is one unless
// LF follows it), and where the line after the last of them starts (nullptr:
// none). Each implementation this build has, the portable one first, for
// tests that compare them.
struct line_ends {
    std::uint32_t count = 0;
    const char* last_start = nullptr;
};
using line_end_count = line_ends (*)(const char* from, const char* to, const char* end);
std::vector<line_end_count> every_line_end_count();

// The searches the lexer's fast paths run over long stretches of bytes.
// Each gives the first byte in [from, end) that... (or end)
struct byte_searches {
    using find = const char* (*)(const char* from, const char* end);
    find rest_stop;     // may end a directive line or start a comment, literal or splice (LF CR / " ' \ )
    find literal_stop;  // may end a literal or start an escape or splice in it (LF CR " ' \ )
    find name_end;      // is not part of a name
    find blanks_end;    // is neither a space nor a tab
    find star;          // is a '*' before '/' or '\': maybe a comment's end
    // Where word first occurs in [from, end) (end: nowhere; from for an empty
    // word); the AVX2 one compares a word's first and last bytes at 32 places at a time.
    const char* (*word)(const char* from, const char* end, std::string_view word);
};
// Each implementation this build has, the portable one first, for tests that compare them.
std::vector<const byte_searches*> every_byte_search();

// The word search of the widest implementation the processor runs: big
// headers looked through for a few names, long comments for the checker's word.
const char* find_word(const char* from, const char* end, std::string_view word);

}  // namespace check
