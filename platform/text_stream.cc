/*
 * Reads and writes text with DOS conventions over plain descriptors. The reader fills a block
 * buffer, ends the text at the first Ctrl-Z and hands out raw blocks or lines stripped of their
 * CRs. The writer gathers output in a buffer, turns LF into CR LF and sends it on with flush(). In
 * spooled mode flush() goes to a nameless scratch file instead, and commit() appends the whole to
 * the target under a lock or cuts the target back to its old length; close() without commit()
 * drops the text.
 */
#include "platform/text_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/stop_signals.h"

namespace platform {
namespace {

// Ends the text wherever it stands in the input: fill() drops it and what follows.
constexpr char CTRL_Z = 0x1A;

// "00" to "99": two digits per division.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Opens dos_path; with regular_only, without blocking on a FIFO or a
// device, and only when it is a regular file.
int open_file(path_lookup& paths, std::string_view dos_path, int flags, bool regular_only) {
    if (!regular_only) return paths.open(dos_path, flags);
    // O_NONBLOCK makes the open of a FIFO return at once (or fail with
    // ENXIO when it has no reader); on a regular file it changes nothing.
    const int fd = paths.open(dos_path, flags | O_NONBLOCK);
    if (fd < 0) {
        // A FIFO without a peer, a socket, a directory.
        if (errno == ENXIO || errno == EISDIR) errno = NOT_REGULAR;
        return -1;
    }
    struct stat st;
    host& os = paths.os();
    // The check is made on the open descriptor, not on the path, so the file tested is the very
    // one handed back.
    const int error = os.fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : NOT_REGULAR;
    if (error == 0) return fd;
    os.close(fd);
    // Put back after the close, which may set errno itself.
    errno = error;
    return -1;
}

}  // namespace

// Returns a descriptor whose file has no name, so its contents go when the last descriptor closes,
// even if the process is killed. On failure it returns -1 with errno set.
int open_scratch_file(host& os) {
    // Beside the report first; /tmp when the current directory takes no new files.
    int fd = os.open(".", O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) fd = os.open("/tmp", O_TMPFILE | O_RDWR, 0600);
    // Without O_TMPFILE: a fresh name, gone as soon as it is made.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        // O_EXCL makes a name already taken fail with EEXIST, and only that error leads to another
        // attempt. The attempt number changes the name even if the clock has not moved.
        const std::string name = ".vordax-spool-" + std::to_string(os.now_ns()) + "-" + std::to_string(attempt);
        fd = os.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            if (os.unlink(name.c_str()) != 0) {
                const int error = errno;
                os.close(fd);
                errno = error;
                return -1;
            }
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    return fd;
}

// ---- reading ----

bool text_reader::open(path_lookup& paths, std::string_view dos_path, bool regular_only) {
    // Closed first, so after a failed open the reader holds no file and read_line() simply reports
    // the end.
    close();
    int fd = open_file(paths, dos_path, O_RDONLY, regular_only);
    if (fd < 0) return false;
    adopt(paths.os(), fd);
    return true;
}

// Takes over fd, which close() will close, and clears what the last file left in the flags and the
// buffer positions.
void text_reader::adopt(host& os, int fd) {
    close();
    os_ = &os;
    fd_ = fd;
    eof_ = data_ended_ = failed_ = too_long_ = false;
    begin_ = end_ = 0;
    if (buf_.size() != block_size_) buf_.resize(block_size_);
}

void text_reader::close() {
    if (fd_ >= 0) os_->close(fd_);
    fd_ = -1;
}

// True only with at least one byte between begin_ and end_. If a read brings "ab", Ctrl-Z, "cd",
// then len is cut from 5 to 2 and "ab" is delivered; the next call returns false without reading.
// A Ctrl-Z at the very start of a block gives false at once, with failed_ still false.
bool text_reader::fill() {
    begin_ = end_ = 0;
    while (!data_ended_ && fd_ >= 0) {
        const ssize_t n = os_->read(fd_, buf_.data(), buf_.size());
        if (n <= 0) {
            data_ended_ = true;
            failed_ = n < 0;
            return false;
        }
        std::size_t len = static_cast<std::size_t>(n);
        if (const void* z = std::memchr(buf_.data(), CTRL_Z, len)) {
            len = static_cast<std::size_t>(static_cast<const char*>(z) - buf_.data());
            data_ended_ = true;
        }
        end_ = len;
        if (len > 0) return true;
    }
    return false;
}

bool text_reader::next_block(std::string_view& block) {
    if (begin_ == end_ && !fill()) return false;
    block = std::string_view(buf_.data() + begin_, end_ - begin_);
    // The block counts as used, but its bytes stay in buf_ until the next fill(), and the view is
    // good only until then.
    begin_ = end_;
    return true;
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

// A line lying whole in the buffer is returned as a view of it; one that crosses blocks is put
// together in spill_. Either way the view holds only until the next read.
bool text_reader::read_line(std::string_view& line) {
    if (fd_ < 0 || too_long_) {
        eof_ = true;
        return false;
    }
    bool spilled = false;
    for (;;) {
        if (begin_ == end_ && !fill()) {
            eof_ = true;
            // A line cut off by a read error is not delivered, as its end is unknown.
            if (!spilled || failed_) return false;
            if (spill_.empty()) return false;  // only CRs were left
            // The last line had no LF. It is returned with eof_ already set, and newline_ tells
            // the caller the ending was absent.
            newline_ = false;
            line = spill_;
            return true;
        }
        const char* start = buf_.data() + begin_;
        const std::size_t avail = end_ - begin_;
        const void* lf = std::memchr(start, '\n', avail);
        const std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : avail;
        std::string_view got;
        if (!spilled && lf) {
            got = without_crs(start, n);
        } else {
            // Suppose a block ends in "ab" and CR, and the next starts with LF. The first pass
            // keeps "ab", the second finds the LF at n = 0 and returns "ab", so a CR LF split
            // between blocks is handled like any other.
            if (!spilled) spill_.clear();
            for (std::size_t k = 0; k < n; ++k)
                if (start[k] != '\r') spill_ += start[k];
            spilled = true;
            got = spill_;
        }
        // Measured without CRs and after each piece, so an endless line stops about one block past
        // the limit. A line of exactly line_limit_ bytes passes. Once set, too_long_ makes further
        // calls fail until adopt() clears it.
        if (got.size() > line_limit_) {
            too_long_ = true;
            eof_ = true;
            return false;
        }
        if (lf) {
            begin_ += n + 1;
            newline_ = true;
            eof_ = false;
            line = got;
            return true;
        }
        // The piece is in spill_ now; marking the buffer used makes the next pass refill it.
        begin_ = end_;
    }
}

// ---- writing ----

bool text_writer::open_append(path_lookup& paths, std::string_view dos_path) {
    close();
    int fd = paths.open(dos_path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return false;
    attach(paths.os(), fd);
    // Set after attach(), which clears it: an attached descriptor is borrowed, and close() closes
    // only an owned one.
    owned_ = true;
    return true;
}

bool text_writer::open_spooled_append(path_lookup& paths, std::string_view dos_path) {
    close();
    // Creates the target if it is absent, but no text reaches it before commit().
    int fd = open_file(paths, dos_path, O_WRONLY | O_APPEND | O_CREAT, true);
    if (fd < 0) return false;
    attach(paths.os(), fd);
    owned_ = true;
    spooled_ = true;
    return true;
}

void text_writer::attach(host& os, int fd) {
    // Flushes what is still buffered to the old descriptor before os_ and fd_ change.
    close();
    os_ = &os;
    fd_ = fd;
    owned_ = false;
    failed_ = false;
    spooled_ = false;
    spool_size_ = 0;
    end_ = 0;
    if (buf_.empty()) buf_.resize(64 * 1024);
}

// Leaves end_ for the caller to reset. spool_size_ grows only after a complete write, so it counts
// whole buffers.
bool text_writer::spill() {
    if (spool_fd_ < 0) {
        spool_fd_ = open_scratch_file(*os_);
        if (spool_fd_ < 0) return false;
    }
    if (!os_->write_all(spool_fd_, buf_.data(), end_)) return false;
    spool_size_ += static_cast<std::int64_t>(end_);
    return true;
}

bool text_writer::flush() {
    if (fd_ < 0) {
        // write() may still be running when a lossy failure sets fd_ to -1, and it relies on
        // flush() to make room, so the buffer is emptied even with nowhere to send it.
        end_ = 0;
        return !failed_;
    }
    if (end_ > 0 && !failed_) {
        const bool ok = spooled_ ? spill() : os_->write_all(fd_, buf_.data(), end_);
        if (!ok) {
            if (lossy_)
                fd_ = -1;  // nothing more is written; the owner still closes nothing
            else
                failed_ = true;
        }
    }
    // Emptied after a failure as well: the bytes are lost, and failed_ keeps saying so until the
    // next attach().
    end_ = 0;
    return !failed_;
}

bool text_writer::append_spool() {
    // Everything fitted in the buffer, so no scratch file was made and none is needed.
    if (spool_fd_ < 0) return os_->write_all(fd_, buf_.data(), end_);
    // The buffered tail joins the spool first, which keeps the order and frees the buffer for
    // copying. With a 65,536-byte buffer, a spool of 150,000 bytes goes over as 65,536, 65,536 and
    // 18,928.
    if (!spill()) return false;
    end_ = 0;
    for (std::int64_t at = 0; at < spool_size_;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(spool_size_ - at, buf_.size()));
        const ssize_t got = os_->pread(spool_fd_, buf_.data(), want, at);
        // A read of 0 before spool_size_ means the scratch file is shorter than what was written;
        // stopping here also prevents an endless loop.
        if (got <= 0) return false;
        if (!os_->write_all(fd_, buf_.data(), static_cast<std::size_t>(got))) return false;
        at += got;
    }
    return true;
}

bool text_writer::commit() {
    if (fd_ < 0 || !spooled_) return false;
    spooled_ = false;
    // Part of the text is already lost, so none is appended and the target stays as it was.
    // close() still has the descriptor to release.
    if (failed_) {
        end_ = 0;
        return false;
    }
    // Waiting for the lock may be cut short by a signal: nothing is in yet.
    const bool locked = os_->lock(fd_, LOCK_EX) == 0;
    // From here a failure only clears ok, so the steps below still close, unlock and restore the
    // signal mask.
    bool ok = locked || locks_unsupported(errno);
    const sigset_t stops = stop_signal_set();
    sigset_t old;
    // Stop signals are held from before the length is taken until after any cut, so none of them
    // can end the process with half the text appended.
    const bool masked = os_->signal_mask(SIG_BLOCK, &stops, &old) == 0;
    // The length to go back to, and a second descriptor that keeps the lock
    // (it belongs to the open file, not to one descriptor) while the first
    // is closed: a close can fail, and the cut must come before the lock
    // is let go.
    struct stat st;
    ok = ok && os_->fstat(fd_, &st) == 0;
    const int keeper = ok ? os_->duplicate(fd_) : -1;
    ok = ok && keeper >= 0;
    const bool appended = ok && append_spool();
    end_ = 0;
    // Closed before the result is decided, since a file system may report a failed write only now.
    const bool closed = os_->close(fd_) == 0;
    fd_ = -1;
    // ok vouches for st and keeper, so the cut is tried only when both are good. If the file had
    // 1,000 bytes and the append broke off after 300 more, it goes back to 1,000.
    if (ok && !(appended && closed)) {
        os_->ftruncate(keeper, st.st_size);
        ok = false;
    }
    if (keeper >= 0) {
        if (locked) os_->lock(keeper, LOCK_UN);
        os_->close(keeper);
    }
    // Signals that arrived meanwhile take effect here. After a success with hold_after_commit_
    // set, they stay blocked when this returns.
    if (masked && !(ok && hold_after_commit_)) os_->signal_mask(SIG_SETMASK, &old, nullptr);
    if (!ok) failed_ = true;
    return ok;
}

bool text_writer::close() {
    // After a successful commit() the scratch file is only a leftover copy; before one, closing it
    // discards the text.
    if (spool_fd_ >= 0) {
        os_->close(spool_fd_);
        spool_fd_ = -1;
    }
    if (fd_ < 0) return !failed_;
    if (spooled_)
        end_ = 0;  // never committed: nothing is appended
    else
        flush();
    if (owned_ && os_->close(fd_) != 0 && !lossy_) failed_ = true;
    fd_ = -1;
    spooled_ = false;
    return !failed_;
}

void text_writer::timed_flush() {
    const std::int64_t now = os_->now_ns();
    // Checked only when called, with no timer behind it: buffered text waits for the next call
    // after the interval has passed.
    if (now - last_flush_ns_ >= flush_interval_ns_) {
        flush();
        last_flush_ns_ = now;
    }
}

void text_writer::make_room(std::size_t n) {
    // Flushing first means the buffer grows only when n alone is larger than it, and by then it is
    // empty.
    if (end_ + n > buf_.size()) flush();
    if (n > buf_.size()) buf_.resize(n);
}

// "a", LF, "b" goes out as four bytes: "a", CR, LF, "b".
void text_writer::write(std::string_view text) {
    if (fd_ < 0) return;
    while (!text.empty()) {
        const void* lf = std::memchr(text.data(), '\n', text.size());
        const std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        if (run > 0) {
            // A long text goes through the buffer in pieces, so it never grows.
            for (std::size_t done = 0; done < run;) {
                // flush() sets end_ to 0 even when it fails, so each piece has at least one byte
                // and the loop ends.
                if (end_ == buf_.size()) flush();
                const std::size_t piece = std::min(run - done, buf_.size() - end_);
                std::memcpy(buf_.data() + end_, text.data() + done, piece);
                end_ += piece;
                done += piece;
            }
        }
        if (!lf) break;
        // Room for both at once, so no flush falls between CR and LF.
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
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // n leaves out the terminating null, so up to 255 characters fit. A negative n is a formatting
    // error, and nothing is written.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        write(std::string_view(small, static_cast<std::size_t>(n)));
    } else if (n >= 0) {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        // Drops the terminating null, which vsnprintf needed room for but which is no part of the
        // text.
        big.pop_back();
        write(big);
    }
    va_end(again);
}

// `into` needs room for 20 characters, the length of the largest 64-bit value, and gets no
// terminating null. Digits are built from the right: 12345 gives "45", then "23", then "1", and 5
// is returned.
std::size_t text_writer::format_unsigned(std::uint64_t value, char* into) {
    char digits[20];
    char* p = digits + sizeof digits;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + pair, 2);
    }
    // What is left is below 100. A single digit goes the other way, without a leading zero, and so
    // does the value 0.
    if (value >= 10) {
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + value * 2, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - p);
    std::memcpy(into, p, n);
    return n;
}

void text_writer::put_number(std::int64_t value, int width) {
    if (fd_ < 0) return;
    // Work in unsigned so that the most negative value negates cleanly.
    const std::uint64_t magnitude =
        value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char text[48];
    char* p = text;
    if (value < 0) *p++ = '-';
    char digits[20];
    const std::size_t n = format_unsigned(magnitude, digits);
    // Width counts digits, not the sign: -42 with width 5 gives "-00042". The cap of 23 keeps sign
    // and padding well inside text[48], and a number longer than the width is written whole.
    const std::size_t w = width > 0 ? std::min<std::size_t>(static_cast<std::size_t>(width), 23) : 0;
    if (n < w) {
        std::memset(p, '0', w - n);
        p += w - n;
    }
    std::memcpy(p, digits, n);
    p += n;
    const std::size_t size = static_cast<std::size_t>(p - text);
    // Goes straight into the buffer, as digits and a sign hold no LF for write() to translate.
    make_room(size);
    std::memcpy(buf_.data() + end_, text, size);
    end_ += size;
    after_write();
}

}  // namespace platform
