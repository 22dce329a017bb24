/*
 * Turns one comment into an annotation: the delimiters come off, then the blanks, then the mark,
 * and the word after it picks how the rest is read. Text without the mark gives an empty
 * annotation with no error, while a marked comment that cannot be read gives an error text. Ranges
 * go through take_range, which eats its item from the front with take_number.
 */
#include "check/annotations.h"

namespace check {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool word_char(char c) {
    // '-' counts, so "ignore-all" is read as one unknown verb and not as "ignore".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A decimal number of at most five digits; moves s past it.
bool take_number(std::string_view& s, std::int32_t& n) {
    std::size_t i = 0;
    n = 0;
    while (i < s.size() && i < 6 && s[i] >= '0' && s[i] <= '9') n = n * 10 + (s[i++] - '0');
    // The loop may take a sixth digit just so that a longer number is refused here: 123456 stops
    // with i at 6. So n stays below a million and cannot overflow.
    if (i == 0 || i > 5 || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return false;
    s.remove_prefix(i);
    return true;
}

// "4:10..19" or "4:25"
bool take_range(std::string_view item, text_range& r) {
    if (!take_number(item, r.file_no) || r.file_no > 6 || item.empty() || item[0] != ':') return false;
    item.remove_prefix(1);
    if (!take_number(item, r.from)) return false;
    // A single number is a range of one: "4:25" gives 25 to 25.
    r.to = r.from;
    if (item.substr(0, 2) == "..") {
        item.remove_prefix(2);
        if (!take_number(item, r.to)) return false;
    }
    // Anything left over fails the item, as the x in "4:10..19x" does. On failure r may already be
    // partly filled.
    return item.empty() && r.from >= 1 && r.from <= r.to && r.to <= 32767;
}

}  // namespace

annotation parse_annotation(std::string_view comment) {
    annotation a;
    std::string_view body;
    if (comment.substr(0, 2) == "//") body = comment.substr(2);
    else if (comment.substr(0, 2) == "/*" && comment.size() >= 4 && comment.substr(comment.size() - 2) == "*/")
        body = comment.substr(2, comment.size() - 4);
    else return a;
    body = trim(body);
    constexpr std::string_view MARK = "strtool:";
    if (body.substr(0, MARK.size()) != MARK) return a;
    body = trim(body.substr(MARK.size()));

    std::size_t w = 0;
    while (w < body.size() && word_char(body[w])) ++w;
    const std::string_view verb = body.substr(0, w);
    std::string_view rest = body.substr(w);
    if (verb == "ignore") {
        a.kind = annotation::ignore;
        // Rule ids separated by commas or blanks; "--" starts a free reason.
        const std::size_t reason = rest.find("--");
        if (reason != std::string_view::npos) rest = rest.substr(0, reason);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && (blank(rest[i]) || rest[i] == ',')) ++i;
            const std::size_t start = i;
            while (i < rest.size() && !blank(rest[i]) && rest[i] != ',') ++i;
            if (i > start) a.rules.emplace_back(rest.substr(start, i - start));
        }
        return a;
    }
    if (verb == "uses") {
        a.kind = annotation::uses;
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && (blank(rest[i]) || rest[i] == ',')) ++i;
            const std::size_t start = i;
            while (i < rest.size() && !blank(rest[i]) && rest[i] != ',') ++i;
            // Only separators were left, as after a trailing comma.
            if (i == start) break;
            text_range r;
            const std::string_view item = rest.substr(start, i - start);
            if (!take_range(item, r)) {
                // Built by appending: g++ 12 warns falsely (-Wrestrict) on "literal" + string at -O3.
                a.error.assign(1, '"').append(item).append("\" is not N:M or N:M..K (file 0 to 6, texts 1 to 32767)");
                // One bad item drops the good ranges before it too; kind stays uses.
                a.ranges.clear();
                return a;
            }
            a.ranges.push_back(r);
        }
        if (a.ranges.empty()) a.error = "\"strtool: uses\" names no texts";
        return a;
    }
    // Here kind stays none, so only error tells this from ordinary text. A bare mark gets here
    // with an empty verb.
    a.error.assign("\"strtool: ").append(verb).append("\" is neither \"ignore\" nor \"uses\"");
    return a;
}

}  // namespace check
