// Fetching records, and the cache of file number 0.
//
// The cache is one block of entries packed back to back and chained by
// offsets, oldest first:
//   int16 record index | uint16 next offset | text | NUL
// An entry with record index -1 and next 0xFFFF ends the chain and marks
// where the next entry goes. When a new entry does not fit before the end of
// the block, the chain wraps to offset 0 and the oldest entries make room.
#include <cstring>

#include "string_store/string_store.h"

namespace string_store {
namespace {

constexpr std::int16_t END_INDEX = -1;
constexpr std::uint16_t END_NEXT = 0xFFFF;
constexpr std::int32_t ENTRY_OVERHEAD = 5;  // index, next, NUL
constexpr std::int32_t MARKER_SIZE = 4;

std::int16_t index_at(const std::uint8_t* block, std::int32_t offset) {
    std::int16_t v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

std::uint16_t next_at(const std::uint8_t* block, std::int32_t offset) {
    std::uint16_t v;
    std::memcpy(&v, block + offset + 2, sizeof v);
    return v;
}

void set_next(std::uint8_t* block, std::int32_t offset, std::uint16_t next) {
    std::memcpy(block + offset + 2, &next, sizeof next);
}

void put_entry(std::uint8_t* block, std::int32_t offset, std::int16_t index, std::uint16_t next) {
    std::memcpy(block + offset, &index, sizeof index);
    set_next(block, offset, next);
}

// Entries are in 0..4095; the chain keeps every offset read back in range.
std::int16_t advance(const std::uint8_t* block, std::int16_t head) {
    return static_cast<std::int16_t>(next_at(block, head));
}

// Counters wrap explicitly rather than overflow.
void bump(std::int32_t& counter) {
    counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
}

}  // namespace

void store::prepare_cache() {
    if (!string_cache_) {
        if (refuse_cache_block_)
            refuse_cache_block_ = false;
        else
            string_cache_.reset(new (std::nothrow) std::uint8_t[CACHE_SIZE]);
    }
    if (!string_cache_) return;
    empty_cache();
    cache_hits_ = 0;
    cache_lookups_ = 0;
}

void store::empty_cache() {
    if (!string_cache_) return;
    put_entry(string_cache_.get(), 0, END_INDEX, END_NEXT);
    cache_head_ = 0;
}

std::int16_t store::cache_hit_rate() const {
    if (cache_lookups_ == 0) return 0;
    return static_cast<std::int16_t>(static_cast<std::int64_t>(cache_hits_) * 100 / cache_lookups_);
}

const char* store::fetch_string(std::int16_t file_no, std::int16_t rec_no) {
    error_ = {};
    if (!valid_file_no(file_no) || rec_no < 1) return "";
    string_slot& slot = slot_table_[file_no];
    const std::int32_t i = rec_no - 1;
    if (i >= slot.record_count) return "";

    std::uint8_t* const block = file_no == 0 ? string_cache_.get() : nullptr;
    std::int32_t end_offset = 0, newest = 0;
    if (block) {
        bump(cache_lookups_);
        std::int32_t at = cache_head_;
        newest = at;
        for (std::int16_t index; (index = index_at(block, at)) != END_INDEX; at = next_at(block, at)) {
            if (index == i) {
                bump(cache_hits_);
                return reinterpret_cast<const char*>(block + at + 4);
            }
            newest = at;
        }
        end_offset = at;
    }

    const std::int16_t h = attach_string_file(slot);
    if (h == 0) {
        // A file that was bound and no longer opens cannot be read: that
        // is not the same as a text that is not there.
        if (!error_) fail(store_error::cannot_read, 0);
        return "";
    }
    const std::int32_t length = slot.record_length;
    files_.seek(h, slot.header_length + static_cast<std::int64_t>(i) * length);
    const std::int32_t got = files_.read(h, record_buffer_, length);
    if (got < 0) {
        give_up(slot, store_error::cannot_read);
        return "";
    }
    // What lies past the end of the file counts as NUL, and a record
    // without a NUL ends at its last byte: one NUL after the bytes read (at
    // most 255 of the buffer's 256) keeps every byte of an earlier record
    // from showing through.
    record_buffer_[got] = '\0';

    const char* result = block ? cache_insert(i, end_offset, newest, record_buffer_) : record_buffer_;
    release_handle(slot.handle);
    return result;
}

const char* store::cache_insert(std::int32_t rec_index, std::int32_t end_offset, std::int32_t newest,
                                const char* text) {
    std::uint8_t* const block = string_cache_.get();
    const std::int32_t n = static_cast<std::int32_t>(std::strlen(text));
    std::int32_t at = end_offset;
    std::int32_t past = end_offset + n + ENTRY_OVERHEAD;
    if (past + MARKER_SIZE > CACHE_SIZE) {
        // Wrap: every entry above the end marker is older than every entry
        // below it and goes first, then those the new entry covers at 0.
        set_next(block, newest, 0);
        at = 0;
        past = n + ENTRY_OVERHEAD;
        while (cache_head_ > end_offset || past + MARKER_SIZE > cache_head_) cache_head_ = advance(block, cache_head_);
    } else {
        while (cache_head_ > end_offset && past + MARKER_SIZE > cache_head_) cache_head_ = advance(block, cache_head_);
    }
    put_entry(block, at, static_cast<std::int16_t>(rec_index), static_cast<std::uint16_t>(past));
    std::memcpy(block + at + 4, text, static_cast<std::size_t>(n) + 1);
    put_entry(block, past, END_INDEX, END_NEXT);
    return reinterpret_cast<const char*>(block + at + 4);
}

}  // namespace string_store
