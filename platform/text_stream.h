// DOS text streams over host files.
//
// Reading drops every CR byte wherever it stands and ends the data at the
// first Ctrl-Z (0x1A). Writing turns each LF into CR LF. Both are buffered:
// a line read or written costs no system call of its own.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace platform {

class text_reader {
public:
    text_reader() = default;
    ~text_reader() { close(); }
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;

    // Opens for reading ("r"). False when the file cannot be opened.
    bool open(path_lookup& paths, std::string_view dos_path);
    // Reads from a descriptor that the reader then owns (closes).
    void adopt(host& os, int fd);
    void close();

    // Reads the next line whole, without its LF and without any CR; line
    // stays valid until the next call. Returns false, leaving line as it was,
    // when no data is left. Finding the end of the data sets the end-of-file
    // indicator: a last line without LF sets it, and after a last line with
    // LF it is still off until the next read finds nothing.
    bool read_line(std::string_view& line);
    // Whether the line last read ended with an LF.
    bool ended_with_newline() const { return newline_; }
    bool eof() const { return eof_; }

    // Searches each block once for needle (no CR or LF in it) so that lines
    // which cannot hold it are told apart without a search of their own:
    // after a read, may_hold_needle() is false only when the line surely
    // does not contain needle.
    void watch_for(std::string_view needle);
    bool may_hold_needle() const { return may_hold_; }

private:
    bool fill();  // reads the next block; false at the end of the data
    std::string_view without_crs(const char* start, std::size_t n);

    host* os_ = nullptr;
    int fd_ = -1;
    bool eof_ = false;
    bool newline_ = false;
    bool data_ended_ = false;  // read(2) gave 0 or -1, or a Ctrl-Z was met
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;  // unread bytes of buf_
    std::string spill_;  // a line that spans blocks, or one with CRs inside
    std::string needle_;
    std::unique_ptr<std::boyer_moore_horspool_searcher<const char*>> searcher_;  // set up once per needle
    bool may_hold_ = true;
    bool hit_known_ = false;
    std::size_t hit_ = 0;  // next offset in buf_ where needle_ starts, or end_
};

class text_writer {
public:
    text_writer() = default;
    ~text_writer() { close(); }
    text_writer(const text_writer&) = delete;
    text_writer& operator=(const text_writer&) = delete;

    // Opens for appending ("at"): a missing file is created, an existing one
    // is kept, every write goes to its end.
    bool open_append(path_lookup& paths, std::string_view dos_path);
    // Writes to a descriptor the writer does not own (standard output).
    void attach(host& os, int fd);
    // Writes out and closes; false when any write since opening failed.
    bool close();

    void write(std::string_view text);
    // Writes text that holds no LF.
    void write_raw(std::string_view text) {
        if (end_ + text.size() > buf_.size()) return write(text);
        std::memcpy(buf_.data() + end_, text.data(), text.size());
        end_ += text.size();
        after_write();
    }
    void put(char c) {
        if (c == '\n' || end_ + 2 > buf_.size()) return write(std::string_view(&c, 1));
        buf_[end_++] = c;
    }
    // printf-style formatted write.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // value in decimal, zero-padded to at least width digits: "%.*d".
    void put_number(std::int64_t value, int width = 0);

    bool flush();

protected:
    // Writes out at most this often, by the clock, besides when the buffer
    // is full; 0 means only then. The console sets it on a terminal.
    void set_flush_interval(std::int64_t ns) { flush_interval_ns_ = ns; }

private:
    void after_write() {
        if (flush_interval_ns_ != 0) timed_flush();
    }
    void timed_flush();
    void make_room(std::size_t n);

    std::int64_t flush_interval_ns_ = 0;
    std::int64_t last_flush_ns_ = 0;

    host* os_ = nullptr;
    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false;
    std::vector<char> buf_;
    std::size_t end_ = 0;
};

}  // namespace platform
