// The block scan against a line-by-line model of the DOS reading, for every
// block pass and many block sizes: the pattern split by a block edge or by a
// CR, counter stretches ending on a block's end, 9,999 -> 10,000 inside a
// stretch, Ctrl-Z inside one, lines without LF at the end.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/binary_file.h"
#include "platform/random.h"
#include "report/scan.h"
#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

// Records 1..12 present except 9 (empty).
const std::string STRINGS =
    test::string_file(100, {"one", "two", "three", "four", "five", "six", "seven", "eight", "", "ten", "eleven", "twelve"});

// The model's own rule for which texts have a string, to be kept in step with STRINGS. Text 9 has
// a record but an empty one and so counts as missing, as do 0, negative numbers and those past 12.
bool present(std::int16_t text_no) { return text_no >= 1 && text_no <= 12 && text_no != 9; }

struct outcome {
    int status = -1;
    std::string console;
    std::string report;
    bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& o, std::ostream* os) {
    *os << "status " << o.status << ", console " << testing::PrintToString(o.console.substr(0, 400)) << ", report "
        << testing::PrintToString(o.report);
}

// What the line-at-a-time program printed and reported, from the whole input.
outcome model(const std::string& source, std::int16_t file_no) {
    const std::string data = source.substr(0, source.find('\x1a'));
    outcome o;
    o.status = 0;
    o.console = "Reading: 0000\b\b\b\b0000";
    std::string report = "File opened for compare: BBS.C\n", list;
    std::vector<std::pair<std::int16_t, long long>> pairs;
    long long line_no = 0, missing = 0;
    const std::string pattern = report::call_pattern(file_no);
    // match_line and call_pattern are the program's own, so the model checks the block reading,
    // the counting and the report, not the matching rules, which scan_test.cc covers. A call
    // without a string is reported at once in line order, while the others wait in pairs for the
    // list at the end.
    auto take = [&](const std::string& line) {
        ++line_no;
        std::int16_t text_no;
        if (!report::match_line(line, pattern, text_no)) return;
        if (present(text_no)) {
            pairs.emplace_back(text_no, line_no);
        } else {
            ++missing;
            report += "No string in MODS.STR for get_stringx(" + std::to_string(file_no) + "," + std::to_string(text_no) +
                      ") in C line " + std::to_string(line_no) + ".\n";
        }
    };
    std::size_t at = 0;
    for (std::size_t lf; (lf = data.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string line = data.substr(at, lf - at);
        // CRs go before matching, so a call split by one, such as get_str\ringx(4,5), still counts
        // with text 5.
        std::erase(line, '\r');
        take(line);
        char digits[32];
        // Four backspaces are printed whatever the width. From 10000 on the number has five
        // digits, so each step leaves one digit standing on the screen, and the scan must print
        // exactly these bytes.
        std::snprintf(digits, sizeof digits, "\b\b\b\b%04lld", line_no);
        o.console += digits;
    }
    // What follows the last LF is a line only if something is left once its CRs are gone. It is
    // then numbered and matched, but the console counter does not move: "a\nb" has two lines and
    // shows 0001 last.
    std::string last = data.substr(at);
    std::erase(last, '\r');
    if (!last.empty()) take(last);
    report += missing ? "Total Lines without strings: " + std::to_string(missing) + "\n"
                      : std::string("No string file lines missing for BBS.C.\n");
    report += std::string(53, '-') + "\n";
    if (!pairs.empty()) {
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        report += "List of strings and thier respective C lines\n \n";
        for (std::size_t k = 0; k < pairs.size();) {
            char head[16];
            std::snprintf(head, sizeof head, "%04d> ", pairs[k].first);
            report += head;
            const std::int16_t text = pairs[k].first;
            for (; k < pairs.size() && pairs[k].first == text; ++k) report += std::to_string(pairs[k].second) + " ";
            report += "\n";
        }
        report += std::string(53, '-') + "\n";
    }
    o.report = test::dos_text(report);
    return o;
}

// One scan in-process, in a fresh folder holding BBS.C and MODS.STR.
class scan_world {
public:
    // The scan uses relative names, so the object holds the process in its folder for as long as
    // it lives; two of them at once would disturb each other.
    scan_world() {
        dir_.write("MODS.STR", STRINGS);
        char* cwd = ::getcwd(nullptr, 0);
        home_ = cwd;
        std::free(cwd);
        if (::chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir");
    }
    // Runs before dir_ is destroyed, so the process has left the folder by then. A destructor must
    // not throw, hence abort where the constructor throws.
    ~scan_world() {
        if (::chdir(home_.c_str()) != 0) std::abort();
    }

    // before_scan runs once the string file is bound.
    outcome run(const std::string& source, std::int16_t file_no, const report::block_pass& pass, std::size_t block,
                platform::host& os, void (*before_scan)(platform::host&, int) = nullptr, int arg = 0) {
        // The old report is removed too, since only this run's section may be compared. On the
        // first run there is none, and the failed unlink does not matter.
        dir_.write("BBS.C", source);
        ::unlink("STR_DUPE.RPT");
        platform::path_lookup paths{os};
        platform::binary_files files(paths);
        platform::random_source random;
        string_store::store store(files, random);
        store.open_string_file(file_no, nullptr, "MODS.STR", 0);
        // Faults armed here cannot hit the calls made while binding, only those that follow.
        if (before_scan) before_scan(os, arg);
        const int fd = test::capture_file();
        outcome o;
        {
            platform::console out(os, fd);
            const report::run_parameters run{"BBS.C", "MODS.STR", file_no};
            o.status = report::scan_and_report(run, paths, out, store, {&pass, block});
        }
        o.console = test::captured(fd);
        o.report = dir_.read("STR_DUPE.RPT");
        return o;
    }
    outcome run(const std::string& source, std::int16_t file_no, const report::block_pass& pass, std::size_t block) {
        platform::host os;
        return run(source, file_no, pass, block, os);
    }

private:
    test::temp_dir dir_;
    std::string home_;
};

std::vector<const report::block_pass*> passes() {
    std::vector<const report::block_pass*> all;
    // Only passes that report themselves available are run. The pointers lead to the entries of
    // every_block_pass(), not to copies, so those entries must outlive the returned vector.
    for (const report::block_pass& p : report::every_block_pass())
        if (p.available()) all.push_back(&p);
    return all;
}

// The pattern get_stringx(4, is 14 bytes long, so 13, 14 and 15 lie around it, and 16, 32 and 64
// each come with both neighbours. At 1 every byte of the pattern arrives in a block of its own.
const std::size_t BLOCKS[] = {1, 2, 3, 5, 13, 14, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 4096, 65536};

struct edge_case {
    const char* name;
    std::string source;
};

std::string lines_of(int n, const std::string& line) {
    std::string s;
    for (int k = 0; k < n; ++k) s += line;
    return s;
}

std::vector<edge_case> edge_cases() {
    // Literals are split after \0 and \x1a because a digit that follows could join the escape:
    // \x1a and 4 would become \x1a4. In ctrl_z_inside_a_line the data ends at get_stringx(4,3 and
    // the unfinished last line still yields text 3, not 34.
    std::vector<edge_case> cases = {
        {"plain", "int x;\r\n  a = get_stringx(4,12);\r\n  b = get_stringx(4,9);\r\n}\r\n"},
        {"pattern_split_by_a_cr", "get_str\ringx(4,5)\r\nget_stringx(4\r,7)\nget_stringx(4,1\r2)\n"},
        {"cr_runs_and_lone_crs", "x\r\r\n\r\rget_stringx(4,3)\r\r\n\r\n\r\r\r"},
        {"ctrl_z_inside_a_stretch", "a\r\nb\r\nc\r\n\x1a" "get_stringx(4,1)\r\n"},
        {"ctrl_z_inside_a_line", "a\r\nget_stringx(4,3\x1a" "4)\r\n"},
        {"last_line_without_lf", "a\r\nb\r\nget_stringx(4,5)"},
        {"last_line_only_crs", "get_stringx(4,5)\n\r\r"},
        {"number_forms", "get_stringx(4, 7)\nget_stringx(4,12abc)\nget_stringx(4,\nget_stringx(4,-3)\nget_stringx(4,+2)\n"
                         "get_stringx(4,65541)\nget_stringx( 4,7)\nget_stringx(4,)\n"},
        {"two_calls_first_counts", "get_stringx(2,3) + get_stringx(4,8) + get_stringx(4,9)\r\n"},
        {"near_misses", "get_stringx(4x get_stringx(4,1)\r\nget_stringx(44,1)\r\ngget_stringx(4,2)\r\nget_stringx(14,1)\r\n"},
        {"empty", ""},
        {"only_lfs", "\n\n\n\n"},
        {"nul_bytes", std::string("a\0b\nget_stringx(4,\0" "3)\n", 21)},
        // An 8-byte line fills a block of 8 or 16 exactly: every stretch ends on a block's end.
        {"stretches_end_on_block_ends", lines_of(40, "abcdef\r\n") + "get_stringx(4,2)\r\n" + lines_of(8, "abcdef\r\n")},
    };
    // The pattern at every offset across the edges of small blocks.
    std::string shifted;
    // Line k starts with k letters, so 0 to 69 bytes come before the pattern; k % 13 runs through
    // texts 0 to 12, of which 0 and 9 are missing.
    for (int k = 0; k < 70; ++k) shifted += std::string(static_cast<std::size_t>(k), 'y') + "get_stringx(4," + std::to_string(k % 13) + ")\r\n";
    cases.push_back({"pattern_at_every_offset", shifted});
    return cases;
}

TEST(block_scan, every_pass_and_block_size_gives_what_line_reading_gives) {
    scan_world world;
    for (const edge_case& c : edge_cases()) {
        // No source here calls file 6, so N 6 checks a report without missing lines and without a
        // list.
        for (std::int16_t n : {4, 6}) {
            const outcome expected = model(c.source, n);
            for (const report::block_pass* pass : passes()) {
                for (std::size_t block : BLOCKS) {
                    const outcome got = world.run(c.source, n, *pass, block);
                    EXPECT_EQ(got, expected) << c.name << ", N " << n << ", pass " << pass->name << ", block " << block
                                             << "\nconsole " << testing::PrintToString(got.console.substr(0, 300))
                                             << "\nreport " << got.report;
                }
            }
        }
    }
}

TEST(block_scan, counter_goes_from_9999_to_10000_inside_a_stretch) {
    scan_world world;
    const std::string source = lines_of(9990, "x = 1;\r\n") + lines_of(20, "y\r\n") + "get_stringx(4,5)\r\n" + "z";
    const outcome expected = model(source, 4);
    ASSERT_NE(expected.console.find("\b\b\b\b9999\b\b\b\b10000\b\b\b\b10001"), std::string::npos);
    for (const report::block_pass* pass : passes())
        for (std::size_t block : {std::size_t{64}, std::size_t{4096}, std::size_t{65536}})
            EXPECT_EQ(world.run(source, 4, *pass, block), expected) << pass->name << ", block " << block;
}

// Random sources built from the pieces that matter, against the model.
TEST(block_scan, random_sources_match_the_model) {
    static const char* const PIECES[] = {"get_stringx(4,", "get_stringx(", "4,", "12", ")", "\r", "\n", "\r\n",
                                         "abc", " ", "9", "-", "g", "\x1a", "get_stringx(6,", "\r\r"};
    scan_world world;
    // The C++ standard fixes the output of mt19937, so this seed yields the same sources on each
    // run and a failure can be repeated.
    std::mt19937 rng(13);
    for (int round = 0; round < 150; ++round) {
        std::string source;
        const int pieces = 1 + static_cast<int>(rng() % 60);
        for (int k = 0; k < pieces; ++k) {
            std::size_t pick = rng() % 16;
            // Index 13 is Ctrl-Z, which hides the rest of the source. Three times in four it is
            // turned into the LF at index 6, leaving it about 1 pick in 64.
            if (pick == 13 && rng() % 4 != 0) pick = 6;  // Ctrl-Z now and then
            source += PIECES[pick];
        }
        const std::int16_t n = round % 3 == 0 ? 6 : 4;
        const outcome expected = model(source, n);
        for (const report::block_pass* pass : passes())
            for (std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{17}, std::size_t{64}})
                ASSERT_EQ(world.run(source, n, *pass, block), expected)
                    << testing::PrintToString(source) << " pass " << pass->name << " block " << block;
    }
}

// The passes themselves: the same stretch whatever the implementation.
TEST(block_pass, every_implementation_gives_the_same_stretches) {
    std::mt19937 rng(7);
    const report::pattern_bytes pattern(report::call_pattern(4));
    static const char ALPHABET[] = "get_strinx(4,\r\n ab";
    for (int round = 0; round < 300; ++round) {
        std::string block(rng() % 300, 'a');
        // The letters are those of the pattern with CR, LF and a few others, so pieces of the
        // pattern turn up often; the - 1 leaves out the terminating NUL.
        for (char& c : block) c = ALPHABET[rng() % (sizeof ALPHABET - 1)];
        // from may equal the block's size, and the block may be empty, so a stretch with nothing
        // to skip is asked for as well.
        for (std::size_t from = 0; from <= block.size(); from += 1 + rng() % 40) {
            const report::stretch first = report::every_block_pass()[0].skip(block.data(), from, block.size(), pattern);
            for (const report::block_pass* pass : passes()) {
                const report::stretch s = pass->skip(block.data(), from, block.size(), pattern);
                EXPECT_EQ(s.stop, first.stop) << pass->name;
                EXPECT_EQ(s.lines, first.lines) << pass->name;
                EXPECT_EQ(s.line_start, first.line_start) << pass->name;
            }
        }
    }
}

// A read error on the source is no end of it: status 3, "Could not read",
// and nothing reaches the report, whichever read fails.
TEST(block_scan, a_read_error_on_the_source_appends_nothing) {
    scan_world world;
    const std::string source = lines_of(50, "get_stringx(4,5)\r\nabc\r\n");
    for (int nth = 1; nth <= 4; ++nth) {
        platform::host os;
        // The hook is a plain function pointer, so its lambda cannot capture nth and gets it
        // through arg.
        const outcome got = world.run(source, 4, *passes().back(), 64, os, [](platform::host& h, int k) {
            h.fail_call(platform::host_call::read, k);
        }, nth);
        EXPECT_EQ(got.status, report::EXIT_READ_ERROR) << nth;
        EXPECT_TRUE(got.console.ends_with("ERROR!\r\r\n\r\r\n  Could not read BBS.C file\r\r\n")) << got.console;
        EXPECT_EQ(got.report, "") << nth;
    }
}

}  // namespace
