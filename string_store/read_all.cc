// Reading every record of a string file at once, for tools that want the
// whole file: one pass in large reads instead of a fetch per record.
#include <algorithm>
#include <cstring>

#include "string_store/string_store.h"

namespace string_store {

std::int32_t store::record_length(std::int16_t file_no) const {
    return valid_file_no(file_no) ? slot_table_[file_no].record_length : 0;
}

std::int32_t store::record_count(std::int16_t file_no) const {
    return valid_file_no(file_no) ? slot_table_[file_no].record_count : 0;
}

bool store::read_all_strings(std::int16_t file_no, std::vector<std::string>& texts) {
    texts.clear();
    if (!valid_file_no(file_no)) return false;
    string_slot& slot = slot_table_[file_no];
    const std::int16_t h = attach_string_file(slot);
    if (h == 0) return false;
    const std::int32_t length = slot.record_length, count = slot.record_count;
    bool ok = true;
    if (length > 0 && count > 0) {
        texts.reserve(static_cast<std::size_t>(count));
        // Whole records per read, about 64 KiB at a time.
        const std::int32_t per_read = std::max<std::int32_t>(1, 65536 / length);
        std::vector<char> chunk(static_cast<std::size_t>(per_read) * static_cast<std::size_t>(length));
        for (std::int32_t first = 0; ok && first < count; first += per_read) {
            const std::int32_t records = std::min(per_read, count - first);
            const std::int32_t want = records * length;
            files_.seek(h, slot.header_length + first * length);
            std::int32_t got = 0;
            while (got < want) {
                const std::int32_t n = files_.read(h, chunk.data() + got, want - got);
                if (n <= 0) break;
                got += n;
            }
            if (got < want) {
                // A read error, or the file shrank under us: either way the
                // texts would be wrong, so say the file could not be read.
                ok = false;
                break;
            }
            for (std::int32_t r = 0; r < records; ++r) {
                const char* rec = chunk.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(length);
                const void* nul = std::memchr(rec, '\0', static_cast<std::size_t>(length));
                texts.emplace_back(rec, nul ? static_cast<const char*>(nul) - rec : length);
            }
        }
    }
    if (file_no != 0) release_handle(slot.handle);
    if (!ok) texts.clear();
    return ok;
}

}  // namespace string_store
