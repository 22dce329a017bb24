// The file-0 cache under an arbitrary sequence of fetches and writes: every
// fetched text equals the record on disk, and the chain stays sound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_file.h"
#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "string_store/string_store.h"
#include "tests/cache_view.h"

namespace {

}  // namespace

// Byte 0 picks the record length, byte 1 shifts the starting text lengths, and the rest is read as
// pairs of operation and argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Gives 1 to 255, so the length is never 0 and fits the single header byte written below; 254
    // gives 255, and 255 gives 1 again.
    const int length = 1 + data[0] % 255;
    static const scratch_file file("cache-");
    const std::string& path = file.path;
    std::vector<std::string> disk;  // the reference: record texts
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << '\xFF' << '\xFF' << static_cast<char>(length);
        for (int k = 0; k < 60; ++k) {
            // The remainder is below length, so at least one NUL pads each record: with length 10
            // and data[1] 3, k = 2 gives 77 % 10, seven times 'C'.
            std::string t(static_cast<std::size_t>((k * 37 + data[1]) % length), static_cast<char>('A' + k % 26));
            // Pushed before the padding, since fetched texts are compared without it.
            disk.push_back(t);
            t.resize(static_cast<std::size_t>(length), '\0');
            f << t;
        }
    }
    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files files(paths);
    platform::random_source random;
    string_store::store store(files, random);
    if (store.open_string_file(0, nullptr, path.c_str(), 1) != 0) std::abort();

    // A few hundred steps reach every wrap state; longer inputs add little.
    for (std::size_t k = 2; k + 1 < size && k < 2 + 2 * 400; k += 2) {
        const std::uint8_t op = data[k], arg = data[k + 1];
        const std::int16_t m = static_cast<std::int16_t>(arg % 70);  // some beyond the end, some 0
        if (op < 16 && m > 0) {
            // Up to 255 characters (op 15), often more than a record holds; the reference is
            // therefore cut to length - 1 below.
            std::string text(static_cast<std::size_t>(op * 17 % 300), static_cast<char>('a' + op % 26));
            store.store_string(0, m, text.c_str());
            text.resize(std::min(text.size(), static_cast<std::size_t>(length - 1)));
            // A write past the end leaves empty records between: m = 65 after 60 records makes 61
            // to 64 empty.
            if (disk.size() < static_cast<std::size_t>(m)) disk.resize(static_cast<std::size_t>(m));
            disk[static_cast<std::size_t>(m - 1)] = text;
        } else {
            const std::string got = store.fetch_main_string(m);
            const bool present = m >= 1 && static_cast<std::size_t>(m) <= disk.size();
            if (got != (present ? disk[static_cast<std::size_t>(m - 1)] : "")) std::abort();
        }
        std::vector<test::cache_entry> chain;
        std::int32_t end = 0;
        std::string why;
        if (!test::read_chain(store, chain, end, why)) std::abort();
        // e.index counts from 0 and m from 1, hence no - 1 here.
        for (const auto& e : chain)
            if (e.text != disk[static_cast<std::size_t>(e.index)]) std::abort();
    }
    return 0;
}
