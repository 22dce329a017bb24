#include "report/scan.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/text_stream.h"

namespace report {
namespace {

constexpr const char* REPORT_FILE = "STR_DUPE.RPT";
constexpr const char* RULE = "-----------------------------------------------------\n";

// A cross-reference pair as one key, text number above line number, so that
// sorting the keys groups them by text number and keeps each group's lines
// in the order found (they rise, one pair per line). The line counter is
// 64-bit; a pair keeps its low 32 bits, exact up to 4,294,967,295 lines.
// Text numbers here are >= 1: the store has no text for a number below 1,
// so such a line is always reported missing, never paired; as unsigned
// 16-bit values they sort as the numbers do.
inline std::uint64_t pair_key(std::int16_t text_no, std::int64_t line_no) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(text_no)) << 32 |
           static_cast<std::uint32_t>(line_no);
}

// The pairs, 8 bytes each, held in memory up to a limit. Past it, the pairs
// in memory are sorted and written to a scratch file as a run, and the runs
// are merged from there as the list is written, so memory stays bounded
// however many lines have a text. Runs are merged FAN_IN at a time into
// longer ones as they come (a run of level k holds FAN_IN^k memories), so
// the last merge reads at most FAN_IN - 1 runs of each level at once.
class pair_store {
public:
    static constexpr std::size_t FAN_IN = 16;
    static constexpr std::size_t READ_KEYS = 4096;  // 32 KiB read at a time from each run

    pair_store(platform::host& os, std::size_t in_memory) : os_(os), limit_(std::max<std::size_t>(in_memory, 1)) {}
    ~pair_store() {
        if (fd_ >= 0) os_.close(fd_);
    }
    pair_store(const pair_store&) = delete;
    pair_store& operator=(const pair_store&) = delete;

    void push(std::uint64_t key) {
        if (mem_.size() == mem_.capacity()) make_room();
        mem_.push_back(key);
    }
    bool empty() const { return mem_.empty() && runs_.empty(); }

    // Calls take(key) for every key, smallest first. False when the
    // scratch file failed; take may then have had only some of the keys.
    template <typename F>
    bool in_order(F take) {
        if (failed_) return false;
        std::sort(mem_.begin(), mem_.end());
        if (runs_.empty()) {
            for (std::uint64_t key : mem_) take(key);
            return true;
        }
        if (!spill()) return false;
        return merge(runs_.size(), take);
    }

private:
    struct run {
        off_t at;             // where its keys start in the file
        std::uint64_t count;  // how many
        int level;
    };

    void make_room() {
        if (failed_) {
            mem_.clear();  // the run fails anyway; keep memory flat
            return;
        }
        if (mem_.capacity() < limit_) {
            // All at once, never copied: only the pages the pairs reach are
            // ever resident.
            mem_.reserve(limit_);
            return;
        }
        std::sort(mem_.begin(), mem_.end());
        if (!spill()) failed_ = true;
        mem_.clear();
    }

    // The sorted memory as a run of level 0, then merges while the last
    // FAN_IN runs are of one level.
    bool spill() {
        if (failed_) return false;
        if (fd_ < 0) fd_ = platform::open_scratch_file(os_);
        if (fd_ < 0) return fail();
        if (!write_keys(mem_.data(), mem_.size())) return false;
        runs_.push_back({end_ - static_cast<off_t>(mem_.size() * sizeof(std::uint64_t)), mem_.size(), 0});
        mem_.clear();
        while (runs_.size() >= FAN_IN && runs_[runs_.size() - FAN_IN].level == runs_.back().level) {
            const off_t at = end_;
            std::uint64_t count = 0;
            std::vector<std::uint64_t> out;
            out.reserve(READ_KEYS);
            const auto flush = [&] {
                if (!write_keys(out.data(), out.size())) return false;
                count += out.size();
                out.clear();
                return true;
            };
            bool ok = merge(FAN_IN, [&](std::uint64_t key) {
                out.push_back(key);
                if (out.size() == READ_KEYS && !flush()) failed_ = true;
            });
            ok = ok && !failed_ && flush();
            if (!ok) return fail();
            const int level = runs_.back().level + 1;
            runs_.resize(runs_.size() - FAN_IN);
            runs_.push_back({at, count, level});
        }
        return true;
    }

