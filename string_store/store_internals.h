// What a store keeps, seen from outside: for this tree's tests, tools and
// fuzzers only. Not installed; callers of the store use its operations.
#pragma once

#include <cstdint>

#include "string_store/string_store.h"

namespace string_store {

class store_view {
public:
    explicit store_view(const store& s) : s_(s) {}
    // The slot of file_no; outside 0..6, an unbound slot.
    const string_slot& slot(std::int16_t file_no) const {
        static const string_slot NONE;
        return valid_file_no(file_no) ? s_.slot_table_[file_no] : NONE;
    }
    const std::uint8_t* cache_block() const { return s_.string_cache_.get(); }
    std::int16_t cache_head() const { return s_.cache_head_; }
    std::int32_t cache_hits() const { return s_.cache_hits_; }
    std::int32_t cache_lookups() const { return s_.cache_lookups_; }

private:
    const store& s_;
};

inline store_view view(const store& s) { return store_view(s); }

// Makes the store's next request for the cache block fail.
inline void refuse_next_cache_block(store& s) { s.refuse_cache_block_ = true; }

}  // namespace string_store
