// Writing records, and picking one at random.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "string_store/string_store.h"

namespace string_store {

std::int16_t store::lock_for_writing(string_slot& slot) {
    std::int16_t h = attach_string_file(slot);
    // The file may have been replaced (an import renames a new one into its
    // place) between our open and the lock: write to the one the path names,
    // with the geometry of that one.
    for (int tries = 0; h != 0; ++tries) {
        if (!files_.lock(h)) return give_up(slot, store_error::cannot_write);
        if (tries == 3 || files_.names(h, slot.path)) {
            // Under the lock nobody else writes: the header and the length
            // read now are the ones the record goes by.
            if (files_.measure_length(h) < 0 || !learn_geometry(slot, h, true)) {
                if (slot.handle != 0) give_up(slot, store_error::cannot_read);
                return 0;
            }
            slot.record_count = count_records(slot, files_.length(h));
            return h;
        }
        release_handle(slot.handle);
        h = attach_string_file(slot);
    }
    return 0;
}

bool store::store_string(std::int16_t file_no, std::int16_t rec_no, const char* text) {
    error_ = {};
    if (!valid_file_no(file_no) || rec_no < 1) return false;
    string_slot& slot = slot_table_[file_no];
    if (slot.path.empty()) return false;
    const std::int16_t h = lock_for_writing(slot);
    if (h == 0) return false;
    bool written = false;
    if (slot.record_length <= 0) {
        // A record length of 0 leaves no room for any record.
        fail(store_error::no_room, 0);
    } else {
        const std::int32_t length = slot.record_length;
        const std::int64_t i = rec_no - 1;
        const std::int64_t before = files_.length(h), count_before = slot.record_count;
        std::memset(record_buffer_, 0, sizeof record_buffer_);
        written = true;
        for (std::int64_t k = slot.record_count; written && k < i; ++k) {
            files_.seek(h, slot.header_length + k * length);
            written = files_.write(h, record_buffer_, length) == length;
        }
        if (written) {
            files_.seek(h, slot.header_length + i * length);
            const std::size_t n = text ? std::strlen(text) : 0;
            std::memcpy(record_buffer_, text ? text : "", std::min(n, static_cast<std::size_t>(length - 1)));
            written = files_.write(h, record_buffer_, length) == length;
        }
        if (written) {
            slot.record_count = std::max(count_before, i + 1);
            // Under the lock this write is the file's only change: the file
            // is still the one its geometry was learned from.
            if (files_.measure_length(h) >= 0) files_.stamp(h, slot.learned);
        } else {
            // A put changes the file wholly or not at all: the empty
            // records it appended go again.
            const int why = errno;
            if (files_.length(h) > before) files_.truncate(h, before);
            fail(store_error::cannot_write, why);
        }
        empty_cache();
    }
    files_.unlock(h);
    if (file_no != 0) release_handle(slot.handle);
    return written;
}

const char* store::pick_random_string(std::int16_t file_no) {
    error_ = {};
    if (!valid_file_no(file_no)) return "";
    string_slot& slot = slot_table_[file_no];
    const std::int16_t h = attach_string_file(slot);
    if (h == 0 || slot.record_length == 0) return "";
    // The file's length now: records another writer appended count too,
    // and the fetch below must not refuse them. Without it the count is
    // unknown: nothing is drawn and the count stays.
    const std::int64_t size = files_.measure_length(h);
    if (size < 0) {
        give_up(slot, store_error::cannot_read);
        return "";
    }
    slot.record_count = count_records(slot, size);
    const std::int32_t count = string_count(file_no);
    const std::int32_t r = random_.next();
    const std::int32_t rec_no = r * count / (platform::random_source::MAX + 1) + 1;
    return fetch_string(file_no, static_cast<std::int16_t>(rec_no));
}

}  // namespace string_store