    bool write_keys(const std::uint64_t* keys, std::size_t n) {
        const char* p = reinterpret_cast<const char*>(keys);
        std::size_t bytes = n * sizeof(std::uint64_t);
        while (bytes > 0) {
            const ssize_t w = os_.pwrite(fd_, p, bytes, end_);
            if (w <= 0) return fail();
            p += w;
            bytes -= static_cast<std::size_t>(w);
            end_ += w;
        }
        return true;
    }

    // Merges the last n runs, calling take(key) smallest first.
    template <typename F>
    bool merge(std::size_t n, F take) {
        struct cursor {
            const run* r;
            std::uint64_t next = 0;  // keys of the run read so far
            std::vector<std::uint64_t> buf;
            std::size_t pos = 0;
        };
        std::vector<cursor> heads(n);
        const auto refill = [&](cursor& c) {
            const std::uint64_t want = std::min<std::uint64_t>(READ_KEYS, c.r->count - c.next);
            c.buf.resize(static_cast<std::size_t>(want));
            c.pos = 0;
            char* into = reinterpret_cast<char*>(c.buf.data());
            std::size_t bytes = c.buf.size() * sizeof(std::uint64_t);
            off_t at = c.r->at + static_cast<off_t>(c.next * sizeof(std::uint64_t));
            while (bytes > 0) {
                const ssize_t got = os_.pread(fd_, into, bytes, at);
                if (got <= 0) return false;
                into += got;
                bytes -= static_cast<std::size_t>(got);
                at += got;
            }
            c.next += want;
            return true;
        };
        std::vector<cursor*> heap;
        for (std::size_t k = 0; k < n; ++k) {
            heads[k].r = &runs_[runs_.size() - n + k];
            if (heads[k].r->count == 0) continue;
            if (!refill(heads[k])) return fail();
            heap.push_back(&heads[k]);
        }
        // Equal keys cannot come from two runs: each line is in one run.
        const auto later = [](const cursor* a, const cursor* b) { return a->buf[a->pos] > b->buf[b->pos]; };
        std::make_heap(heap.begin(), heap.end(), later);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), later);
            cursor& c = *heap.back();
            take(c.buf[c.pos]);
            if (++c.pos == c.buf.size()) {
                if (c.next == c.r->count) {
                    heap.pop_back();
                    continue;
                }
                if (!refill(c)) return fail();
            }
            std::push_heap(heap.begin(), heap.end(), later);
        }
        return true;
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    platform::host& os_;
    const std::size_t limit_;
    std::vector<std::uint64_t> mem_;
    std::vector<run> runs_;
    int fd_ = -1;
    off_t end_ = 0;
    bool failed_ = false;
};

// Lists, for each text number from 1 up, the lines that use it. False when
// the pairs could not be read back.
bool write_cross_reference(platform::text_writer& rpt, pair_store& pairs) {
    rpt.write("List of strings and thier respective C lines\n");
    rpt.write(" \n");
    std::uint64_t text = 0;  // no entry open yet: text numbers start at 1
    const bool read = pairs.in_order([&](std::uint64_t key) {
        if (key >> 32 != text) {
            if (text != 0) rpt.put('\n');
            text = key >> 32;
            rpt.put_number(static_cast<std::int64_t>(text), 4);
            rpt.write_raw("> ");
        }
        rpt.put_count_blank(static_cast<std::uint32_t>(key));
    });
    rpt.put('\n');
    rpt.write(RULE);
    return read;
}

// "00" to "99".
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The console's "\b\b\b\b%4.4d" line counter: its digits are kept as text
// and counted up in place; a stretch of lines is drawn in one go. The last 8
// bytes live in a word of their own, so counting is an add in a register
// and drawing never reads back a byte just written (a stall on every line).
class line_counter {
public:
    line_counter() { load_tail(); }

