// Writes a board-like source tree for timing strtool check, the same bytes
// every time:
//   make_check_tree DIR FILES LINES
// DIR/include/msgNN.h   #defines (chained) and enums (explicit and implicit values)
// DIR/src/areaNN/*.c    LINES lines over FILES files in all, CR LF: calls on
//                       file numbers 0, 3 and 4 with literal, hex and named
//                       text numbers, comments and strings holding fake calls,
//                       #if 0 blocks, ordinary statements
// DIR/strings/MAIN.STR, MSG3.STR, MODS.STR  3,000 records each (a few empty),
//                       written through the store
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/binary_file.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/random.h"
#include "string_store/string_store.h"

namespace {

// Headers are written first, then the sources that use their names, then the string files. One
// generator, started from a fixed state, feeds both the source lines and the text lengths, so an
// added or dropped draw changes everything generated after it. The constants below tie the parts
// together: names in calls are drawn within the header counts, and literal text numbers within the
// record count. A header or source that cannot be written in full ends the run with status 1.
struct lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Dropping 33 of the 64 bits leaves a value below 2^31, so it fits a non-negative int. The
        // low bits are the ones dropped because they repeat soonest in a generator that works
        // modulo a power of two.
        return static_cast<std::uint32_t>(state >> 33);
    }
};

constexpr int HEADERS = 20;
constexpr int DEFINES_PER_HEADER = 60;  // MSG_<h>_<k> = 1000 + h * 60 + k, through a base name
constexpr int ENUMS_PER_HEADER = 40;    // M<h>_<k>, implicit values after one explicit start
// The named values stay within this count: the highest #define is 1000 + 19 * 60 + 59 = 2199 and
// the highest enumerator 100 + 19 * 40 + 39 = 899. Text numbers are cast to int16 when stored, so
// the count must not pass 32767.
constexpr int TEXTS = 3000;

// The main loop picks an entry modulo a literal 10, which must change with the number of entries
// here.
const char* const FILLER[] = {
    "    x = y + 1;",
    "    if (user->level > 10) {",
    "    }",
    "    /* move the cursor to the status line and wait for a key */",
    "    count_mail(user, &new_messages, &old_messages);",
    "",
    "    for (i = 0; i < MAX_NODES; i++) node_status(i);",
    "    printf(\"%s\", buffer);",
    "    node->flags |= (NODE_BUSY << 2) | 0x10;",
    "    strcpy(line, \"press a key\");",
};

