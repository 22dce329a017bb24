// The store's C interface: the C++ store behind plain functions, on one
// store that the library owns, built at the first call and kept until exit.
// No exception leaves these functions; a failure returns what the call
// returns for "nothing" (-1, 0, "" or no effect).
#include "vordax/string_store.h"

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/random.h"
#include "string_store/string_store.h"

static_assert(VORDAX_MAX_STRING_FILES == string_store::MAX_STRING_FILES);

namespace {

struct library_store {
    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files files{paths};
    platform::random_source random;
    string_store::store store{files, random};
};

// Null when the store could not be built; every call then fails softly.
string_store::store* the_store() noexcept {
    try {
        static library_store owned;
        return &owned.store;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

extern "C" {

int16_t open_string_file(int16_t file_no, const char* dir, const char* name, int16_t writable) {
    try {
        string_store::store* s = the_store();
        return s ? s->open_string_file(file_no, dir, name, writable) : -1;
    } catch (...) {
        return -1;
    }
}

const char* fetch_string(int16_t file_no, int16_t rec_no) {
    try {
        string_store::store* s = the_store();
        return s ? s->fetch_string(file_no, rec_no) : "";
    } catch (...) {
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
        if (string_store::store* s = the_store()) s->store_string(file_no, rec_no, text);
    } catch (...) {
    }
}

const char* pick_random_string(int16_t file_no) {
    try {
        string_store::store* s = the_store();
        return s ? s->pick_random_string(file_no) : "";
    } catch (...) {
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
