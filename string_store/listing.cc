/*
 * Turns a textual listing back into records, and can also tell from a file's first bytes whether
 * it is one. Bytes come from the host in blocks, are cut into lines by the line source, and each
 * line goes to the parser, which checks it against the head and the records already taken. The
 * reader then copies each accepted text into place by record number. The first refusal or failed
 * read ends the run, and the caller gets an empty listing with the reason.
 */
#include "string_store/listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "string_store/string_store.h"

namespace string_store {
namespace {

constexpr std::string_view HEAD_TEXT = "#length ";

}  // namespace

bool parse_number(std::string_view text, std::int32_t max, std::int32_t& value) {
    // Ten digits at most keep v far inside 64 bits, so the range test below sees the true number.
    // Leading zeros count as digits: "007" is 7. On failure value is left untouched.
    if (text.empty() || text.size() > 10) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

listing_parser::result listing_parser::refuse(std::string why) {
    error_ = listing_error{line_no_, "listing line " + std::to_string(line_no_) + ": " + why};
    return BAD;
}

listing_parser::result listing_parser::take(std::string_view line) {
    ++line_no_;
    if (!line.empty() && line.back() == '\r')
        return refuse("the line ends with a carriage return (CR); a listing has LF line ends only");
    if (line_no_ == 1) {
        // The prefix test comes first because substr throws when its start lies past the end of a
        // shorter line.
        if (line.substr(0, HEAD_TEXT.size()) != HEAD_TEXT || !parse_number(line.substr(HEAD_TEXT.size()), 255, length_))
            return refuse("expected \"#length L\" with L from 1 to 255");
        // Indexed by the record number itself, so slot 0 stays unused.
        seen_.assign(static_cast<std::size_t>(MAX_RECORD) + 1, false);
        return HEAD;
    }
    const std::size_t tab = line.find('\t');
    std::int32_t n = 0;
    if (tab == std::string_view::npos || !parse_number(line.substr(0, tab), MAX_RECORD, n))
        return refuse("expected \"N<TAB>text\" with N from 1 to 32767");
    // A view into the caller's line, not a copy: it holds only until that buffer changes.
    text_ = line.substr(tab + 1);
    if (text_.find('\0') != std::string_view::npos) return refuse("a text cannot hold a NUL byte");
    // One byte of each record is kept for the NUL: with L = 100, 99 bytes pass and 100 are
    // refused.
    if (static_cast<std::int32_t>(text_.size()) > length_ - 1)
        return refuse("the text is longer than the " + std::to_string(length_ - 1) + " bytes a record holds");
    if (seen_[static_cast<std::size_t>(n)]) return refuse("record " + std::to_string(n) + " is listed twice");
    seen_[static_cast<std::size_t>(n)] = true;
    rec_no_ = static_cast<std::int16_t>(n);
    return RECORD;
}

line_source::result line_source::next(std::string& line) {
    line.clear();
    // Tells a last line without an LF, which is still returned, from the true end of input.
    bool any = false;
    for (;;) {
        if (at_ == got_) {
            if (ended_) return any ? LINE : END;
            const ssize_t n = os_.read(fd_, block_, sizeof block_);
            if (n < 0) {
                error_ = errno;
                return FAILED;
            }
            at_ = 0;
            got_ = static_cast<std::size_t>(n);
            if (n == 0) ended_ = true;
            continue;
        }
        any = true;
        const void* lf = std::memchr(block_ + at_, '\n', got_ - at_);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block_) : got_;
        // One byte beyond LIMIT may be stored, and that byte marks the line as too long. With 1000
        // bytes held, room is 25.
        const std::size_t room = LIMIT + 1 - std::min(line.size(), LIMIT + 1);
        line.append(block_ + at_, std::min(end - at_, room));
        if (line.size() > LIMIT) return LINE;  // cut: refused, so the rest is never read
        at_ = lf ? end + 1 : got_;
        if (lf) return LINE;
    }
}

bool looks_like_listing(std::string_view first_bytes) {
    if (first_bytes.substr(0, HEAD_TEXT.size()) != HEAD_TEXT) return false;
    std::size_t k = HEAD_TEXT.size();
    if (k == first_bytes.size() || first_bytes[k] < '0' || first_bytes[k] > '9') return false;
    while (k < first_bytes.size() && first_bytes[k] >= '0' && first_bytes[k] <= '9') ++k;
    // Digits running to the end of the bytes also pass, as the head may be the whole file. The
    // range of L is not checked here: "#length 999" passes, and the parser refuses it.
    return k == first_bytes.size() || first_bytes[k] == '\n';
}

namespace {

// A regular file opened for reading, without waiting on a FIFO; -1 with
// errno set otherwise.
int open_regular(platform::host& os, const std::string& host_path) {
    const int fd = os.open(host_path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    const int error = os.fstat(fd, &st) != 0 ? errno
                      : S_ISDIR(st.st_mode)  ? EISDIR
                      : !S_ISREG(st.st_mode) ? ENODEV
                                             : 0;
    if (error == 0) return fd;
    os.close(fd);
    // Set after the close, which may change errno itself.
    errno = error;
    return -1;
}

}  // namespace

bool is_listing_file(platform::host& os, const std::string& host_path) {
    const int fd = open_regular(os, host_path);
    if (fd < 0) return false;
    char first[32];
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so reading goes on until the buffer is full or
    // nothing more comes.
    while (got < sizeof first) {
        const ssize_t n = os.read(fd, first + got, sizeof first - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    os.close(fd);
    const void* lf = std::memchr(first, '\n', got);
    const std::size_t line = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - first) + 1 : got;
    return looks_like_listing(std::string_view(first, line));
}

bool read_listing(platform::host& os, const std::string& host_path, listing& into, listing_error& why) {
    into = listing{};
    const int fd = open_regular(os, host_path);
    if (fd < 0) {
        why = listing_error{0, "cannot open " + host_path + ": " + platform::reason(errno)};
        return false;
    }
    line_source in(os, fd);
    listing_parser parser;
    std::string line;
    bool ok = true;
    for (;;) {
        const line_source::result got = in.next(line);
        if (got == line_source::FAILED) {
            why = listing_error{0, "cannot read " + host_path + ": " + platform::reason(in.error())};
            ok = false;
            break;
        }
        if (got == line_source::END) {
            if (parser.line_no() == 0) {
                why = listing_error{0, "the listing is empty"};
                ok = false;
            }
            break;
        }
        const listing_parser::result r = parser.take(line);
        if (r == listing_parser::BAD) {
            why = parser.error();
            ok = false;
            break;
        }
        if (r == listing_parser::HEAD) {
            into.record_length = parser.record_length();
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(parser.rec_no()) - 1;
        if (into.texts.size() <= i) {
            into.texts.resize(i + 1);
            into.line_of.resize(i + 1, 0);
        }
        // Copied now, because the next call to the line source overwrites the buffer the text
        // points into.
        into.texts[i] = parser.text();
        into.line_of[i] = parser.line_no();
    }
    // Each way out of the loop is a break, so the descriptor is closed here once; the line source
    // does not close it.
    os.close(fd);
    if (!ok) into = listing{};
    return ok;
}

}  // namespace string_store