    void draw(platform::console& out) {
        store_tail();
        out.write_raw(std::string_view(text_, size_));
    }
    // Counts one line and draws the counter.
    void count_and_draw(platform::console& out) {
        count();
        draw(out);
    }
    // Counts n lines, drawing the counter after each.
    void count_and_draw(platform::console& out, std::uint64_t n) {
        const std::size_t batch_max = out.buffer_size() / sizeof text_;
        while (n > 0) {
            const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(n, batch_max));
            char* const start = out.room(batch * sizeof text_);
            char* to = start;
            for (std::size_t k = 0; k < batch; ++k) {
                count();
                if (size_ <= 16 && tens_and_units_are_zero() && batch - k >= 100) {
                    // A hundred lines that differ in their last two digits only.
                    char entry[16];
                    std::memcpy(entry, text_, 16);
                    std::memcpy(entry + size_ - 8, &tail_, 8);
                    for (std::size_t j = 0; j < 100; ++j) {
                        std::memcpy(to, entry, 16);
                        std::memcpy(to + size_ - 2, DIGIT_PAIRS + 2 * j, 2);
                        to += size_;
                    }
                    set_tens_and_units_to_99();
                    k += 99;
                    continue;
                }
                if (size_ <= 16) {
                    std::memcpy(to, text_, 16);
                    std::memcpy(to + size_ - 8, &tail_, 8);
                } else {
                    store_tail();
                    std::memcpy(to, text_, size_);
                }
                to += size_;
            }
            out.wrote(static_cast<std::size_t>(to - start));
            n -= batch;
        }
    }
    void count() {
        if (byte_at(UNITS) != '9') {
            tail_ += std::uint64_t{1} << UNITS;
        } else if (byte_at(TENS) != '9') {
            tail_ = tail_ - (std::uint64_t{9} << UNITS) + (std::uint64_t{1} << TENS);
        } else {
            store_tail();
            count_in_text();
            load_tail();
        }
    }

private:
    // Where the units and the tens digit sit in the word of the last 8 bytes.
    static constexpr unsigned UNITS = std::endian::native == std::endian::little ? 56 : 0;
    static constexpr unsigned TENS = std::endian::native == std::endian::little ? 48 : 8;
    unsigned byte_at(unsigned shift) const { return static_cast<unsigned>(tail_ >> shift) & 0xFFu; }
    bool tens_and_units_are_zero() const { return byte_at(UNITS) == '0' && byte_at(TENS) == '0'; }
    void set_tens_and_units_to_99() {
        tail_ = (tail_ & ~(std::uint64_t{0xFF} << UNITS) & ~(std::uint64_t{0xFF} << TENS)) |
                std::uint64_t{'9'} << UNITS | std::uint64_t{'9'} << TENS;
    }
    void load_tail() { std::memcpy(&tail_, text_ + size_ - 8, 8); }
    void store_tail() { std::memcpy(text_ + size_ - 8, &tail_, 8); }
    void count_in_text() {
        std::size_t k = size_;
        while (k > 4 && text_[k - 1] == '9') text_[--k] = '0';
        if (k > 4) {
            ++text_[k - 1];
        } else {  // all nines: one digit more
            text_[4] = '1';
            text_[size_++] = '0';
        }
    }

    char text_[32] = {'\b', '\b', '\b', '\b', '0', '0', '0', '0'};
    std::size_t size_ = 8;
    std::uint64_t tail_ = 0;
};

// What the scan knows of the line it is in, as the line's bytes go past: a
// line is never held whole. CRs are dropped as the reader would drop them.
class line_scan {
public:
    explicit line_scan(std::string_view pattern) : pattern_(pattern), fallback_(pattern.size(), 0) {
        // Knuth-Morris-Pratt: where to go on after a partial match fails.
        for (std::size_t k = 1, j = 0; k < pattern_.size(); ++k) {
            while (j > 0 && pattern_[k] != pattern_[j]) j = fallback_[j - 1];
            if (pattern_[k] == pattern_[j]) ++j;
            fallback_[k] = j;
        }
    }

    void start_line() {
        phase_ = seeking;
        matched_ = 0;
        has_bytes_ = false;
    }
    // The pattern was found just before the bytes to come.
    void start_number() {
        has_bytes_ = true;
        phase_ = number_space;
        negative_ = false;
        value_ = 0;
    }

