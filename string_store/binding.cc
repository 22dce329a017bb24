// Binding string files to file numbers; opening and closing their handles.
#include "string_store/string_store.h"

namespace string_store {

std::int16_t store::open_string_file(std::int16_t file_no, const char* dir, const char* name,
                                     std::int16_t writable) {
    if (!valid_file_no(file_no)) return -1;
    string_slot& slot = slot_table_[file_no];
    release_handle(slot.handle);
    slot = string_slot{};
    slot.writable = writable;
    if (dir && *dir) {
        slot.path = dir;
        if (slot.path.back() != '\\') slot.path += '\\';
    }
    slot.path += name ? name : "";
    slot.spelled = platform::path_lookup::spelling(slot.path);

    if (attach_string_file(slot) == 0) {
        slot = string_slot{};
        return -1;
    }
    if (file_no == 0)
        prepare_cache();
    else
        release_handle(slot.handle);
    return 0;
}

std::int16_t store::attach_string_file(string_slot& slot) {
    if (slot.handle != 0) return slot.handle;
    if (slot.path.empty()) return 0;

    const std::int16_t h = open_handle(slot);
    slot.handle = h;
    if (h == 0) return 0;

    if (slot.record_length == 0) {
        if (slot.writable && files_.length(h) == 0) {
            // Under the writers' lock, and only if no other writer has put
            // a header (or more) there meanwhile.
            const bool locked = files_.lock(h);
            if (files_.measure_length(h) == 0) {
                static constexpr std::uint8_t NEW_HEADER[3] = {0xFF, 0xFF, 100};
                files_.write(h, NEW_HEADER, 3);
            }
            if (locked) files_.unlock(h);
            files_.seek(h, 0);
        }
        // A short read counts its missing bytes as 0; a failed one is no
        // answer at all, and the file is taken as not opened rather than
        // given a geometry it may not have.
        std::uint8_t mark[2] = {0, 0};
        if (files_.read(h, mark, 2) < 0) return give_up(slot);
        if (mark[0] == 0xFF && mark[1] == 0xFF) {
            // A file cut off after the mark reads its length byte as 0:
            // no records, and the header is read again next time.
            std::uint8_t length = 0;
            if (files_.read(h, &length, 1) < 0) return give_up(slot);
            slot.record_length = length;
            slot.header_length = 3;
        } else {
            slot.record_length = 161;
            slot.header_length = 0;
        }
    }
    if (slot.record_length != 0) {
        const std::int32_t size = files_.length(h);
        // Without its length the file's count is unknown: not opened.
        if (size < 0) return give_up(slot);
        slot.record_count = count_records(slot, size);
    }
    return h;
}

std::int16_t store::open_handle(const string_slot& slot) {
    return slot.writable ? files_.open_read_write(slot.path, slot.spelled)
                         : files_.open_read_only(slot.path, slot.spelled);
}

std::int16_t store::give_up(string_slot& slot) {
    release_handle(slot.handle);
    return 0;
}

std::int32_t store::count_records(const string_slot& slot, std::int32_t size) {
    // A file shorter than its header (or whose length is unknown) holds no
    // record: the count is never negative.
    return size > slot.header_length ? (size - slot.header_length) / slot.record_length : 0;
}

void store::release_handle(std::int16_t& handle) {
    if (handle > 0) {
        files_.close(handle);
        handle = 0;
    }
}

std::int16_t store::string_count(std::int16_t file_no) const {
    if (!valid_file_no(file_no)) return 0;
    return static_cast<std::int16_t>(slot_table_[file_no].record_count);
}

void store::close_string_files() {
    for (string_slot& slot : slot_table_) release_handle(slot.handle);
}

}  // namespace string_store
