// The store's C interface: the C++ store behind plain functions, on one
// store that the library owns, built at the first call and kept until exit.
// No exception leaves these functions; a failure returns what the call
// returns for "nothing" (-1, 0, "" or no effect), with errno saying why.
#include "vordax/string_store.h"

#include <cerrno>

#include "platform/host.h"
#include "string_store/kit.h"

static_assert(VORDAX_MAX_STRING_FILES == string_store::MAX_STRING_FILES);

namespace {

struct library_store {
    platform::host os;
    string_store::store_kit kit{os};
};

// Null when the store could not be built; every call then fails softly.
string_store::store* the_store() noexcept {
    try {
        static library_store owned;
        return &owned.kit.store;
    } catch (...) {
        return nullptr;
    }
}

// errno from the store's error value: 0 when the answer is sound.
void set_errno(const string_store::store& s) {
    const string_store::store_error& e = s.error();
    if (!e) {
        errno = 0;
        return;
    }
    switch (e.kind) {
        case string_store::store_error::not_regular: errno = e.system != 0 ? e.system : ENODEV; break;
        case string_store::store_error::no_room: errno = ENOSPC; break;
        case string_store::store_error::out_of_memory: errno = ENOMEM; break;
        default: errno = e.system != 0 ? e.system : EIO; break;
    }
}

}  // namespace

extern "C" {

int16_t open_string_file(int16_t file_no, const char* dir, const char* name, int16_t writable) {
    try {
        string_store::store* s = the_store();
        if (!s) return errno = ENOMEM, -1;
        const int16_t r = s->open_string_file(file_no, dir, name, writable);
        set_errno(*s);
        if (r != 0 && errno == 0) errno = EINVAL;  // a file number outside 0..6
        return r;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}

const char* fetch_string(int16_t file_no, int16_t rec_no) {
    try {
        string_store::store* s = the_store();
        if (!s) return errno = ENOMEM, "";
        const char* text = s->fetch_string(file_no, rec_no);
        set_errno(*s);
        return text;
    } catch (...) {
        errno = ENOMEM;
        return "";
    }
}

const char* fetch_main_string(int16_t rec_no) { return fetch_string(0, rec_no); }

int16_t cache_hit_rate(void) {
    string_store::store* s = the_store();
    return s ? s->cache_hit_rate() : 0;
}

void store_string(int16_t file_no, int16_t rec_no, const char* text) {
    try {
        string_store::store* s = the_store();
        if (!s) {
            errno = ENOMEM;
            return;
        }
        const bool written = s->store_string(file_no, rec_no, text);
        set_errno(*s);
        if (!written && errno == 0) errno = EINVAL;  // no such file number or record, or unbound
    } catch (...) {
        errno = ENOMEM;
    }
}

const char* pick_random_string(int16_t file_no) {
    try {
        string_store::store* s = the_store();
        if (!s) return errno = ENOMEM, "";
        const char* text = s->pick_random_string(file_no);
        set_errno(*s);
        return text;
    } catch (...) {
        errno = ENOMEM;
        return "";
    }
}

int16_t string_count(int16_t file_no) {
    string_store::store* s = the_store();
    return s ? s->string_count(file_no) : 0;
}

void close_string_files(void) {
    try {
        if (string_store::store* s = the_store()) s->close_string_files();
    } catch (...) {
    }
}

}  // extern "C"
