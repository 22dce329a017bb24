// Writing records, and picking one at random.
#include <algorithm>
#include <cstring>

#include "string_store/string_store.h"

namespace string_store {

void store::store_string(std::int16_t file_no, std::int16_t rec_no, const char* text) {
    if (!valid_file_no(file_no) || rec_no < 1) return;
    string_slot& slot = slot_table_[file_no];
    const std::int16_t h = attach_string_file(slot);
    if (h == 0) return;
    const std::int32_t length = slot.record_length;
    if (length > 0) {
        const std::int32_t i = rec_no - 1;
        std::memset(record_buffer_, 0, sizeof record_buffer_);
        for (; i > slot.record_count; ++slot.record_count) {
            files_.seek(h, slot.header_length + slot.record_count * length);
            files_.write(h, record_buffer_, length);
        }
        files_.seek(h, slot.header_length + i * length);
        const std::size_t n = text ? std::strlen(text) : 0;
        std::memcpy(record_buffer_, text ? text : "", std::min(n, static_cast<std::size_t>(length - 1)));
        files_.write(h, record_buffer_, length);
        if (i >= slot.record_count) slot.record_count = i + 1;
        empty_cache();
    }
    // A record length of 0 leaves no room for any record: nothing is written.
    if (file_no != 0) release_handle(slot.handle);
}

const char* store::pick_random_string(std::int16_t file_no) {
    if (!valid_file_no(file_no)) return "";
    string_slot& slot = slot_table_[file_no];
    const std::int16_t h = attach_string_file(slot);
    if (h == 0 || slot.record_length == 0) return "";
    const std::int16_t count =
        static_cast<std::int16_t>((files_.length(h) - slot.header_length) / slot.record_length);
    const std::int32_t r = random_.next();
    const std::int32_t rec_no = r * count / 32768 + 1;
    return fetch_string(file_no, static_cast<std::int16_t>(rec_no));
}

}  // namespace string_store
