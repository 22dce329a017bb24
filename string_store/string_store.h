// The string file store: up to seven string files bound to the file numbers
// 0..6, read and written as numbered fixed-length text records.
//
// A string file is an optional 3-byte header (FF FF, then the record length
// L) followed by records of L bytes; without the header L is 161. Record
// number M (from 1) lies at header length + (M - 1) * L and holds a text:
// its bytes up to the first NUL.
//
// File number 0 keeps a 4096-byte cache of the texts it fetched.
// Texts returned by the store live in its own memory and stay valid only
// until the next call on the store.
//
// Every call leaves one error value, error(): none when the call's answer
// is sound (a missing text included), otherwise what failed and the
// system's reason. Results say only "done" or "not done".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/binary_file.h"
#include "platform/random.h"

namespace string_store {

inline constexpr std::int16_t MAX_STRING_FILES = 7;
inline constexpr std::int32_t CACHE_SIZE = 4096;
inline constexpr std::int32_t RECORD_BUFFER_SIZE = 256;
// Record numbers are 16-bit: records 1..MAX_RECORD are reachable.
inline constexpr std::int32_t MAX_RECORD = 32767;

inline constexpr bool valid_file_no(std::int16_t file_no) { return file_no >= 0 && file_no < MAX_STRING_FILES; }

// What the last call on a store could not do.
struct store_error {
    enum kind_t : std::uint8_t {
        none,
        cannot_open,   // the file could not be opened (or created)
        not_regular,   // a FIFO, device, socket or directory: never opened as a string file
        cannot_read,   // opened, but its length or bytes could not be read
        cannot_write,  // a write or its lock failed; the file is as it was
        no_room,       // records of length 0 hold no text
        out_of_memory,
    };
    kind_t kind = none;
    int system = 0;  // errno of the failed call, 0 when there is none

    explicit operator bool() const { return kind != none; }
};

struct string_slot {
    std::int16_t handle = 0;         // open handle; <= 0 means not open
    std::int32_t record_length = 0;  // L; 0 until learned
    std::int32_t header_length = 0;  // 0 or 3
    std::int64_t record_count = 0;   // as of the most recent opening
    std::int16_t writable = 0;       // opened read-write, created when missing
    std::string path;                // empty means unbound
    std::string spelled;             // path in host form as written, worked out once per binding
    platform::file_stamp learned;    // the file (and its state) the geometry was learned from
};

class store {
public:
    store(platform::binary_files& files, platform::random_source& random) : files_(files), random_(random) {}

    // Binds dir + name (a backslash between them when dir lacks one) to
    // file_no and opens it once. 0 on success, -1 on failure (the slot is
    // then unbound). A writable binding creates a missing file with the
    // header for 100-byte records.
    std::int16_t open_string_file(std::int16_t file_no, const char* dir, const char* name, std::int16_t writable);
    // Opens the slot's file if it is not open, learning its record count
    // every time and its geometry whenever the path names another file than
    // the one it was learned from (or that file changed). The handle, or 0.
    std::int16_t attach_string_file(string_slot& slot);
    void release_handle(std::int16_t& handle);

    // The text of record rec_no, or "" when there is none; "" with error()
    // set when the file could not be read.
    const char* fetch_string(std::int16_t file_no, std::int16_t rec_no);
    const char* fetch_main_string(std::int16_t rec_no) { return fetch_string(0, rec_no); }
    // Percentage of file-0 lookups answered from the cache.
    std::int16_t cache_hit_rate() const;

    // Writes text as record rec_no, appending empty records before it when
    // the file is shorter. Texts longer than L - 1 bytes are cut. Writers
    // of one file take turns under an exclusive advisory lock, and the
    // count and geometry are learned again under it, so no writer's record
    // is overwritten by another's. True when the record was written; a
    // failed write leaves the file at its length before the call.
    bool store_string(std::int16_t file_no, std::int16_t rec_no, const char* text);
    // The text of a record picked at random: r from the random source,
    // counted against the file's length now, record r x count / 32768 + 1.
    // When the length cannot be learned, "" with error() set, and nothing
    // is drawn.
    const char* pick_random_string(std::int16_t file_no);
    // Record count as of the most recent opening, clamped to 0..32767.
    std::int16_t string_count(std::int16_t file_no) const;
    // Closes every handle; bindings stay and files reopen on demand.
    void close_string_files();

    // Record length L and record count (not cut to 16 bits) of the file
    // bound to file_no, as of its most recent opening; 0 when unbound.
    std::int32_t record_length(std::int16_t file_no) const;
    std::int64_t record_count(std::int16_t file_no) const;
    // Every record's text of the file bound to file_no, read at once:
    // texts[i] is record i + 1's. False, with error() set, when the file
    // cannot be opened or read or the texts do not fit in memory; texts is
    // then empty.
    bool read_all_strings(std::int16_t file_no, std::vector<std::string>& texts);

    // What the last call could not do.
    const store_error& error() const { return error_; }

private:
    friend class store_view;
    friend void refuse_next_cache_block(store& s);

    std::int16_t lock_for_writing(string_slot& slot);
    bool learn_geometry(string_slot& slot, std::int16_t h, bool holding_lock);
    std::int16_t give_up(string_slot& slot, store_error::kind_t kind);
    std::int16_t open_handle(const string_slot& slot);
    static std::int64_t count_records(const string_slot& slot, std::int64_t size);
    bool fail(store_error::kind_t kind, int system);
    void prepare_cache();
    void empty_cache();
    const char* cache_insert(std::int32_t rec_index, std::int32_t end_offset, std::int32_t newest, const char* text);

    platform::binary_files& files_;
    platform::random_source& random_;
    string_slot slot_table_[MAX_STRING_FILES];
    char record_buffer_[RECORD_BUFFER_SIZE] = {};
    std::unique_ptr<std::uint8_t[]> string_cache_;
    std::int16_t cache_head_ = 0;
    std::int32_t cache_hits_ = 0;
    std::int32_t cache_lookups_ = 0;
    bool refuse_cache_block_ = false;
    store_error error_;
};

}  // namespace string_store
