/*
 * Tests the text reader, the text writer and the console against real files and a pipe. Reading
 * drops CRs, ends at the first Ctrl-Z and must give the same lines wherever a block boundary
 * falls; writing turns each LF into CR LF. Each test builds a host and, for files, a path_lookup
 * on top of it, and opens the stream through them. The host can also be told to fail a chosen
 * read, which is how read errors are produced.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/stop_signals.h"
#include "platform/text_stream.h"
#include "tests/test_util.h"

namespace {

// The line carries a "\n" only if the input line ended with one, which is how the table tells "b"
// at the end of the data from "b\n".
struct read_step {
    std::string line;
    // What eof() gives right after this read: true when the read ran into the end, false when it
    // stopped at a line feed, even if nothing follows.
    bool eof_after;
};

struct reader_case {
    const char* name;
    std::string input;
    std::vector<read_step> steps;  // every read that returns a line
};

std::vector<reader_case> reader_cases() {
    const std::string block_edge(65535, 'a');  // the CR ends one block, the LF starts the next
    const std::string long_line(200000, 'x');
    // In cr_anywhere, "x\ry\r\r\nz\r" gives "xy" with a line end and then "z" at the end of the
    // data. The literals are split after \x1a because a following b or c would be read as another
    // hex digit.
    return {
        {"lf_lines", "a\nb\n", {{"a\n", false}, {"b\n", false}}},
        {"last_line_without_lf", "a\nb", {{"a\n", false}, {"b", true}}},
        {"crlf_lines", "a\r\nb\r\n", {{"a\n", false}, {"b\n", false}}},
        {"cr_anywhere", "x\ry\r\r\nz\r", {{"xy\n", false}, {"z", true}}},
        {"ctrl_z_after_line", "a\n\x1a" "b\n", {{"a\n", false}}},
        {"ctrl_z_inside_line", "ab\x1a" "cd\n", {{"ab", true}}},
        {"empty", "", {}},
        {"only_ctrl_z", "\x1a", {}},
        {"only_crs", "\r\r\r", {}},
        {"empty_lines", "\n\n", {{"\n", false}, {"\n", false}}},
        {"long_line_stays_whole", long_line + "\nz", {{long_line + "\n", false}, {"z", true}}},
        {"cr_lf_across_blocks", block_edge + "\r\nb\n", {{block_edge + "\n", false}, {"b\n", false}}},
        {"ctrl_z_in_second_block", block_edge + "ab\x1a" "c", {{block_edge + "ab", true}}},
        {"crs_across_blocks", block_edge + "\r\r\rx\r\n", {{block_edge + "x\n", false}}},
        {"crs_then_end", "a\n\r\r", {{"a\n", false}}},
    };
}

void PrintTo(const reader_case& c, std::ostream* os) { *os << c.name; }

class reader_test : public testing::TestWithParam<reader_case> {};

// Plays the steps of a case and then reads once more, so a reader that returns too many lines
// fails as well.
TEST_P(reader_test, reads_lines_and_sets_eof_as_dos_does) {
    const reader_case& c = GetParam();
    test::temp_dir dir;
    dir.write("IN.TXT", c.input);
    platform::host os;
    platform::path_lookup paths{os};
    platform::text_reader in;
    ASSERT_TRUE(in.open(paths, dir / "IN.TXT"));
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
        std::string_view line;
        ASSERT_TRUE(in.read_line(line)) << "read " << k;
        // read_line returns the text without its line feed, so the line feed is put back from
        // ended_with_newline before comparing.
        EXPECT_EQ(std::string(line) + (in.ended_with_newline() ? "\n" : ""), c.steps[k].line) << "read " << k;
        EXPECT_EQ(in.eof(), c.steps[k].eof_after) << "read " << k;
    }
    // A read that finds no line must leave the caller's view as it was.
    std::string_view untouched = "caller's";
    EXPECT_FALSE(in.read_line(untouched));
    EXPECT_EQ(untouched, "caller's");
    EXPECT_TRUE(in.eof());
}

INSTANTIATE_TEST_SUITE_P(cases, reader_test, testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Blocks are the bytes on disk up to the first Ctrl-Z, CRs kept, whatever
// the block size; a read error is not an end of the data.
TEST(text_reader, hands_out_blocks_up_to_the_first_ctrl_z) {
    struct {
        std::string input;
        std::string data;
    } cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"x\ry\x1a" "z\n", "x\ry"},
        {"\x1a", ""},
        {"", ""},
        {std::string(100, 'q') + "\x1a", std::string(100, 'q')},
    };
    // From one byte at a time to more than any input here, so the Ctrl-Z falls at the start,
    // inside and at the end of a block.
    for (std::size_t block : {1, 7, 64, 65536}) {
        for (const auto& c : cases) {
            test::temp_dir dir;
            dir.write("IN.TXT", c.input);
            platform::host os;
            platform::path_lookup paths{os};
            platform::text_reader in(block);
            ASSERT_TRUE(in.open(paths, dir / "IN.TXT"));
            std::string joined;
            std::string_view piece;
            while (in.next_block(piece)) {
                // The end is told by the return value alone; an empty piece would be a second,
                // unclear way to say it.
                EXPECT_FALSE(piece.empty());
                EXPECT_LE(piece.size(), block);
                joined += piece;
            }
            EXPECT_EQ(joined, c.data) << "block " << block;
            // next_block returns false for an error as well, so the clean end has to be confirmed.
            EXPECT_FALSE(in.failed());
        }
    }
}

TEST(text_reader, a_read_error_is_not_the_end_of_the_data) {
    test::temp_dir dir;
    dir.write("IN.TXT", "a\nb\nc\n");
    for (int nth : {1, 2}) {
        platform::host os;
        platform::path_lookup paths{os};
        // Blocks of 2 bytes make the 6-byte file take several reads, so a failure of the first or
        // second comes before the end.
        platform::text_reader lines(2), blocks(2);
        ASSERT_TRUE(lines.open(paths, dir / "IN.TXT"));
        ASSERT_TRUE(blocks.open(paths, dir / "IN.TXT"));
        // Armed only after both files are open, and again before the second reader, since both go
        // through the same host.
        os.fail_call(platform::host_call::read, nth);
        std::string_view line;
        // The loop ends in the same way for an error and for the end of the data; only failed()
        // tells them apart.
        while (lines.read_line(line)) {
        }
        EXPECT_TRUE(lines.failed()) << nth;
        os.fail_call(platform::host_call::read, nth);
        while (blocks.next_block(line)) {
        }
        EXPECT_TRUE(blocks.failed()) << nth;
    }
}

TEST(text_reader, a_line_over_the_limit_is_refused) {
    test::temp_dir dir;
    dir.write("IN.TXT", "abc\r\n" + std::string(100, 'x') + "\r\nz\n");
    platform::host os;
    platform::path_lookup paths{os};
    // With blocks of 16 bytes the long line spans several, so its length must be counted across
    // blocks.
    platform::text_reader in(16);
    // One less than the 100 bytes of the second line, so the limit is tested at its edge.
    in.set_line_limit(99);
    ASSERT_TRUE(in.open(paths, dir / "IN.TXT"));
    std::string_view line;
    ASSERT_TRUE(in.read_line(line));
    EXPECT_EQ(line, "abc");
    EXPECT_FALSE(in.read_line(line));
    EXPECT_TRUE(in.too_long());
    // The refusal lasts: the short line "z" after the long one is not handed out.
    EXPECT_FALSE(in.read_line(line));
}

TEST(text_reader, missing_file_does_not_open) {
    test::temp_dir dir;
    platform::host os;
    platform::path_lookup paths{os};
    platform::text_reader in;
    EXPECT_FALSE(in.open(paths, dir / "NONE.TXT"));
}

// Mixes the four ways to write on one stream; their output must come out in call order, after the
// bytes already in the file.
TEST(text_writer, appends_with_crlf_and_keeps_what_was_there) {
    test::temp_dir dir;
    dir.write("OUT.TXT", "old\r\n");
    platform::host os;
    platform::path_lookup paths{os};
    platform::text_writer out;
    ASSERT_TRUE(out.open_append(paths, dir / "OUT.TXT"));
    out.write("a\nb");
    // %4.4d pads 7 to "0007", and put_number(42, 4) gives "0042" in the same way.
    out.print(" %s=%4.4d\n", "n", 7);
    out.put_number(42, 4);
    out.put('\n');
    EXPECT_TRUE(out.close());
    EXPECT_EQ(dir.read("OUT.TXT"), "old\r\na\r\nb n=0007\r\n0042\r\n");
}

TEST(text_writer, long_formatted_text_is_written_whole) {
    test::temp_dir dir;
    platform::host os;
    platform::path_lookup paths{os};
    platform::text_writer out;
    ASSERT_TRUE(out.open_append(paths, dir / "OUT.TXT"));
    // Far longer than a formatting buffer of usual size, so the text must not be cut to fit one.
    const std::string big(100000, 'q');
    out.print("[%s]\n", big.c_str());
    EXPECT_TRUE(out.close());
    EXPECT_EQ(dir.read("OUT.TXT"), "[" + big + "]\r\n");
}

TEST(text_writer, put_number_pads_like_printf) {
    struct {
        std::int64_t value;
        // The least number of digits, without the sign: -5 with width 4 gives "-0005", and 12345
        // stays whole. INT64_MIN is in the list because its positive value does not fit the type.
        int width;
    } cases[] = {{0, 4}, {7, 4}, {12345, 4}, {-5, 4}, {7, 0}, {INT32_MIN, 4}, {INT32_MAX, 0}, {INT64_MIN, 4}, {INT64_MAX, 0}};
    for (const auto& c : cases) {
        test::temp_dir dir;
        platform::host os;
        platform::path_lookup paths{os};
        platform::text_writer out;
        ASSERT_TRUE(out.open_append(paths, dir / "N"));
        out.put_number(c.value, c.width);
        out.close();
        char expected[32];
        std::snprintf(expected, sizeof expected, "%.*lld", c.width, static_cast<long long>(c.value));
        EXPECT_EQ(dir.read("N"), expected) << c.value << " width " << c.width;
    }
}

// Opening must fail at once, not at the first write.
TEST(text_writer, directory_cannot_be_opened) {
    test::temp_dir dir;
    dir.make_dir("STR_DUPE.RPT");
    platform::host os;
    platform::path_lookup paths{os};
    platform::text_writer out;
    EXPECT_FALSE(out.open_append(paths, dir / "STR_DUPE.RPT"));
}

// The stop signals are held off through the append; afterwards they are let
// through again, or, for a program about to exit, held on.
TEST(text_writer, commit_lets_the_stop_signals_through_again_or_holds_them) {
    sigset_t before;
    // With a null set the call only reads the current mask into before.
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &before), 0);
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "held" : "let through");
        test::temp_dir dir;
        dir.write("STR_DUPE.RPT", "earlier\r\n");
        platform::host os;
        platform::path_lookup paths{os};
        platform::text_writer out;
        ASSERT_TRUE(out.open_spooled_append(paths, dir / "STR_DUPE.RPT"));
        out.hold_signals_after_commit(hold);
        out.write("section\n");
        // Spooled text stays out of the report until commit, so a run that stops early adds
        // nothing to it.
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), "earlier\r\n") << "nothing before the commit";
        EXPECT_TRUE(out.commit());
        EXPECT_TRUE(out.close());
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), "earlier\r\nsection\r\n");
        sigset_t now;
        // Reads the mask and restores the earlier one in a single call, so held signals do not
        // reach the next round or later tests.
        ASSERT_EQ(::sigprocmask(SIG_SETMASK, &before, &now), 0);
        platform::for_each_stop_signal([&](int sig) {
            // A signal must be blocked if hold was asked for or if it was blocked before the test;
            // otherwise it must be let through.
            EXPECT_EQ(sigismember(&now, sig) == 1, hold || sigismember(&before, sig) == 1) << "signal " << sig;
        });
    }
}

TEST(text_writer, a_report_that_is_not_a_regular_file_is_refused_without_waiting) {
    test::temp_dir dir;
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0644), 0);
    dir.make_dir("DIR");
    platform::host os;
    platform::path_lookup paths{os};
    for (const char* name : {"FIFO", "DIR", "/dev/null"}) {
        SCOPED_TRACE(name);
        const std::string path = name[0] == '/' ? std::string(name) : dir / name;
        platform::text_writer out;
        // Cleared before each open so that a value left by an earlier call cannot pass the check.
        errno = 0;
        EXPECT_FALSE(out.open_spooled_append(paths, path));
        EXPECT_EQ(errno, platform::NOT_REGULAR);
        platform::text_reader in;
        errno = 0;
        EXPECT_FALSE(in.open(paths, path, true));
        EXPECT_EQ(errno, platform::NOT_REGULAR);
    }
}

TEST(console, turns_lf_into_crlf_and_writes_out_at_the_end) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        platform::host os;
        // The inner scope ends the console's life before the pipe is read, so its buffered bytes
        // are written out by then.
        platform::console out(os, fds[1]);
        out.write("x\r\n");
        out.put_number(3, 4);
    }
    ::close(fds[1]);
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    // The LF gets a CR even when one already stands before it, so "x\r\n" leaves as "x\r\r\n".
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "x\r\r\n0003");
}

}  // namespace
