// A C lexer over bytes in memory, as the preprocessor sees them: comments,
// string and character literals, backslash-newline splices and the end of a
// directive line. It never fails: any byte sequence gives some tokens.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

namespace check {

enum class tok : std::uint8_t {
    end,        // no more input
    ident,      // identifier or keyword
    number,     // preprocessing number: 0x1Fu, 017, 1e5, ...
    punct,      // operator or punctuator
    string,     // "..." (its text includes the quotes)
    character,  // '...'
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

class c_lexer {
public:
    explicit c_lexer(std::string_view input);

    token next();
    // In line mode an unspliced line end is a token of its own (a directive ends there).
    void line_mode(bool on) { line_mode_ = on; }

    // Where a token starts; cheapest when asked in increasing order.
    position where(const char* at);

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
    bool splice_at(const char* q, const char*& after) const;
    const char* skip_splices(const char* q) const;
    void skip_blank();
    void skip_block_comment();
    void skip_line_comment();
    token finish(token t, const char* start, tok kind);
    void read_literal(char quote);

    const char* begin_;
    const char* p_;
    const char* end_;
    bool line_mode_ = false;
    bool at_line_start_ = true;
    // Line counting is lazy: the line of counted_to_ is counted_line_.
    const char* counted_to_;
    std::uint32_t counted_line_ = 1;
    bool spliced_ = false;              // the current token crossed a splice
    std::forward_list<std::string> joined_;  // texts of tokens that crossed a splice (none: no allocation)
};

// Line ends in [from, to), by each implementation this build has, the
// portable one first: for tests that compare them.
using line_end_count = std::uint32_t (*)(const char* from, const char* to);
std::vector<line_end_count> every_line_end_count();

}  // namespace check