// Adds the CR LF itself; the files are opened in binary mode, so the line ends reach the disk as
// written here.
void put(std::string& out, const char* text) {
    out += text;
    out += "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_check_tree DIR FILES LINES\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long files = std::atol(argv[2]);
    const long lines = std::atol(argv[3]);
    // At least one file keeps the division below from dividing by zero, and at least one line per
    // file leaves room for the #include that opens each source.
    if (files < 1 || lines < files) return 2;
    lcg rng;
    std::filesystem::create_directories(dir + "/include");
    std::filesystem::create_directories(dir + "/strings");

    char line[256];
    for (int h = 0; h < HEADERS; ++h) {
        std::string out;
        std::snprintf(line, sizeof line, "/* message numbers, part %d */", h);
        put(out, line);
        // Each header's block of numbers follows the one before: header 2 starts at 1120, and its
        // MSG_2_5 is (MSG_BASE_2 + 5), or 1125, which a reader gets only by resolving two names.
        std::snprintf(line, sizeof line, "#define MSG_BASE_%d %d", h, 1000 + h * DEFINES_PER_HEADER);
        put(out, line);
        for (int k = 0; k < DEFINES_PER_HEADER; ++k) {
            std::snprintf(line, sizeof line, "#define MSG_%d_%d (MSG_BASE_%d + %d)", h, k, h, k);
            put(out, line);
        }
        std::snprintf(line, sizeof line, "enum menu_%d {", h);
        put(out, line);
        // The start is written in hex: header 1 gets 0x8c, which is 140, and its M1_3, with no
        // value of its own, counts up to 143.
        std::snprintf(line, sizeof line, "    M%d_0 = 0x%x,", h, 100 + h * ENUMS_PER_HEADER);
        put(out, line);
        for (int k = 1; k < ENUMS_PER_HEADER; ++k) {
            std::snprintf(line, sizeof line, "    M%d_%d,%s", h, k, k % 7 == 0 ? "  /* get_stringx(4,1) */" : "");
            put(out, line);
        }
        put(out, "};");
        std::snprintf(line, sizeof line, "%s/include/msg%02d.h", dir.c_str(), h);
        std::FILE* f = std::fopen(line, "wb");
        // The close is checked too, since buffered bytes may reach the disk only then and a full
        // disk may not show before.
        if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) return 1;
    }

    const long per_file = lines / files;
    std::string out;
    for (long n = 0; n < files; ++n) {
        const long area = n / 100;
        std::snprintf(line, sizeof line, "%s/src/area%02ld", dir.c_str(), area);
        // A directory is made when its first file comes up: file 0 makes area00, file 100 makes
        // area01. This also makes src itself.
        if (n % 100 == 0) std::filesystem::create_directories(line);
        out.clear();
        // The remainder goes to the first files, one each: 10 lines over 3 files give counts of 4,
        // 3 and 3.
        const long count = per_file + (n < lines % files ? 1 : 0);
        long k = 0;
        std::snprintf(line, sizeof line, "#include \"msg%02ld.h\"", n % HEADERS);
        put(out, line);
        ++k;
        for (; k < count; ++k) {
            // One draw decides the kind, the text number and the header, each from a different
            // shift of the same value.
            const std::uint32_t r = rng.next();
            const int kind = static_cast<int>(r % 20);
            const int m = 1 + static_cast<int>((r >> 8) % TEXTS);
            const int h = static_cast<int>((r >> 5) % HEADERS);
            switch (kind) {
                case 0: case 1: case 2:
                    std::snprintf(line, sizeof line, "    show(get_stringx(4,%d));", m);
                    break;
                case 3: case 4:
                    std::snprintf(line, sizeof line, "    show(get_stringx(0, %d));  /* main */", m);
                    break;
                case 5:
                    // A format with no argument after it: the texts hold no conversions.
                    std::snprintf(line, sizeof line, "    printf(get_stringx(3, 0x%x));", m);
                    break;
                case 6:
                    // The shifted draw is at most 32767 and never negative, so the remainder is a
                    // valid index from 0 to 59.
                    std::snprintf(line, sizeof line, "    show(get_stringx(3, MSG_%d_%d));", h,
                                  static_cast<int>(r >> 16) % DEFINES_PER_HEADER);
                    break;
                case 7:
                    std::snprintf(line, sizeof line, "    show(get_stringx(4, M%d_%d));", h,
                                  static_cast<int>(r >> 16) % ENUMS_PER_HEADER);
                    break;
                case 8:
                    // Gives 5001 to 8000, past the last record, so a checker that took comments
                    // for code would meet text numbers that do not exist.
                    std::snprintf(line, sizeof line, "    /* was: show(get_stringx(4,%d)); */", m + 5000);
                    break;
                case 9:
                    // File number 9 appears only inside these string literals, as 6 does only
                    // under #if 0 and 5 only in // comments, so a call reported on one of them
                    // shows which rule was missed.
                    std::snprintf(line, sizeof line, "    log_line(\"get_stringx(9,%d) failed\");", m);
                    break;
                case 10:
                    if (k + 3 < count) {
                        put(out, "#if 0");
                        std::snprintf(line, sizeof line, "    show(get_stringx(6,%d));", m);
                        put(out, line);
                        put(out, "#endif");
                        k += 2;
                        std::snprintf(line, sizeof line, "    // get_stringx(5,%d)", m);
                    } else {
                        std::snprintf(line, sizeof line, "%s", FILLER[0]);
                    }
                    break;
                // Kinds 11 to 19 land here, nine of the twenty.
                default:
                    std::snprintf(line, sizeof line, "%s", FILLER[(r >> 20) % 10]);
                    break;
            }
            put(out, line);
        }
        std::snprintf(line, sizeof line, "%s/src/area%02ld/mod%05ld.c", dir.c_str(), area, n);
        std::FILE* f = std::fopen(line, "wb");
        if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) return 1;
    }

    platform::host os;
    platform::path_lookup paths{os};
    platform::binary_files handles(paths);
    platform::random_source random;
    string_store::store store(handles, random);
    const std::string strings = dir + "/strings";
    // These slots serve the writing only; check_update binds the same three files as 0, 3 and 4.
    int slot = 1;
    for (const char* name : {"MAIN.STR", "MSG3.STR", "MODS.STR"}) {
        // Takes away an earlier run's file so that its records do not carry over. A missing file
        // is no error, so the result is not looked at.
        std::remove((strings + "/" + name).c_str());
        if (store.open_string_file(static_cast<std::int16_t>(slot), strings.c_str(), name, 1) != 0) return 1;
        std::string text;
        for (int m = 1; m <= TEXTS; ++m) {
            // A few empty records, so the check has something to find.
            const std::size_t size = m % 997 == 0 ? 0 : 8 + rng.next() % 60;
            text = "Text " + std::to_string(m) + " of " + name + " ";
            while (text.size() < size) text += static_cast<char>('a' + text.size() % 26);
            // Cuts as well as sets the length, since the opening words can be longer than the size
            // drawn: with size 8, "Text 5 of MAIN.STR " becomes "Text 5 o". Records 997, 1994 and
            // 2991 have size 0 and end up empty.
            text.resize(size);
            store.store_string(static_cast<std::int16_t>(slot), static_cast<std::int16_t>(m), text.c_str());
        }
        ++slot;
    }
    return 0;
}
