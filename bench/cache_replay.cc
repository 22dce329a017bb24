// Replays the file-0 fetches of a benchmark source through the store and
// prints the cache's hit rate: how the 4096-byte cache meets the working set.
//   cache_replay STRINGFILE FETCHES0.BIN
#include <cstdint>
#include <cstdio>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "string_store/store_internals.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cache_replay STRINGFILE FETCHES0.BIN\n");
        return 2;
    }
    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files files(paths);
    platform::random_source random;
    string_store::store store(files, random);
    if (store.open_string_file(0, nullptr, argv[1], 0) != 0) return 1;
    std::FILE* f = std::fopen(argv[2], "rb");
    if (!f) return 1;
    std::int16_t m;
    while (std::fread(&m, sizeof m, 1, f) == 1) store.fetch_main_string(m);
    std::fclose(f);
    std::printf("%d%% of %ld lookups\n", store.cache_hit_rate(), static_cast<long>(string_store::view(store).cache_lookups()));
    return 0;
}