    // Takes the next bytes of the line (no LF among them).
    void feed(const char* p, const char* end) {
        if (!has_bytes_) has_bytes_ = std::any_of(p, end, [](char c) { return c != '\r'; });
        while (p < end && phase_ != done) {
            if (phase_ == seeking) {
                if (matched_ == 0) {
                    // Nothing matched yet: only the first byte can start a match.
                    p = static_cast<const char*>(std::memchr(p, pattern_[0], static_cast<std::size_t>(end - p)));
                    if (!p) return;
                }
                const char c = *p++;
                if (c == '\r') continue;
                while (matched_ > 0 && c != pattern_[matched_]) matched_ = fallback_[matched_ - 1];
                if (c == pattern_[matched_] && ++matched_ == pattern_.size()) start_number();
                continue;
            }
            const char c = *p++;
            if (c == '\r') continue;
            // As to_int16 reads the text after the pattern: blanks, a sign, digits.
            if (phase_ == number_space) {
                if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
                phase_ = number_digits;
                if (c == '+' || c == '-') {
                    negative_ = c == '-';
                    continue;
                }
            }
            if (c >= '0' && c <= '9')
                value_ = (value_ * 10u + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
            else
                phase_ = done;
        }
    }

    bool matched() const { return phase_ != seeking; }
    bool has_bytes() const { return has_bytes_; }
    std::int16_t text_no() const {
        return static_cast<std::int16_t>(negative_ ? (0x10000u - value_) & 0xFFFFu : value_);
    }

private:
    enum phase_t { seeking, number_space, number_digits, done };
    std::string_view pattern_;
    std::vector<std::size_t> fallback_;
    phase_t phase_ = seeking;
    std::size_t matched_ = 0;
    bool has_bytes_ = false;
    bool negative_ = false;
    std::uint32_t value_ = 0;  // modulo 65536, so it never overflows
};

// The console's two lines for a file the run cannot use.
void report_error(platform::console& out, const char* what, std::string_view name) {
    out.write("ERROR!\r\n\r\n");
    out.print("  Could not %s %.*s file\r\n", what, static_cast<int>(name.size()), name.data());
}

void report_not_regular(platform::console& out, std::string_view name) {
    out.write("ERROR!\r\n\r\n");
    out.print("  %.*s is not a regular file\r\n", static_cast<int>(name.size()), name.data());
}

// One run's scan: the lines, the counter and what the matched lines give.
class scanner {
public:
    scanner(const run_parameters& run, platform::console& out, platform::text_writer& rpt,
            string_store::store& store, const block_pass& pass, platform::host& os, std::size_t pairs_in_memory)
        : run_(run),
          out_(out),
          rpt_(rpt),
          store_(store),
          pass_(pass),
          pattern_(call_pattern(run.file_no)),
          bytes_(pattern_),
          line_(pattern_),
          missing_head_("No string in " + std::string(run.string_path.c_str()) + " for get_stringx(" +
                        std::to_string(run.file_no) + ","),
          pairs_(os, pairs_in_memory) {}

    // False when the source could not be read to its end.
    bool scan(platform::text_reader& src) {
        out_.write("Reading: 0000");
        counter_.draw(out_);
        std::string_view block;
        while (src.next_block(block)) {
            take_block(block.data(), block.size());
            if (string_file_failed_) return false;
        }
        if (src.failed()) return false;
        // A last line without LF is a line when something besides CRs is in
        // it; finding the end of the data after it draws no counter.
        if (in_line_ && line_.has_bytes()) {
            ++line_no_;
            counter_.count();
            if (line_.matched()) take_match(line_.text_no());
        }
        return !string_file_failed_;
    }

    // The scan stopped because the string file could not be read.
    bool string_file_failed() const { return string_file_failed_; }

    // False when the cross-reference could not be read back.
    bool write_totals() {
        if (missing_ != 0)
            rpt_.print("Total Lines without strings: %lld\n", static_cast<long long>(missing_));
        else
            rpt_.print("No string file lines missing for %s.\n", run_.source_path.c_str());
        rpt_.write(RULE);
        return pairs_.empty() || write_cross_reference(rpt_, pairs_);
    }

private:
    void take_block(const char* b, std::size_t size) {
        std::size_t pos = 0;
        if (in_line_) {
            // The line the last block ended in goes on.
            pos = line_until_lf(b, pos, size);
            if (pos == size) return;
        }
        while (pos < size) {
            const stretch s = pass_.skip(b, pos, size, bytes_);
            if (s.lines > 0) {
                line_no_ += static_cast<std::int64_t>(s.lines);
                counter_.count_and_draw(out_, s.lines);
            }
            line_.start_line();
            in_line_ = true;
            const std::size_t start = s.line_start;
            if (s.stop == size) {
                // No stop: the rest is the start of a line the next block ends.
                line_.feed(b + start, b + size);
                return;
            }
            const std::size_t at = s.stop;
            if (b[at] != '\r' && at + pattern_.size() <= size &&
                std::memcmp(b + at, pattern_.data(), pattern_.size()) == 0) {
                // The first match of the line, where the pass found it.
                line_.start_number();
                pos = line_until_lf(b, at + pattern_.size(), size);
            } else {
                pos = line_until_lf(b, start, size);
            }
        }
    }

