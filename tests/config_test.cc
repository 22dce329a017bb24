/*
 * Checks, with tables of inputs and results, how command-line text becomes a run's settings:
 * numbers wrapped to 16 bits, ASCII upper-casing, and paths joined from configured folders,
 * arguments and defaults.
 */
#include <gtest/gtest.h>

#include "report/config.h"

namespace {

// Wrapping keeps the low 16 bits: 65540 - 65536 = 4, and 32768 becomes -32768. The twenty nines
// give -1 whether clamped to a largest integer or wrapped, as 10^20 is a multiple of 65536.
TEST(to_int16, reads_numbers_as_atoi_does_then_wraps_to_16_bits) {
    struct {
        const char* text;
        std::int16_t value;
    } cases[] = {
        {"4", 4},         {"  12", 12},     {"\t-3", -3},     {"+7", 7},       {"12abc", 12},
        {"abc", 0},       {"", 0},          {"-", 0},         {" + 5", 0},      {"32767", 32767},
        {"32768", -32768}, {"65535", -1},   {"65540", 4},     {"-32769", 32767}, {"99999999999999999999", -1},
        {"007", 7},       {"4)", 4},        {"\n\v\f\r9", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(report::to_int16(c.text), c.value) << '"' << c.text << '"';
}

TEST(upper_case, changes_only_a_to_z) {
    EXPECT_EQ(report::upper_case("menu.c"), "MENU.C");
    // The byte 0xE4 lies outside ASCII and must come through unchanged, whatever the locale.
    EXPECT_EQ(report::upper_case("Ab_z9\xe4~"), "AB_Z9\xe4~");
}

TEST(parse_command_line, composes_paths_from_the_config_and_arguments) {
    const report::config cfg{"first", "C:\\STR\\", "C:\\SRC\\"};
    const report::config none{};
    // A default stands in for an absent argument, not for an odd one: "abc" gives file 0, not 4,
    // and an empty name gives an empty path.
    struct {
        const report::config& cfg;
        std::vector<const char*> args;
        const char *source, *strings;
        std::int16_t file_no;
    } cases[] = {
        {none, {}, "BBS.C", "MODS.STR", 4},
        {cfg, {}, "C:\\SRC\\BBS.C", "C:\\STR\\MODS.STR", 4},
        {cfg, {"menu.c"}, "C:\\SRC\\MENU.C", "C:\\STR\\MODS.STR", 4},
        {cfg, {"x.c", "y.str", "0"}, "C:\\SRC\\X.C", "C:\\STR\\Y.STR", 0},
        {none, {"x.c", "y.str", "abc"}, "X.C", "Y.STR", 0},
        {none, {"x.c", "y.str", "12abc", "ignored"}, "X.C", "Y.STR", 12},
        {none, {"", ""}, "", "", 4},
    };
    for (const auto& c : cases) {
        // argv[0] is the program's name, so the arguments proper start at index 1.
        std::vector<const char*> argv = {"vordax"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = report::parse_command_line(c.cfg, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(run.source_path, c.source);
        EXPECT_EQ(run.string_path, c.strings);
        EXPECT_EQ(run.file_no, c.file_no);
    }
}

TEST(parse_command_line, long_paths_are_not_cut) {
    const std::string dir(300, 'd');
    const report::config cfg{"", dir + "\\", dir + "\\"};
    const char* argv[] = {"vordax", "source.c"};
    const auto run = report::parse_command_line(cfg, 2, argv);
    // The folder keeps its lower case; just the file name is upper-cased.
    EXPECT_EQ(run.source_path, dir + "\\SOURCE.C");
}

}  // namespace
