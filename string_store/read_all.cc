// Reading every record of a string file at once, for tools that want the
// whole file: one pass in large reads instead of a fetch per record.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "string_store/string_store.h"

namespace string_store {

std::int32_t store::record_length(std::int16_t file_no) const {
    return valid_file_no(file_no) ? slot_table_[file_no].record_length : 0;
}

std::int64_t store::record_count(std::int16_t file_no) const {
    return valid_file_no(file_no) ? slot_table_[file_no].record_count : 0;
}

bool store::read_all_strings(std::int16_t file_no, std::vector<std::string>& texts) {
    error_ = {};
    texts.clear();
    if (!valid_file_no(file_no)) return false;
    string_slot& slot = slot_table_[file_no];
    const std::int16_t h = attach_string_file(slot);
    if (h == 0) return false;
    const std::int64_t length = slot.record_length, count = slot.record_count;
    bool ok = true;
    try {
        if (length > 0 && count > 0) {
            texts.reserve(static_cast<std::size_t>(count));
            // Whole records per read, about 64 KiB at a time.
            const std::int64_t per_read = std::max<std::int64_t>(1, 65536 / length);
            std::vector<char> chunk(static_cast<std::size_t>(per_read * length));
            for (std::int64_t first = 0; ok && first < count; first += per_read) {
                const std::int64_t records = std::min(per_read, count - first);
                const std::int32_t want = static_cast<std::int32_t>(records * length);
                files_.seek(h, slot.header_length + first * length);
                const std::int32_t got = files_.read(h, chunk.data(), want);
                if (got != want) {
                    // A read error, or the file shrank under us: either way
                    // the texts would be wrong, so the file could not be read.
                    fail(store_error::cannot_read, got < 0 ? errno : 0);
                    ok = false;
                    break;
                }
                for (std::int64_t r = 0; r < records; ++r) {
                    const char* rec = chunk.data() + r * length;
                    const void* nul = std::memchr(rec, '\0', static_cast<std::size_t>(length));
                    texts.emplace_back(rec, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - rec)
                                                : static_cast<std::size_t>(length));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        fail(store_error::out_of_memory, ENOMEM);
        ok = false;
    }
    if (file_no != 0) release_handle(slot.handle);
    if (!ok) std::vector<std::string>().swap(texts);
    return ok;
}

}  // namespace string_store