    // Feeds block[from, LF) to the line and ends it at the LF; the position
    // after the LF, or size when the line runs on.
    std::size_t line_until_lf(const char* b, std::size_t from, std::size_t size) {
        const void* lf = std::memchr(b + from, '\n', size - from);
        const char* end = lf ? static_cast<const char*>(lf) : b + size;
        line_.feed(b + from, end);
        if (!lf) return size;
        in_line_ = false;
        ++line_no_;
        counter_.count_and_draw(out_);
        if (line_.matched()) take_match(line_.text_no());
        return static_cast<std::size_t>(end - b) + 1;
    }

    void take_match(std::int16_t text_no) {
        if (string_file_failed_) return;
        if (*store_.fetch_string(run_.file_no, text_no) == '\0') {
            // A text the store could not read is not a missing one.
            if (store_.error()) {
                string_file_failed_ = true;
                return;
            }
            ++missing_;
            // "No string in %s for get_stringx(%d,%d) in C line %d.\n", by hand.
            rpt_.write(missing_head_);
            rpt_.put_number(text_no);
            rpt_.write_raw(") in C line ");
            rpt_.put_number(line_no_);
            rpt_.write(".\n");
        } else {
            pairs_.push(pair_key(text_no, line_no_));
        }
    }

    const run_parameters& run_;
    platform::console& out_;
    platform::text_writer& rpt_;
    string_store::store& store_;
    const block_pass& pass_;
    const std::string pattern_;
    const pattern_bytes bytes_;
    line_scan line_;
    const std::string missing_head_;
    line_counter counter_;
    bool in_line_ = false;  // a line has begun and its LF is still to come
    bool string_file_failed_ = false;
    std::int64_t line_no_ = 0, missing_ = 0;  // never wrap, whatever the source
    pair_store pairs_;
};

}  // namespace

std::string call_pattern(std::int16_t file_no) { return "get_stringx(" + std::to_string(file_no) + ","; }

bool match_line(std::string_view line, std::string_view pattern, std::int16_t& text_no) {
    const std::size_t at = line.find(pattern);
    if (at == std::string_view::npos) return false;
    // to_int16 stops at the first byte that is not part of a number, so the
    // ")" that closes the call ends it as well.
    text_no = to_int16(line.substr(at + pattern.size()));
    return true;
}

int scan_and_report(const run_parameters& run, platform::path_lookup& paths, platform::console& out,
                    string_store::store& store, const scan_options& options) {
    // The section waits in a spool and is appended in one piece at the end,
    // so a run that fails or is stopped appends nothing, and the report
    // never grows while it is read (it may be the source itself).
    platform::text_writer rpt;
    if (!rpt.open_spooled_append(paths, REPORT_FILE)) {
        if (errno == platform::NOT_REGULAR) {
            report_not_regular(out, REPORT_FILE);
        } else {
            report_error(out, "open", REPORT_FILE);
        }
        return EXIT_NO_REPORT;
    }
    rpt.hold_signals_after_commit(options.hold_signals_to_exit);
    platform::text_reader src(options.block_size);
    if (!src.open(paths, run.source_path)) {
        report_error(out, "open", run.source_path);
        return EXIT_NO_SOURCE;
    }
    rpt.print("File opened for compare: %s\n", run.source_path.c_str());

    // From here on every lookup is the store's, of the string file.
    const std::uint64_t failed_lookups = paths.failed_lookups();
    scanner scan(run, out, rpt, store, options.pass ? *options.pass : best_block_pass(), paths.os(),
                 options.pairs_in_memory);
    if (!scan.scan(src)) {
        report_error(out, "read", scan.string_file_failed() ? run.string_path : run.source_path);
        return EXIT_READ_ERROR;
    }
    if (paths.failed_lookups() != failed_lookups) {
        report_error(out, "read", run.string_path);
        return EXIT_READ_ERROR;
    }
    const bool listed = scan.write_totals();
    src.close();
    // The console is done: nothing is left to wait for once the section is in.
    out.flush();
    if (!listed || !rpt.commit() || !rpt.close()) {
        report_error(out, "write", REPORT_FILE);
        return EXIT_NO_REPORT;
    }
    return EXIT_DONE;
}

}  // namespace report
