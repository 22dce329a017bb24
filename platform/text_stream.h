// DOS text streams over host files.
//
// Reading drops every CR byte wherever it stands and ends the data at the
// first Ctrl-Z (0x1A). Writing turns each LF into CR LF. Both are buffered:
// a line read or written costs no system call of its own.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"

namespace platform {

// An unlinked temporary file open for reading and writing: in the current
// directory, else in /tmp. Gone when closed, whatever ends the process.
// -1 with errno when neither takes a file.
int open_scratch_file(host& os);

// Opening a file that must be a regular file (a configuration, a report)
// never blocks on a FIFO or a device, and fails with this errno when the
// name holds anything else (a directory too).
inline constexpr int NOT_REGULAR = ENXIO;

class text_reader {
public:
    static constexpr std::size_t BLOCK = 64 * 1024;

    // block_size is for tests that want many block edges in a small input.
    explicit text_reader(std::size_t block_size = BLOCK) : block_size_(block_size == 0 ? 1 : block_size) {}
    ~text_reader() { close(); }
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;

    // Opens for reading ("r"). False when the file cannot be opened; with
    // regular_only, also when it is not a regular file (NOT_REGULAR).
    bool open(path_lookup& paths, std::string_view dos_path, bool regular_only = false);
    // Reads from a descriptor that the reader then owns (closes).
    void adopt(host& os, int fd);
    void close();

    // The next block of the data as it lies on disk, CR bytes included,
    // ending before the first Ctrl-Z; valid until the next call. False when
    // no data is left: at the end of the data, or when a read failed
    // (failed() tells which). A block is never empty.
    bool next_block(std::string_view& block);

    // Reads the next line, without its LF and without any CR; line stays
    // valid until the next call. Returns false, leaving line as it was, when
    // no data is left, when a read failed, or when the line is longer than
    // the limit (too_long()). Finding the end of the data sets the
    // end-of-file indicator: a last line without LF sets it, and after a
    // last line with LF it is still off until the next read finds nothing.
    // Use either next_block or read_line on one stream, not both.
    bool read_line(std::string_view& line);
    // Lines longer than this many bytes (CRs not counted) are refused.
    void set_line_limit(std::size_t bytes) { line_limit_ = bytes; }
    // Whether the line last read ended with an LF.
    bool ended_with_newline() const { return newline_; }
    bool eof() const { return eof_; }
    // A read(2) failed: the data did not end, it could not be read.
    bool failed() const { return failed_; }
    bool too_long() const { return too_long_; }

private:
    bool fill();  // reads the next block; false at the end of the data
    std::string_view without_crs(const char* start, std::size_t n);

    std::size_t block_size_;
    std::size_t line_limit_ = SIZE_MAX;
    host* os_ = nullptr;
    int fd_ = -1;
    bool eof_ = false;
    bool newline_ = false;
    bool failed_ = false;
    bool too_long_ = false;
    bool data_ended_ = false;  // read(2) gave 0 or -1, or a Ctrl-Z was met
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;  // unread bytes of buf_
    std::string spill_;  // a line that spans blocks, or one with CRs inside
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
    // Opens as open_append does, but nothing reaches the file before
    // commit(): what is written waits in the buffer and, past its size, in
    // an unlinked temporary file (open_scratch_file), so memory stays
    // bounded however much is written. The file must be a regular file
    // (else NOT_REGULAR), since only such a file can be cut back.
    bool open_spooled_append(path_lookup& paths, std::string_view dos_path);
    // Appends the spool to the file in one piece and closes the file: under
    // an exclusive lock on it (unlocked where the file system keeps no
    // locks), with every stop signal held off (stop_signals.h), and, when a
    // write or the close fails, with the file cut back to its length before,
    // still under the lock. So true means the whole section is in, false
    // that none of it is. Closing without commit appends nothing.
    bool commit();
    // After a commit that succeeded, the stop signals stay held off until
    // the process ends, so a signal that came during the append can no
    // longer end a run whose section is in: for a program that exits soon
    // after. Otherwise commit lets them through again (a signal that came
    // meanwhile then takes effect).
    void hold_signals_after_commit(bool hold) { hold_after_commit_ = hold; }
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
    // A non-negative value in decimal followed by one blank: "%u ".
    void put_count_blank(std::uint32_t value) {
        if (end_ + 11 > buf_.size()) make_room(11);
        end_ += format_unsigned(value, buf_.data() + end_);
        buf_[end_++] = ' ';
    }

    // Room for n raw bytes (no LF conversion), at most buffer_size(); fill
    // them, then say how many were used with wrote().
    char* room(std::size_t n) {
        if (end_ + n > buf_.size()) make_room(n);
        return buf_.data() + end_;
    }
    void wrote(std::size_t n) {
        end_ += n;
        after_write();
    }
    std::size_t buffer_size() const { return buf_.size(); }

    bool flush();

protected:
    // Writes out at most this often, by the clock, besides when the buffer
    // is full; 0 means only then. The console sets it on a terminal.
    void set_flush_interval(std::int64_t ns) { flush_interval_ns_ = ns; }
    // A failed write drops all output from then on instead of failing the
    // writer: for a progress display that must never stop the work.
    void drop_output_on_failure() { lossy_ = true; }
    void set_buffer_size(std::size_t bytes) {
        flush();
        buf_.resize(bytes);
    }

private:
    void after_write() {
        if (flush_interval_ns_ != 0) timed_flush();
    }
    void timed_flush();
    void make_room(std::size_t n);
    bool spill();           // the buffer to the spool file
    bool append_spool();    // the spool to the file, at its end
    static std::size_t format_unsigned(std::uint64_t value, char* into);

    std::int64_t flush_interval_ns_ = 0;
    std::int64_t last_flush_ns_ = 0;

    host* os_ = nullptr;
    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false;
    bool lossy_ = false;
    bool spooled_ = false;
    bool hold_after_commit_ = false;
    int spool_fd_ = -1;
    std::int64_t spool_size_ = 0;
    std::vector<char> buf_;
    std::size_t end_ = 0;
};

}  // namespace platform
