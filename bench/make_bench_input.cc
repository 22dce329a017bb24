// Writes a large board-like source and its string file for the benchmarks,
// the same bytes every time:
//   make_bench_input DIR LINES RECORDS MAX_TEXT_NO
// DIR/BBS.C      LINES lines, CR LF; a quarter call get_stringx(0,M), a
//                quarter get_stringx(4,M), M spread over 1..MAX_TEXT_NO
// DIR/MODS.STR   RECORDS records of 100 bytes, texts of assorted lengths,
//                every 17th empty (written through the store)
// DIR/FETCHES4.BIN, DIR/FETCHES0.BIN  the M of every get_stringx(4,M) and
//                get_stringx(0,M) line, int16, in order
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/random.h"
#include "string_store/string_store.h"

namespace {

// A fixed generator, so the inputs never change between runs.
struct lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
};

const char* const FILLER[] = {
    "    x = y + 1;",
    "    if (user->level > 10) {",
    "    }",
    "    /* move the cursor to the status line and wait for a key */",
    "    count_mail(user, &new_messages, &old_messages);",
    "",
    "    for (i = 0; i < MAX_NODES; i++) node_status(i);",
    "    printf(\"%s\", buffer);",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_bench_input DIR LINES RECORDS MAX_TEXT_NO\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long lines = std::atol(argv[2]);
    const int records = std::atoi(argv[3]);
    const int max_text_no = std::atoi(argv[4]);
    lcg rng;

    std::FILE* src = std::fopen((dir + "/BBS.C").c_str(), "wb");
    std::FILE* fetches = std::fopen((dir + "/FETCHES4.BIN").c_str(), "wb");
    std::FILE* fetches0 = std::fopen((dir + "/FETCHES0.BIN").c_str(), "wb");
    if (!src || !fetches || !fetches0) return 1;
    char line[128];
    for (long k = 0; k < lines; ++k) {
        const std::uint32_t r = rng.next();
        const int kind = static_cast<int>(r % 4);
        const int m = 1 + static_cast<int>((r >> 8) % static_cast<std::uint32_t>(max_text_no));
        if (kind == 0) {
            std::snprintf(line, sizeof line, "    show(get_stringx(0,%d));\r\n", m);
            const std::int16_t v = static_cast<std::int16_t>(m);
            std::fwrite(&v, sizeof v, 1, fetches0);
        } else if (kind == 1) {
            std::snprintf(line, sizeof line, "    show(get_stringx(4,%d));  /* menu */\r\n", m);
            const std::int16_t v = static_cast<std::int16_t>(m);
            std::fwrite(&v, sizeof v, 1, fetches);
        } else {
            std::snprintf(line, sizeof line, "%s\r\n", FILLER[(r >> 20) % 8]);
        }
        std::fputs(line, src);
    }
    if (std::fclose(src) != 0 || std::fclose(fetches) != 0 || std::fclose(fetches0) != 0) return 1;

    platform::host os;

    platform::path_lookup paths{os};
    platform::binary_files files(paths);
    platform::random_source random;
    string_store::store store(files, random);
    std::remove((dir + "/MODS.STR").c_str());
    if (store.open_string_file(1, dir.c_str(), "MODS.STR", 1) != 0) return 1;
    std::string text;
    for (int m = 1; m <= records; ++m) {
        const std::size_t n = m % 17 == 0 ? 0 : 5 + rng.next() % 95;
        text.assign("Text ");
        text += std::to_string(m);
        while (text.size() < n) text += static_cast<char>('a' + text.size() % 26);
        text.resize(n);
        store.store_string(1, static_cast<std::int16_t>(m), text.c_str());
    }
    return store.string_count(1) == records ? 0 : 1;
}
