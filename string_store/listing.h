// Listings: a string file as text, the form `strtool export` writes and
// `strtool import` reads.
//
//   #length L        the first line; L from 1 to 255
//   N<TAB>text       one line per record: N from 1 to 32767, each once;
//                    text up to L - 1 bytes, no NUL
//
// Lines end in LF only: a line ending in CR is refused, as is any line that
// is not of its form. Every refusal names its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace string_store {

// Why a listing was refused: the line (from 1; 0 when no line is at fault,
// as when the file cannot be read) and a message that names it.
struct listing_error {
    std::size_t line = 0;
    std::string message;
};

// Checks a listing line by line, as the lines arrive.
class listing_parser {
public:
    enum result { HEAD, RECORD, BAD };
    // The next line, without its LF. The first must be the head.
    result take(std::string_view line);

    std::int32_t record_length() const { return length_; }
    // The record of the last RECORD line.
    std::int16_t rec_no() const { return rec_no_; }
    std::string_view text() const { return text_; }
    // The number of the last line taken, from 1.
    std::size_t line_no() const { return line_no_; }
    // Why the last line was BAD.
    const listing_error& error() const { return error_; }

private:
    result refuse(std::string why);

    std::size_t line_no_ = 0;
    std::int32_t length_ = 0;
    std::int16_t rec_no_ = 0;
    std::string_view text_;
    std::vector<bool> seen_;
    listing_error error_;
};

// Lines from a descriptor, through the host. A line longer than LIMIT is
// cut there: no listing line is that long, so the parser refuses it, and
// memory stays bounded whatever arrives.
class line_source {
public:
    static constexpr std::size_t LIMIT = 1024;
    line_source(platform::host& os, int fd) : os_(os), fd_(fd) {}
    line_source(const line_source&) = delete;
    line_source& operator=(const line_source&) = delete;

    enum result { LINE, END, FAILED };
    // The next line without its LF; at FAILED, error() says why (errno).
    result next(std::string& line);
    int error() const { return error_; }

private:
    platform::host& os_;
    int fd_;
    char block_[65536];
    std::size_t at_ = 0, got_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

// A whole listing: texts[i] is record i + 1's ("" for a record it does not
// list), line_of[i] the listing line that gives it (0 for none).
struct listing {
    std::int32_t record_length = 0;
    std::vector<std::string> texts;
    std::vector<std::size_t> line_of;
};

// True when a file's first bytes are a listing's: a first line "#length "
// and digits. A binary string file starts with its header mark (FF FF) or
// a record's text, never with such a line in practice.
bool looks_like_listing(std::string_view first_bytes);

// A number as listings and strtool's arguments write it: decimal digits
// only, 1..max.
bool parse_number(std::string_view text, std::int32_t max, std::int32_t& value);
// The same for the file at host_path (a regular file only; false when it
// cannot be read).
bool is_listing_file(platform::host& os, const std::string& host_path);

// Reads the listing at host_path whole. False with why set when it cannot
// be opened or read (why.line 0, the reason named) or a line is refused.
// An empty file is refused as "the listing is empty".
bool read_listing(platform::host& os, const std::string& host_path, listing& into, listing_error& why);

}  // namespace string_store
