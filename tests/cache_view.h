// Reads the chain of the file-0 cache back out of the store's block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "string_store/store_internals.h"

namespace test {

struct cache_entry {
    std::int32_t offset;
    std::int16_t index;
    std::uint16_t next;
    std::string text;
};

inline std::int16_t index_at(const std::uint8_t* block, std::int32_t at) {
    std::int16_t v;
    std::memcpy(&v, block + at, 2);
    return v;
}

inline std::uint16_t next_at(const std::uint8_t* block, std::int32_t at) {
    std::uint16_t v;
    std::memcpy(&v, block + at + 2, 2);
    return v;
}

// The entries from cache_head to the end marker, oldest first; sets
// end_offset to the marker's offset. Fails (returns false, with why) when
// the chain leaves the block, loops, or its entries overlap.
inline bool read_chain(const string_store::store& s, std::vector<cache_entry>& chain, std::int32_t& end_offset,
                       std::string& why) {
    chain.clear();
    const std::uint8_t* block = string_store::view(s).cache_block();
    if (!block) {
        why = "no block";
        return false;
    }
    // Byte ranges taken by the chain; checked for overlap at the end.
    std::vector<std::pair<std::int32_t, std::int32_t>> taken;
    auto claim = [&](std::int32_t from, std::int32_t size) {
        if (from < 0 || from + size > string_store::CACHE_SIZE) return false;
        taken.emplace_back(from, from + size);
        return taken.size() <= static_cast<std::size_t>(string_store::CACHE_SIZE / 4);  // else it loops
    };
    auto disjoint = [&] {
        std::sort(taken.begin(), taken.end());
        for (std::size_t k = 1; k < taken.size(); ++k)
            if (taken[k].first < taken[k - 1].second) return false;
        return true;
    };
    std::int32_t at = string_store::view(s).cache_head();
    int wraps = 0;
    for (;;) {
        if (at < 0 || at + 4 > string_store::CACHE_SIZE) {
            why = "offset " + std::to_string(at) + " outside the block";
            return false;
        }
        const std::int16_t index = index_at(block, at);
        const std::uint16_t next = next_at(block, at);
        if (index == -1) {
            if (next != 0xFFFF || !claim(at, 4)) {
                why = "bad end marker at " + std::to_string(at);
                return false;
            }
            end_offset = at;
            if (!disjoint()) {
                why = "entries overlap";
                return false;
            }
            return true;
        }
        const char* text = reinterpret_cast<const char*>(block + at + 4);
        const std::size_t room = static_cast<std::size_t>(string_store::CACHE_SIZE - at - 4);
        const std::size_t n = strnlen(text, room);
        if (n == room || !claim(at, static_cast<std::int32_t>(n) + 5)) {
            why = "entry at " + std::to_string(at) + " overlaps or runs off the block";
            return false;
        }
        chain.push_back({at, index, next, std::string(text, n)});
        if (next == 0) {
            if (++wraps > 1) {
                why = "chain wraps twice";
                return false;
            }
        } else if (next != at + static_cast<std::int32_t>(n) + 5) {
            why = "entry at " + std::to_string(at) + " is not followed by the next one";
            return false;
        }
        at = next;
    }
}

}  // namespace test
