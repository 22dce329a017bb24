/*
 * Decides whether a text call stands where a printf-like call takes its format, and words what
 * does not fit. format_context_past_bytes first finds the enclosing call, by the bytes before the
 * name or by reading tokens backwards, then lexes forward from the text call's last argument to
 * collect the kinds of the arguments that follow. format_messages later joins that result with the
 * text itself through parse_format and match_arguments. format_args holds an index into the list
 * of format calls, so both steps need the same list, unchanged between them.
 */
#include "check/format_rule.h"

#include <algorithm>

#include "check/checker.h"

namespace check {
namespace {

bool word_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool punct(const token& t, char c) { return t.kind == tok::punct && t.text.size() == 1 && t.text[0] == c; }

constexpr std::size_t LOOK_BACK = 32;     // tokens before the text call, to the format call's "("
constexpr std::size_t LOOK_AHEAD = 1024;  // tokens of the arguments after it

// A text call after a ",": the call whose argument list holds it, and how
// many arguments come before it.
bool format_call_before(const call_site& c, std::string_view& name, std::uint32_t& commas) {
    // The tokens come nearest first: back[0] stands right before the text call's name, and a
    // higher index is further left.
    bool boundary = false;
    token back[LOOK_BACK];
    const std::size_t n = c.lexer->tokens_before(c.name_at, back, LOOK_BACK, boundary);
    // Walking leftwards, a ")" enters a nested list and a "(" leaves it. For "fprintf(f(a, b),
    // get(1))" the comma inside f(...) is met at depth 1 and not counted, the one after it is, so
    // commas ends at 1 and the format is argument 2.
    int depth = 0;
    std::size_t open = n;
    for (std::size_t i = 0; i < n && open == n; ++i) {
        const token& t = back[i];
        if (punct(t, ')') || punct(t, ']')) ++depth;
        else if (punct(t, '(') || punct(t, '[')) {
            if (depth == 0) {
                if (!punct(t, '(')) return false;
                open = i;
            } else {
                --depth;
            }
        } else if (punct(t, ';') || punct(t, '{') || punct(t, '}')) {
            return false;
        } else if (punct(t, ',') && depth == 0) {
            ++commas;
        }
    }
    // open is still n when no enclosing "(" was found among the tokens read, so this one test
    // covers that case and a "(" with no token before it.
    if (open + 1 >= n || back[open + 1].kind != tok::ident) return false;
    name = back[open + 1].text;
    return true;
}

}  // namespace

std::vector<format_call> default_format_calls() { return {{"printf", 1}, {"fprintf", 2}, {"sprintf", 2}, {"snprintf", 3}}; }

std::optional<format_call> parse_format_call(std::string_view given) {
    // Splits at the first "=", so "my_log=2" gives the name my_log and position 2. An empty name
    // is refused, and a second "=" fails the digit test below.
    const std::size_t at = given.find('=');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view name = given.substr(0, at), pos = given.substr(at + 1);
    if (name[0] >= '0' && name[0] <= '9') return std::nullopt;
    for (const char ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$'))
            return std::nullopt;
    // Three digits at most keep n below 1000, so the sum cannot overflow before the range is
    // tested.
    if (pos.empty() || pos.size() > 3) return std::nullopt;
    std::uint32_t n = 0;
    for (const char ch : pos) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    if (n < 1 || n > 127) return std::nullopt;
    return format_call{std::string(name), n};
}

void add_format_call(std::vector<format_call>& calls, const format_call& c) {
    for (format_call& f : calls)
        if (f.name == c.name) {
            f.position = c.position;
            return;
        }
    calls.push_back(c);
}

format_call_ends::format_call_ends(const std::vector<format_call>& calls) {
    // Only position 1 counts, because the table is consulted just for a text call right after a
    // "(". With the default calls the one byte set is the "f" of printf.
    for (const format_call& f : calls)
        if (f.position == 1 && !f.name.empty()) first[static_cast<unsigned char>(f.name.back())] = true;
}

bool format_context_past_bytes(const call_site& c, const std::vector<format_call>& calls, format_args& out,
                               char before, const char* name_end) {
    const char* const begin = c.lexer->begin();
    // calls.size() stands for "not decided yet" and sends control on to the token path below.
    std::size_t which = calls.size();
    if (before == '(') {
        const char* name_start = name_end;
        while (name_start > begin && word_byte(name_start[-1]))
            --name_start;
        // After a backslash or a slash the bytes may belong to a line splice or a comment, so the
        // tokens decide instead.
        if (name_start < name_end && !(name_start > begin && (name_start[-1] == '\\' || name_start[-1] == '/'))) {
            const std::string_view name(name_start, static_cast<std::size_t>(name_end - name_start));
            for (std::size_t k = 0; k < calls.size() && which == calls.size(); ++k)
                if (calls[k].position == 1 && calls[k].name == name) which = k;
            if (which == calls.size()) return false;
            // Only blanks and "(" stand between the two names, so the bytes are
            // the tokens, unless the name goes on before the bytes looked at.
            if (name_start > begin && is_name_byte(name_start[-1])) which = calls.size();
        }
    }
    if (which == calls.size()) {
        bool boundary = false;
        // Read as tokens now, first into a small array (a large one is cleared for every call).
        token first[2];
        const std::size_t n = c.lexer->tokens_before(c.name_at, first, 2, boundary);
        if (n == 0 || !(punct(first[0], '(') || punct(first[0], ','))) return false;
        std::string_view name;
        std::uint32_t commas = 0;
        if (punct(first[0], '(')) {  // the first argument: the name before the "(" is the call
            if (n < 2 || first[1].kind != tok::ident) return false;
            name = first[1].text;
        } else if (!format_call_before(c, name, commas)) {
            return false;
        }
        for (std::size_t k = 0; k < calls.size() && which == calls.size(); ++k)
            if (calls[k].name == name && calls[k].position == commas + 1) which = k;
        if (which == calls.size()) return false;
    }

    // The arguments after the text call's ")", read by a lexer of their own
    // so the scan stays where it is.
    const std::span<const token> last = c.args[c.arg_count - 1];
    if (last.empty()) return false;
    const char* from = last.back().end;
    out.call = static_cast<std::uint32_t>(which);
    // The caller may pass the same format_args again, so kinds left from an earlier call are
    // dropped. After a false return the contents of out mean nothing.
    out.following.clear();
    // Mostly "))": no argument after it, told by the bytes.
    {
        const char* const end = c.lexer->end();
        const char* r = from;
        while (r < end && (*r == ' ' || *r == '\t')) ++r;
        if (r < end && *r == ')') {
            ++r;
            while (r < end && (*r == ' ' || *r == '\t')) ++r;
            if (r < end && *r == ')') return true;
        }
    }
    // Starts again at the end of the last argument, so the first token has to be the text call's
    // own ")".
    c_lexer lx(std::string_view(from, static_cast<std::size_t>(c.lexer->end() - from)));
    if (!punct(lx.next(), ')')) return false;
    const token after = lx.next();
    if (punct(after, ')')) return true;
    if (!punct(after, ',')) return false;  // "printf(get_stringx(4, 1) + 2)": not the text itself
    int depth = 0;
    std::vector<token> arg;
    for (std::size_t count = 0; count < LOOK_AHEAD; ++count) {
        const token t = lx.next();
        if (t.kind == tok::end || (t.first && punct(t, '#'))) return false;
        if (punct(t, ';') || punct(t, '{') || punct(t, '}')) return false;
        if (punct(t, '(') || punct(t, '[')) ++depth;
        if (punct(t, ']')) --depth;
        // Tested before a ")" lowers the depth, so the one closing a nested call stays part of its
        // argument. In "printf(get(1), f(a, b), 3)" the kinds pushed are nullopt for f(a, b) and
        // then int.
        if ((punct(t, ')') || punct(t, ',')) && depth == 0) {
            out.following.push_back(plain_argument_kind(arg));
            arg.clear();
            if (punct(t, ')')) return true;
            continue;
        }
        if (punct(t, ')')) --depth;
        arg.push_back(t);
    }
    // The list did not close within LOOK_AHEAD tokens, so the call is left unchecked.
    return false;
}

std::vector<std::string> format_messages(const std::vector<format_call>& calls, const format_args& fa,
                                         std::string_view text) {
    std::vector<std::string> out;
    // Most texts hold no conversion, and most calls pass nothing after them.
    if (fa.following.empty() && text.find('%') == std::string_view::npos) return out;
    const parsed_format pf = parse_format(text);
    // Flags that merely have no effect leave the output as it is, so they are not reported here.
    for (const format_problem& p : pf.problems)
        if (p.kind != format_problem::no_effect) out.push_back(p.message);
    for (const format_mismatch& m : match_arguments(pf, text, fa.following)) out.push_back(m.message);
    if (out.empty()) return out;
    const std::string lead = calls[fa.call].name + "'s format " + quoted(text) + ": ";
    for (std::string& m : out) m.insert(0, lead);
    return out;
}

}  // namespace check
