#include "platform/text_stream.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t BLOCK = 64 * 1024;
constexpr char CTRL_Z = 0x1A;

}  // namespace

// ---- reading ----

bool text_reader::open(path_lookup& paths, std::string_view dos_path) {
    close();
    int fd = paths.open(dos_path, O_RDONLY);
    if (fd < 0) return false;
    adopt(paths.os(), fd);
    return true;
}

void text_reader::adopt(host& os, int fd) {
    close();
    os_ = &os;
    fd_ = fd;
    eof_ = data_ended_ = false;
    begin_ = end_ = 0;
    if (buf_.empty()) buf_.resize(BLOCK);
}

void text_reader::close() {
    if (fd_ >= 0) os_->close(fd_);
    fd_ = -1;
}

bool text_reader::fill() {
    begin_ = end_ = 0;
    if (data_ended_ || fd_ < 0) return false;
    const ssize_t n = os_->read(fd_, buf_.data(), buf_.size());
    if (n <= 0) {
        data_ended_ = true;
        return false;
    }
    std::size_t len = static_cast<std::size_t>(n);
    if (const void* z = std::memchr(buf_.data(), CTRL_Z, len)) {
        len = static_cast<std::size_t>(static_cast<const char*>(z) - buf_.data());
        data_ended_ = true;
    }
    end_ = len;
    hit_known_ = false;
    return len > 0 || !data_ended_;
}

// The usual CR sits just before the LF and costs nothing; any other goes by
// a copy of the line.
std::string_view text_reader::without_crs(const char* start, std::size_t n) {
    while (n > 0 && start[n - 1] == '\r') --n;
    if (!std::memchr(start, '\r', n)) return std::string_view(start, n);
    spill_.assign(start, n);
    std::erase(spill_, '\r');
    return spill_;
}

void text_reader::watch_for(std::string_view needle) {
    needle_ = needle;
    searcher_ = needle_.empty() ? nullptr
                                : std::make_unique<std::boyer_moore_horspool_searcher<const char*>>(
                                      needle_.data(), needle_.data() + needle_.size());
    hit_known_ = false;
}

bool text_reader::read_line(std::string_view& line) {
    if (fd_ < 0) {
        eof_ = true;
        return false;
    }
    bool spilled = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            eof_ = true;
            if (!spilled) return false;
            std::erase(spill_, '\r');
            if (spill_.empty()) return false;  // only CRs were left
            newline_ = false;
            may_hold_ = true;
            line = spill_;
            return true;
        }
        const char* start = buf_.data() + begin_;
        const std::size_t avail = end_ - begin_;
        if (const void* lf = std::memchr(start, '\n', avail)) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
            begin_ += n + 1;
            if (!spilled) {
                line = without_crs(start, n);
                may_hold_ = true;
                // A line without CRs inside is its bytes in the block: the
                // block's search answers for it.
                if (!needle_.empty() && line.data() == start) {
                    const std::size_t from = begin_ - n - 1;
                    if (!hit_known_ || hit_ < from) {
                        const char* block_end = buf_.data() + end_;
                        hit_ = static_cast<std::size_t>(std::search(start, block_end, *searcher_) - buf_.data());
                        hit_known_ = true;
                    }
                    may_hold_ = hit_ < from + n;
                }
            } else {
                may_hold_ = true;
                spill_.append(start, n);
                std::erase(spill_, '\r');
                line = spill_;
            }
            newline_ = true;
            eof_ = false;
            return true;
        }
        if (avail > 0) {
            if (!spilled) spill_.clear();
            spill_.append(start, avail);
            spilled = true;
        }
        begin_ = end_;
    }
}

// ---- writing ----

bool text_writer::open_append(path_lookup& paths, std::string_view dos_path) {
    close();
    int fd = paths.open(dos_path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return false;
    attach(paths.os(), fd);
    owned_ = true;
    return true;
}

void text_writer::attach(host& os, int fd) {
    close();
    os_ = &os;
    fd_ = fd;
    owned_ = false;
    failed_ = false;
    end_ = 0;
    if (buf_.empty()) buf_.resize(BLOCK);
}

bool text_writer::flush() {
    if (fd_ < 0) return !failed_;
    if (end_ > 0 && !os_->write_all(fd_, buf_.data(), end_)) failed_ = true;
    end_ = 0;
    return !failed_;
}

bool text_writer::close() {
    if (fd_ < 0) return true;
    flush();
    if (owned_ && os_->close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
}

void text_writer::timed_flush() {
    const std::int64_t now = os_->now_ns();
    if (now - last_flush_ns_ >= flush_interval_ns_) {
        flush();
        last_flush_ns_ = now;
    }
}

void text_writer::make_room(std::size_t n) {
    if (end_ + n > buf_.size()) flush();
    if (n > buf_.size()) buf_.resize(n);
}

void text_writer::write(std::string_view text) {
    if (fd_ < 0) return;
    while (!text.empty()) {
        const void* lf = std::memchr(text.data(), '\n', text.size());
        const std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        if (run > 0) {
            make_room(run);
            std::memcpy(buf_.data() + end_, text.data(), run);
            end_ += run;
        }
        if (!lf) break;
        make_room(2);
        buf_[end_++] = '\r';
        buf_[end_++] = '\n';
        text.remove_prefix(run + 1);
    }
    after_write();
}

void text_writer::print(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        write(std::string_view(small, static_cast<std::size_t>(n)));
    } else if (n >= 0) {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        big.pop_back();
        write(big);
    }
    va_end(again);
}

void text_writer::put_number(std::int64_t value, int width) {
    char digits[24];
    char* p = digits + sizeof digits;
    // Work in unsigned so that the most negative value negates cleanly.
    std::uint64_t magnitude = value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (digits + sizeof digits - p < width && p > digits + 1) *--p = '0';
    if (value < 0) *--p = '-';
    const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - p);
    if (fd_ < 0) return;
    make_room(n);
    std::memcpy(buf_.data() + end_, p, n);
    end_ += n;
    after_write();
}

}  // namespace platform
