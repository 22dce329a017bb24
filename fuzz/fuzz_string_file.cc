// Binding and fetching on an arbitrary string file: every text returned is at
// most L bytes long and is the first bytes of its record.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "scratch_file.h"
#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "string_store/store_internals.h"

namespace {

// The local static is built on the first call and destroyed at process exit, so successive inputs
// reuse one path and the file is unlinked once.
const std::string& scratch_path() {
    static const scratch_file file("");
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The low three bits pick the file number and bit 3 the writable flag: 0x0A gives file 2,
    // writable.
    const std::uint8_t mode = data[0];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& path = scratch_path();
    {
        // The inner scope closes the stream, so the bytes are on disk before the store opens the
        // path.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files files(paths);
    platform::random_source random;
    string_store::store store(files, random);

    const std::int16_t file_no = static_cast<std::int16_t>(mode % 8);  // 7 must bind nothing
    const std::int16_t writable = (mode >> 3) & 1;
    if (store.open_string_file(file_no, nullptr, path.c_str(), writable) != 0) {
        if (file_no < 7) std::abort();
        return 0;
    }
    const string_store::string_slot& slot = string_store::view(store).slot(file_no);
    const std::int32_t length = slot.record_length, header = slot.header_length;
    std::string disk = bytes;
    // An empty file bound writable is expected to gain a header for 100-byte records (0x64), so
    // later comparisons use those three bytes.
    if (writable && bytes.empty()) disk = "\xFF\xFF\x64";
    if (length < 0 || length > 255 || (header != 0 && header != 3)) std::abort();

    const std::int32_t count = slot.record_count;
    // Two numbers past the count check that missing records read as empty. The cap of 400 bounds
    // the work and keeps the cast to 16 bits exact.
    for (std::int32_t m = 1; m <= count + 2 && m <= 400; ++m) {
        const char* text = store.fetch_string(file_no, static_cast<std::int16_t>(m));
        const std::size_t n = std::strlen(text);
        if (m > count) {
            if (n != 0) std::abort();
            continue;
        }
        if (n > static_cast<std::size_t>(length)) std::abort();
        // Record 2 with a header and L = 100 starts at 3 + 1 * 100 = 103.
        const std::size_t at = static_cast<std::size_t>(header + (m - 1) * length);
        if (disk.compare(at, n, text, n) != 0) std::abort();
        // The text ends at the record's first NUL or at its end.
        if (n < static_cast<std::size_t>(length) && disk[at + n] != '\0') std::abort();
    }
    // The result is ignored; the call just has to survive this file.
    store.pick_random_string(file_no);
    store.close_string_files();
    return 0;
}
