/*
 * Converts between client positions and byte offsets in a text, and keeps the open documents by
 * URI. Both directions walk the text from its start, first by line ends and then by characters,
 * counting UTF-16 units or bytes as the encoding asks. line_start and position_at both take CR LF
 * as one line end and must go on agreeing, or a position would not survive the round trip.
 */
#include "lsp/documents.h"

namespace lsp {
namespace {

// The length of the UTF-8 sequence at s[i], 1 for a byte that starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte counts as one.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text counts as single bytes, so callers never step past
    // the end.
    if (n == 1 || i + n > s.size()) return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// bytes is the length of one character, not of a run of text.
std::uint32_t units_of(std::size_t bytes, encoding enc) {
    if (enc == encoding::utf8) return static_cast<std::uint32_t>(bytes);
    return bytes == 4 ? 2 : 1;  // beyond U+FFFF: a surrogate pair
}

// Where line `line` starts, or text.size() when there is no such line.
std::size_t line_start(std::string_view text, std::uint32_t line) {
    std::size_t at = 0;
    for (std::uint32_t l = 0; l < line; ++l) {
        const std::size_t eol = text.find_first_of("\r\n", at);
        if (eol == std::string_view::npos) return text.size();
        at = eol + (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? 2 : 1);
    }
    return at;
}

// Stops before the CR or LF, so a clamped position never lands behind the line end.
std::size_t line_end(std::string_view text, std::size_t start) {
    const std::size_t eol = text.find_first_of("\r\n", start);
    return eol == std::string_view::npos ? text.size() : eol;
}

}  // namespace

std::size_t offset_at(std::string_view text, text_position p, encoding enc) {
    const std::size_t start = line_start(text, p.line);
    const std::size_t end = line_end(text, start);
    std::size_t at = start;
    std::uint32_t units = 0;
    while (at < end) {
        const std::size_t n = sequence_length(text, at);
        const std::uint32_t u = units_of(n, enc);
        // With UTF-16, character 1 inside a four-byte character gives 0 + 2 > 1, so the offset
        // stays at its start.
        if (units + u > p.character) break;
        units += u;
        at += n;
    }
    return at;
}

std::uint32_t units_before(std::string_view line, std::size_t column, encoding enc) {
    std::uint32_t units = 0;
    // A column inside a character counts that whole character.
    for (std::size_t at = 0; at < column && at < line.size();) {
        const std::size_t n = sequence_length(line, at);
        units += units_of(n, enc);
        at += n;
    }
    return units;
}

text_position position_at(std::string_view text, std::size_t offset, encoding enc) {
    if (offset > text.size()) offset = text.size();
    text_position p;
    std::size_t start = 0;
    for (;;) {
        const std::size_t eol = text.find_first_of("\r\n", start);
        if (eol == std::string_view::npos || eol >= offset) break;
        const std::size_t next = eol + (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? 2 : 1);
        if (next > offset) break;  // between the CR and the LF of one line end
        start = next;
        ++p.line;
    }
    p.character = units_before(text.substr(start), offset - start, enc);
    return p;
}

void document_store::open(const std::string& uri, std::string text, std::int64_t version, std::string language) {
    docs_[uri] = document{std::move(text), version, std::move(language)};
}

bool apply_edit(std::string& doc, text_position from, text_position to, std::string_view text, encoding enc) {
    // Both ends are located before the text changes; equal ends make an insertion.
    const std::size_t a = offset_at(doc, from, enc), b = offset_at(doc, to, enc);
    if (b < a) return false;
    doc.replace(a, b - a, text);
    return true;
}

bool document_store::replace(const std::string& uri, std::string text) {
    auto it = docs_.find(uri);
    if (it == docs_.end()) return false;
    it->second.text = std::move(text);
    return true;
}

void document_store::set_version(const std::string& uri, std::int64_t version) {
    auto it = docs_.find(uri);
    if (it != docs_.end()) it->second.version = version;
}

void document_store::close(const std::string& uri) { docs_.erase(uri); }

// The pointer is good until that document is closed.
const document* document_store::find(const std::string& uri) const {
    auto it = docs_.find(uri);
    return it == docs_.end() ? nullptr : &it->second;
}

}  // namespace lsp

namespace lsp {

std::string_view line_of(std::string_view text, std::uint32_t line) {
    const std::size_t start = line_start(text, line);
    return text.substr(start, line_end(text, start) - start);
}

}  // namespace lsp
