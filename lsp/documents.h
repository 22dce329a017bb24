// The client's open documents, as it last sent them, and positions in them.
//
// A position is a line (from 0) and a character offset in that line,
// counted in UTF-16 code units unless the client agreed to UTF-8 bytes.
// Lines end at LF, CR LF or CR. The backend's places are lines and byte
// columns; they are turned into the client's units here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lsp {

enum class encoding { utf16, utf8 };

struct text_position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
};

// The byte offset of p in text. A character past its line's end means the
// line's end, a line past the last means the text's end; a position inside
// a character (half a surrogate pair) means that character's start. Bytes
// that are not UTF-8 count one unit each.
std::size_t offset_at(std::string_view text, text_position p, encoding enc);
// The position of a byte offset (clamped to the text).
text_position position_at(std::string_view text, std::size_t offset, encoding enc);
// The character offset of byte column `column` in one line's bytes.
std::uint32_t units_before(std::string_view line, std::size_t column, encoding enc);

// Replaces [from, to) of doc with text; false, doc unchanged, when the
// range ends before it starts.
bool apply_edit(std::string& doc, text_position from, text_position to, std::string_view text, encoding enc);

struct document {
    std::string text;
    std::int64_t version = 0;
    std::string language;
};

class document_store {
public:
    void open(const std::string& uri, std::string text, std::int64_t version, std::string language);
    bool replace(const std::string& uri, std::string text);
    void set_version(const std::string& uri, std::int64_t version);
    void close(const std::string& uri);
    const document* find(const std::string& uri) const;
    const std::map<std::string, document>& all() const { return docs_; }

private:
    std::map<std::string, document> docs_;
};

}  // namespace lsp

namespace lsp {

// Line `line` of text without its line end ("" past the last).
std::string_view line_of(std::string_view text, std::uint32_t line);

}  // namespace lsp
