// Writing records, and picking one at random.
#include <algorithm>
#include <cstring>

#include "string_store/string_store.h"

namespace string_store {

std::int16_t store::lock_for_writing(string_slot& slot) {
    std::int16_t h = attach_string_file(slot);
    // The file may have been replaced (an import renames a new one into its
    // place) between our open and the lock: write to the one the path names.
    for (int tries = 0; h != 0; ++tries) {
        if (!files_.lock(h)) return 0;
        if (tries == 3 || files_.names(h, slot.path)) return h;
        release_handle(slot.handle);
        h = attach_string_file(slot);
    }
    return 0;
}

void store::store_string(std::int16_t file_no, std::int16_t rec_no, const char* text) {
    if (!valid_file_no(file_no) || rec_no < 1) return;
    string_slot& slot = slot_table_[file_no];
    std::int16_t h = attach_string_file(slot);
    // A record length of 0 leaves no room for any record: nothing is written.
    if (h != 0 && slot.record_length > 0) h = lock_for_writing(slot);
    if (h != 0 && slot.record_length > 0) {
        const std::int32_t length = slot.record_length;
        const std::int32_t i = rec_no - 1;
        // Another writer may have grown the file since it was opened; a
        // count not learned would have us pad over records that are there.
        const std::int32_t size = files_.measure_length(h);
        if (size < 0) {
            files_.unlock(h);
            if (file_no != 0) release_handle(slot.handle);
            return;
        }
        slot.record_count = count_records(slot, size);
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
        files_.unlock(h);
        empty_cache();
    }
    if (file_no != 0) release_handle(slot.handle);
}

const char* store::pick_random_string(std::int16_t file_no) {
    if (!valid_file_no(file_no)) return "";
    string_slot& slot = slot_table_[file_no];
    const std::int16_t h = attach_string_file(slot);
    if (h == 0 || slot.record_length == 0) return "";
    // The file's length now: records another writer appended count too,
    // and the fetch below must not refuse them.
    slot.record_count = count_records(slot, files_.measure_length(h));
    const std::int16_t count = static_cast<std::int16_t>(slot.record_count);
    const std::int32_t r = random_.next();
    const std::int32_t rec_no = r * count / (platform::random_source::MAX + 1) + 1;
    return fetch_string(file_no, static_cast<std::int16_t>(rec_no));
}

}  // namespace string_store
