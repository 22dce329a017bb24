// Binding string files to file numbers; opening and closing their handles.
#include <cerrno>

#include "string_store/string_store.h"

namespace string_store {

bool store::fail(store_error::kind_t kind, int system) {
    error_ = store_error{kind, system};
    return false;
}

std::int16_t store::open_string_file(std::int16_t file_no, const char* dir, const char* name,
                                     std::int16_t writable) {
    error_ = {};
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
    if (h == 0) {
        const int why = errno;
        fail(why == EISDIR || why == platform::NOT_REGULAR_FILE ? store_error::not_regular : store_error::cannot_open,
             why);
        return 0;
    }
    // Geometry learned from one file says nothing about another: an import
    // may have renamed a file of another record length into place, or a
    // writer may have given an empty file its header.
    platform::file_stamp now;
    files_.stamp(h, now);
    if ((slot.record_length == 0 || !now.unchanged(slot.learned)) && !learn_geometry(slot, h, false)) return 0;
    const std::int64_t size = files_.length(h);
    if (size < 0) return give_up(slot, store_error::cannot_read);
    slot.record_count = count_records(slot, size);
    return h;
}

bool store::learn_geometry(string_slot& slot, std::int16_t h, bool holding_lock) {
    if (slot.writable && files_.length(h) == 0) {
        // Under the writers' lock, and only if no other writer has put
        // a header (or more) there meanwhile.
        const bool locked = !holding_lock && files_.lock(h);
        static constexpr std::uint8_t NEW_HEADER[3] = {0xFF, 0xFF, 100};
        const std::int64_t size = files_.measure_length(h);
        // Measured again after the header went in, so the stamp below is
        // of the file with it.
        const bool written =
            size > 0 || (size == 0 && files_.write(h, NEW_HEADER, 3) == 3 && files_.measure_length(h) == 3);
        const int why = errno;
        if (locked) files_.unlock(h);
        if (!written) {
            errno = why;
            return give_up(slot, size < 0 ? store_error::cannot_read : store_error::cannot_write) != 0;
        }
    }
    files_.seek(h, 0);
    // Short answers are read again by the files, so fewer bytes than asked
    // means the file ends there; a failed read is no answer at all, and the
    // file is taken as not opened rather than given a geometry it may not
    // have.
    std::uint8_t mark[2] = {0, 0};
    if (files_.read(h, mark, 2) < 0) return give_up(slot, store_error::cannot_read) != 0;
    if (mark[0] == 0xFF && mark[1] == 0xFF) {
        // A file cut off after the mark reads its length byte as 0:
        // no records, and the header is read again next time.
        std::uint8_t length = 0;
        if (files_.read(h, &length, 1) < 0) return give_up(slot, store_error::cannot_read) != 0;
        slot.record_length = length;
        slot.header_length = 3;
    } else {
        slot.record_length = 161;
        slot.header_length = 0;
    }
    files_.stamp(h, slot.learned);
    return true;
}

std::int16_t store::open_handle(const string_slot& slot) {
    return slot.writable ? files_.open_read_write(slot.path, slot.spelled)
                         : files_.open_read_only(slot.path, slot.spelled);
}

std::int16_t store::give_up(string_slot& slot, store_error::kind_t kind) {
    fail(kind, errno);
    release_handle(slot.handle);
    return 0;
}

std::int64_t store::count_records(const string_slot& slot, std::int64_t size) {
    // A file shorter than its header holds no record, and records of
    // length 0 none at all: the count is never negative.
    if (slot.record_length <= 0) return 0;
    return size > slot.header_length ? (size - slot.header_length) / slot.record_length : 0;
}

void store::release_handle(std::int16_t& handle) {
    if (handle > 0) {
        const int saved = errno;  // a close after a failure keeps its reason
        files_.close(handle);
        errno = saved;
        handle = 0;
    }
}

std::int16_t store::string_count(std::int16_t file_no) const {
    if (!valid_file_no(file_no)) return 0;
    // No record past 32767 can be named by a 16-bit record number.
    const std::int64_t count = slot_table_[file_no].record_count;
    return static_cast<std::int16_t>(count < 0 ? 0 : count > MAX_RECORD ? MAX_RECORD : count);
}

void store::close_string_files() {
    error_ = {};
    for (string_slot& slot : slot_table_) release_handle(slot.handle);
}

}  // namespace string_store
