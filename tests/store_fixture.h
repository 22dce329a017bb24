// A store over real files in a temporary directory, and string file bytes.
#pragma once

#include <string>
#include <vector>

#include "string_store/kit.h"
#include "string_store/store_internals.h"
#include "tests/test_util.h"

namespace test {

// A string file with the header for length L and the given texts, each
// NUL-padded to L bytes.
inline std::string string_file(int length, const std::vector<std::string>& texts) {
    std::string bytes = {'\xFF', '\xFF', static_cast<char>(length)};
    for (const std::string& t : texts) {
        std::string record = t.substr(0, static_cast<std::size_t>(length));
        record.resize(static_cast<std::size_t>(length), '\0');
        bytes += record;
    }
    return bytes;
}

struct store_fixture {
    temp_dir dir;
    platform::host os;
    string_store::store_kit kit{os};
    platform::path_lookup& paths = kit.paths;
    platform::binary_files& files = kit.files;
    platform::random_source& random = kit.random;
    string_store::store& store = kit.store;

    std::int16_t bind(std::int16_t file_no, const std::string& name, std::int16_t writable = 0) {
        return store.open_string_file(file_no, dir.path().c_str(), name.c_str(), writable);
    }
    std::int64_t reads() const { return os.calls(platform::host_call::pread); }
};

}  // namespace test
