/*
 * Reads length-prefixed messages out of a byte stream and writes them with the same framing.
 * read() finds a header's blank line, has content_length() parse the block, then waits for that
 * many body bytes, calling fill() whenever the buffer runs short. The reading side shares buf_ and
 * at_, the index of the first unconsumed byte, while skip_ carries the rest of a refused body over
 * to the next read(). message_buffered() runs the same parse without consuming or reading
 * anything.
 */
#include "lsp/transport.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace lsp {
namespace {

constexpr std::string_view END_OF_HEADER = "\r\n\r\n";

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The Content-Length of a header block; false with why.
bool content_length(std::string_view header, std::uint64_t& length, std::string& why) {
    // A repeated Content-Length overwrites the earlier one, so the last counts; other headers only
    // need a colon.
    bool found = false;
    while (!header.empty()) {
        const std::size_t eol = header.find("\r\n");
        const std::string_view line = header.substr(0, eol);
        header.remove_prefix(eol == std::string_view::npos ? header.size() : eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            why = "a header line without a colon";
            return false;
        }
        if (!same_name(trim(line.substr(0, colon)), "Content-Length")) continue;
        const std::string_view value = trim(line.substr(colon + 1));
        // At most twelve digits stay far below the 64-bit limit, so the accumulation below cannot
        // overflow.
        if (value.empty() || value.size() > 12) {
            why = "Content-Length is not a number";
            return false;
        }
        length = 0;
        for (char c : value) {
            if (c < '0' || c > '9') {
                why = "Content-Length is not a number";
                return false;
            }
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        found = true;
    }
    if (!found) why = "no Content-Length header";
    return found;
}

}  // namespace

bool transport::fill() {
    if (ended_) return false;
    // Shifts the unread bytes to the front and resets at_ to 0, so an index or view into buf_
    // taken before a fill() is stale afterwards.
    drop_consumed();
    char block[65536];
    const ssize_t n = os_.read(in_, block, sizeof block);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    buf_.append(block, static_cast<std::size_t>(n));
    return true;
}

void transport::drop_consumed() {
    if (at_ == 0) return;
    buf_.erase(0, at_);
    at_ = 0;
}

bool transport::message_buffered() const {
    // The next bytes still belong to a refused body, so a blank line found in them would not end a
    // header.
    if (skip_ > 0) return false;
    const std::size_t end = buf_.find(END_OF_HEADER, at_);
    if (end == std::string::npos) return false;
    std::uint64_t length = 0;
    std::string why;
    if (!content_length(std::string_view(buf_).substr(at_, end - at_), length, why)) return true;  // an error is ready
    // An oversized length counts as ready, because read() refuses it without waiting for the body.
    return buf_.size() - (end + END_OF_HEADER.size()) >= length || length > MAX_BODY;
}

transport::got transport::read(std::string& body, std::string& why) {
    body.clear();
    // What is left of a body refused earlier.
    while (skip_ > 0) {
        if (at_ == buf_.size() && !fill()) return got::end;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, buf_.size() - at_));
        at_ += take;
        skip_ -= take;
    }
    std::size_t end;
    for (;;) {
        end = buf_.find(END_OF_HEADER, at_);
        if (end != std::string::npos) break;
        if (buf_.size() - at_ > MAX_HEADER) {
            // No header is this long: drop it up to its blank line.
            why = "a header longer than " + std::to_string(MAX_HEADER) + " bytes";
            for (;;) {
                const std::size_t keep = 3;  // a blank line may straddle two reads
                // Marks all but the tail as consumed, so the next fill() frees it and the buffer
                // stays near one block however long the header runs.
                if (buf_.size() - at_ > keep) at_ = buf_.size() - keep;
                if (!fill()) return got::end;
                end = buf_.find(END_OF_HEADER, at_);
                if (end != std::string::npos) {
                    at_ = end + END_OF_HEADER.size();
                    return got::bad_header;
                }
            }
        }
        if (!fill()) return got::end;
    }
    const std::string_view header = std::string_view(buf_).substr(at_, end - at_);
    std::uint64_t length = 0;
    const bool ok = content_length(header, length, why);
    // Advanced before either refusal returns, so the next read() does not meet the same header
    // again.
    at_ = end + END_OF_HEADER.size();
    if (!ok) return got::bad_header;
    if (length > MAX_BODY) {
        why = "a body of " + std::to_string(length) + " bytes, more than " + std::to_string(MAX_BODY);
        // Only recorded here: the error goes back at once, and the next read() discards these
        // bytes as they arrive.
        skip_ = length;
        return got::bad_header;
    }
    // at_ is looked up again on each pass, since fill() may reset it. With 10 bytes after the
    // header and a length of 25, this fills until 15 more have come.
    while (buf_.size() - at_ < length)
        if (!fill()) return got::end;
    body.assign(buf_, at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return got::message;
}

bool transport::write(const std::string& body) {
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    framed += body;
    return os_.write_all(out_, framed.data(), framed.size());
}

}  // namespace lsp
