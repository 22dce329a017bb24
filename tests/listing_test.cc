// The listing reader that import, and whoever else takes a listing, share.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "string_store/listing.h"
#include "tests/test_util.h"

namespace {

using string_store::listing_parser;

TEST(listing, each_line_is_taken_or_refused_with_its_number) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string error;  // "" when every line is taken
    } cases[] = {
        {"good", {"#length 10", "2\tdos", "1\t", "32767\tlast"}, ""},
        {"head_missing", {"1\tuno"}, "listing line 1: expected \"#length L\" with L from 1 to 255"},
        {"head_zero", {"#length 0"}, "listing line 1: expected \"#length L\" with L from 1 to 255"},
        {"head_256", {"#length 256"}, "listing line 1: expected \"#length L\" with L from 1 to 255"},
        {"head_cr", {"#length 10\r"},
         "listing line 1: the line ends with a carriage return (CR); a listing has LF line ends only"},
        {"entry_cr", {"#length 10", "1\tuno", "2\tdos\r"},
         "listing line 3: the line ends with a carriage return (CR); a listing has LF line ends only"},
        {"no_tab", {"#length 10", "1 uno"}, "listing line 2: expected \"N<TAB>text\" with N from 1 to 32767"},
        {"zero", {"#length 10", "0\tx"}, "listing line 2: expected \"N<TAB>text\" with N from 1 to 32767"},
        {"too_big", {"#length 10", "32768\tx"}, "listing line 2: expected \"N<TAB>text\" with N from 1 to 32767"},
        {"nul", {"#length 10", std::string("1\ta\0b", 5)}, "listing line 2: a text cannot hold a NUL byte"},
        {"too_long", {"#length 4", "1\tfour"}, "listing line 2: the text is longer than the 3 bytes a record holds"},
        {"twice", {"#length 10", "4\ta", "5\tb", "4\tc"}, "listing line 4: record 4 is listed twice"},
    };
    for (const auto& c : cases) {
        // A new parser for each case, since it remembers its line count and the records already
        // listed.
        listing_parser p;
        std::string error;
        for (const std::string& line : c.lines) {
            if (p.take(line) == listing_parser::BAD) {
                error = p.error().message;
                EXPECT_EQ(p.error().line, p.line_no()) << c.name;
                // Without this a later line could replace the first error, the one the case names.
                break;
            }
        }
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(listing, a_listing_is_told_from_a_binary_string_file_by_its_first_line) {
    EXPECT_TRUE(string_store::looks_like_listing("#length 100\n1\tx\n"));
    // A head that ends with the file, without a line end, still counts.
    EXPECT_TRUE(string_store::looks_like_listing("#length 7"));
    EXPECT_FALSE(string_store::looks_like_listing("\xFF\xFF\x64hello"));
    // The digits are required and must be followed at once by the line end, so a missing number or
    // a trailing space is enough to say no.
    EXPECT_FALSE(string_store::looks_like_listing("#length \n"));
    EXPECT_FALSE(string_store::looks_like_listing("#length 10 \n"));
    EXPECT_FALSE(string_store::looks_like_listing("hello world"));

    test::temp_dir dir;
    dir.write("L.TXT", "#length 10\n1\tuno\n");
    // 13 bytes: the 3-byte header with length 10, then one record of "uno" and seven NULs.
    dir.write("B.STR", std::string("\xFF\xFF\x0Auno\0\0\0\0\0\0\0", 13));
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so
    // a wrong answer would show as a hang.
    ASSERT_EQ(::mkfifo((dir / "P").c_str(), 0644), 0);
    platform::host os;
    EXPECT_TRUE(string_store::is_listing_file(os, dir / "L.TXT"));
    EXPECT_FALSE(string_store::is_listing_file(os, dir / "B.STR"));
    EXPECT_FALSE(string_store::is_listing_file(os, dir / "P")) << "a FIFO is no file to read, and is not waited on";
    EXPECT_FALSE(string_store::is_listing_file(os, dir / "MISSING"));
}

TEST(listing, a_whole_listing_gives_each_record_and_its_line) {
    test::temp_dir dir;
    dir.write("L.TXT", "#length 20\n3\tthree\n1\tone\n5\t\n");
    platform::host os;
    string_store::listing l;
    string_store::listing_error why;
    ASSERT_TRUE(string_store::read_listing(os, dir / "L.TXT", l, why)) << why.message;
    EXPECT_EQ(l.record_length, 20);
    // The list is as long as the highest record number, 5, and the gaps at 2 and 4 are filled with
    // empty texts.
    EXPECT_EQ(l.texts, (std::vector<std::string>{"one", "", "three", "", ""}));
    EXPECT_EQ(l.line_of, (std::vector<std::size_t>{3, 0, 2, 0, 4}));

    dir.write("BAD.TXT", "#length 20\n1\tone\nnonsense\n");
    EXPECT_FALSE(string_store::read_listing(os, dir / "BAD.TXT", l, why));
    EXPECT_EQ(why.line, 3u);
    EXPECT_EQ(why.message, "listing line 3: expected \"N<TAB>text\" with N from 1 to 32767");
    // The listing still held five texts from the good file; a refusal must not leave them, nor the
    // record read before the bad line.
    EXPECT_TRUE(l.texts.empty());

    dir.write("EMPTY.TXT", "");
    EXPECT_FALSE(string_store::read_listing(os, dir / "EMPTY.TXT", l, why));
    EXPECT_EQ(why.message, "the listing is empty");

    // The count starts here, not at the host's first read, so 1 means the next read.
    os.fail_call(platform::host_call::read, 1, EIO);
    EXPECT_FALSE(string_store::read_listing(os, dir / "L.TXT", l, why));
    EXPECT_EQ(why.line, 0u);
    EXPECT_EQ(why.message, "cannot read " + (dir / "L.TXT") + ": " + platform::reason(EIO));
}

}  // namespace
