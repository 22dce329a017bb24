// Runs of the real program in fresh directories, compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

using test::dos_text;
using test::string_file;

using test::BANNER;
// Ends in a bare LF because report texts are put together with LF and pass through dos_text just
// before the compare, which gives the CR LF the file holds.
const std::string RULE = std::string(53, '-') + "\n";

// The console echo is compared raw, not through dos_text, so its CR CR LF endings are spelled out.
// Callers pass the names as the program prints them: arguments in upper case, directories from the
// configuration as written there. n is the number after conversion, so the argument 65536 is
// echoed as 0.
std::string echo(const std::string& source, const std::string& strings, int n) {
    return "\r\r\nCommand Line: " + source + " " + strings + " " + std::to_string(n) + "\r\r\n";
}

// The console counter after passes showing 0, 1, ..., last.
std::string counter(int last) {
    // The first 0000 stands before the loop, and pass 0 then writes over it, so counter(0) is
    // "Reading: 0000", four backspaces and 0000 again. last counts the lines that end in LF: three
    // lines of which the third has no LF give counter(2), though that third line is still scanned.
    std::string s = "Reading: 0000";
    for (int k = 0; k <= last; ++k) {
        char digits[16];
        // There are four backspaces at any width, while %04d grows to five digits from 10000 on;
        // the 40000-line test depends on exactly these bytes. Four backspaces, up to ten digits
        // and the NUL take 15 of the 16 bytes.
        std::snprintf(digits, sizeof digits, "\b\b\b\b%04d", k);
        s += digits;
    }
    return s;
}

// n lines of filler with the given lines put in place (1-based).
std::string source_lines(int n, const std::map<int, std::string>& at) {
    // Keys outside 1..n are silently ignored. The CR LF is added here, so the lines in the map
    // must come without one.
    std::string s;
    for (int k = 1; k <= n; ++k) {
        auto it = at.find(k);
        s += (it != at.end() ? it->second : "  /* line " + std::to_string(k) + " */") + "\r\n";
    }
    return s;
}

// Present records 5 and 12 (and 3, 7); record 9 exists but is empty.
const std::string STRINGS =
    string_file(100, {"one", "two", "three", "four", "five", "six", "seven", "eight", "", "ten", "eleven", "twelve"});

// One row of the table: the files to lay out, the arguments, and what must come back. The name
// also becomes part of the gtest name, so it may hold only letters, digits and underscores.
struct run_case {
    const char* name;
    // Relative path to exact bytes. A slash in the path has the directory made first;
    // "STR_DUPE.RPT/x" uses this to put a directory where the report should go.
    std::map<std::string, std::string> files;
    // Left empty, the run is expected to use BBS.C, MODS.STR and 4, as the echo in those rows
    // shows.
    std::vector<std::string> args;
    int status;
    std::string console;  // after the banner
    std::string report;   // with LF line ends; the file holds CR LF
    std::map<std::string, std::string> after = {};  // further files that must hold exactly this afterwards
};

// Builds the expected texts from the same few pieces the report is made of: head, one line for
// each missing text, the total and a rule, or no_missing in their place; then list, its entries
// and a second rule, but only if some call found its text.
std::vector<run_case> run_cases() {
    const std::string no_missing = "File opened for compare: BBS.C\nNo string file lines missing for BBS.C.\n" + RULE;
    const std::string head = "File opened for compare: BBS.C\n";
    // The spelling "thier" and the line holding a single space are part of the compared bytes and
    // must stay. Entries follow in rising record number, each with its line numbers and a trailing
    // space, such as "0012> 30 40 ".
    const std::string list = "List of strings and thier respective C lines\n \n";
    return {
        {"no_matching_line",
         {{"BBS.C", "int main(void)\r\n{\r\n    return get_stringx(3,1);\r\n}\r\n"}, {"MODS.STR", STRINGS}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(4),
         no_missing},
        {"present_and_missing_with_cross_reference",
         {{"BBS.C", source_lines(41, {{30, "  a = get_stringx(4,12);"},
                                      {31, "  b = get_stringx(4,5);"},
                                      {33, "  c = get_stringx(4,9);"},
                                      {35, "  d = get_stringx(4,13);"},
                                      {40, "  e = get_stringx(4,12);"}})},
          {"MODS.STR", STRINGS}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(41),
         head + "No string in MODS.STR for get_stringx(4,9) in C line 33.\n" +
             "No string in MODS.STR for get_stringx(4,13) in C line 35.\n" + "Total Lines without strings: 2\n" +
             RULE + list + "0005> 31 \n0012> 30 40 \n" + RULE},
        {"number_forms",
         {{"BBS.C", "get_stringx(4, 7)\ny = get_stringx(4,12abc);\nz = get_stringx(4,3\n"
                    "w = get_stringx( 4,7);\nv = get_stringx(4,)\n"},
          {"MODS.STR", STRINGS}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(5),
         head + "No string in MODS.STR for get_stringx(4,0) in C line 5.\nTotal Lines without strings: 1\n" + RULE +
             list + "0003> 3 \n0007> 1 \n0012> 2 \n" + RULE},
        {"number_comes_from_the_call_that_matched",
         {{"BBS.C", "x = get_stringx(4,12) + get_x();\ny = get_stringx(4,7) + get_str(2,9);\n"},
          {"MODS.STR", STRINGS}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(2),
         no_missing + list + "0007> 2 \n0012> 1 \n" + RULE},
        {"last_line_without_lf",
         {{"BBS.C", "a\r\nb\r\nget_stringx(4,5)"}, {"MODS.STR", STRINGS}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(2),
         no_missing + list + "0005> 3 \n" + RULE},
        {"ctrl_z_ends_the_source",
         {{"BBS.C", "get_stringx(4,5)\r\n\x1aget_stringx(4,99)\r\n"}, {"MODS.STR", STRINGS}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(1),
         no_missing + list + "0005> 1 \n" + RULE},
        {"missing_source",
         {{"MODS.STR", STRINGS}},
         {},
         1,
         echo("BBS.C", "MODS.STR", 4) + "ERROR!\r\r\n\r\r\n  Could not open BBS.C file\r\r\n",
         ""},
        {"file_number_outside_0_to_6",
         {{"BBS.C", "get_stringx(7,1)\nget_stringx(4,1)\n"}, {"MODS.STR", STRINGS}},
         {"bbs.c", "mods.str", "7"},
         0,
         echo("BBS.C", "MODS.STR", 7) + counter(2),
         head + "No string in MODS.STR for get_stringx(7,1) in C line 1.\nTotal Lines without strings: 1\n" + RULE},
        {"missing_string_file_is_created_and_nothing_is_found",
         {{"BBS.C", "get_stringx(4,1)\nget_stringx(4,2)\n"}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(2),
         head + "No string in MODS.STR for get_stringx(4,1) in C line 1.\n" +
             "No string in MODS.STR for get_stringx(4,2) in C line 2.\nTotal Lines without strings: 2\n" + RULE},
        {"arguments_are_upper_cased_and_found_in_any_case",
         {{"menu.c", "get_stringx(0,2)\nget_stringx(0,2)\n"}, {"text.str", STRINGS}},
         {"menu.c", "Text.Str", "65536"},
         0,
         echo("MENU.C", "TEXT.STR", 0) + counter(2),
         "File opened for compare: MENU.C\nNo string file lines missing for MENU.C.\n" + RULE + list +
             "0002> 1 2 \n" + RULE},
        {"config_names_the_directories",
         {{"STR_MOD.CFG", "first line\r\nstrings\\\r\nsrc\\"},
          {"src/BBS.C", "get_stringx(4,10)\n"},
          {"strings/MODS.STR", STRINGS}},
         {},
         0,
         echo("src\\BBS.C", "strings\\MODS.STR", 4) + counter(1),
         "File opened for compare: src\\BBS.C\nNo string file lines missing for src\\BBS.C.\n" + RULE + list +
             "0010> 1 \n" + RULE},
        {"report_is_appended_to",
         {{"BBS.C", ""}, {"MODS.STR", STRINGS}, {"STR_DUPE.RPT", "earlier run\r\n"}},
         {},
         0,
         echo("BBS.C", "MODS.STR", 4) + counter(0),
         "earlier run\n" + no_missing},
        {"in_an_empty_directory_creates_the_string_file_and_reports_no_source",
         {},
         {},
         1,
         echo("BBS.C", "MODS.STR", 4) + "ERROR!\r\r\n\r\r\n  Could not open BBS.C file\r\r\n",
         "",
         {{"MODS.STR", "\xFF\xFF\x64"}}},
        {"unwritable_report",
         {{"BBS.C", "get_stringx(4,1)\n"}, {"MODS.STR", STRINGS}, {"STR_DUPE.RPT/x", ""}},
         {},
         2,
         echo("BBS.C", "MODS.STR", 4) + "ERROR!\r\r\n\r\r\n  STR_DUPE.RPT is not a regular file\r\r\n",
         ""},
    };
}

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

using build = std::pair<std::string, std::string>;  // block pass name, program

class vordax_run : public testing::TestWithParam<std::tuple<run_case, build>> {};

// Lays out the files, runs one build in that directory, then compares status, console, report and
// the files left behind. The checks are EXPECT, so one run shows every mismatch of a row.
TEST_P(vordax_run, writes_exactly_the_expected_bytes) {
    const run_case& c = std::get<0>(GetParam());
    const std::string& program = std::get<1>(GetParam()).second;
    test::temp_dir dir;
    for (const auto& [name, bytes] : c.files) {
        if (auto slash = name.rfind('/'); slash != std::string::npos) dir.make_dir(name.substr(0, slash));
        dir.write(name, bytes);
    }
    const auto result = test::run_vordax(dir, c.args, -1, program);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, BANNER + c.console);
    // With a directory in the report's place there is no file to read back. In the other rows an
    // empty expected report still means the file exists, as when the source is missing.
    if (c.files.count("STR_DUPE.RPT/x") == 0) {
        EXPECT_TRUE(dir.exists("STR_DUPE.RPT")) << "opened before the source, so always there";
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), dos_text(c.report));
    }
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(dir.read(name), bytes) << name;
    for (const auto& [name, bytes] : c.files) {
        // Picks out the string files by extension, in the two spellings the table uses;
        // STR_MOD.CFG and STR_DUPE.RPT have no dot before STR and are passed over.
        if (name.find(".STR") != std::string::npos || name.find(".str") != std::string::npos) {
            EXPECT_EQ(dir.read(name), bytes) << name << " must not change";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, vordax_run, testing::Combine(testing::ValuesIn(run_cases()), testing::ValuesIn(test::vordax_builds())),
                         [](const auto& info) {
                             // gtest needs unique names made of letters, digits and underscores,
                             // so the block pass name is added to tell the builds of one row
                             // apart.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).first;
                         });

TEST(vordax, long_configuration_lines_are_read_whole) {
    for (const auto& [pass, program] : test::vordax_builds()) {
        SCOPED_TRACE(pass);
        test::temp_dir dir;
        const std::string sub(150, 's');
        dir.make_dir(sub);
        dir.write(sub + "/BBS.C", "get_stringx(4,1)\n");
        dir.write("MODS.STR", STRINGS);
        dir.write("STR_MOD.CFG", std::string(500, '#') + "\n\n" + sub + "\\\n");
        const auto result = test::run_vordax(dir, {}, -1, program);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, BANNER + echo(sub + "\\BBS.C", "MODS.STR", 4) + counter(1));
    }
}

TEST(vordax, more_than_32767_lines_keep_their_line_numbers) {
    for (const auto& [pass, program] : test::vordax_builds()) {
        SCOPED_TRACE(pass);
        test::temp_dir dir;
        std::string src;
        const int lines = 40000;
        // The last two lines are past 32767 and take different paths: 39999 finds record 5 and
        // goes to the cross-reference, while 40000 asks for text 0 and goes to the missing list.
        for (int k = 1; k <= lines; ++k) src += k == 39999 ? "get_stringx(4,5)\n" : k == 40000 ? "get_stringx(4,0)\n" : "x\n";
        dir.write("BBS.C", src);
        dir.write("MODS.STR", STRINGS);
        const auto result = test::run_vordax(dir, {}, -1, program);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, BANNER + echo("BBS.C", "MODS.STR", 4) + counter(lines));
        EXPECT_EQ(dir.read("STR_DUPE.RPT"),
                  dos_text("File opened for compare: BBS.C\n"
                           "No string in MODS.STR for get_stringx(4,0) in C line 40000.\n"
                           "Total Lines without strings: 1\n" +
                           RULE + "List of strings and thier respective C lines\n \n0005> 39999 \n" + RULE));
    }
}

TEST(vordax, every_pair_is_listed_however_many) {
    for (const auto& [pass, program] : test::vordax_builds()) {
        SCOPED_TRACE(pass);
        test::temp_dir dir;
        std::string src, entry = "0003> ";
        // All 1200 pairs belong to record 3, so the expected entry is one unbroken line of 4899
        // characters, with no wrapping and no cut.
        for (int k = 1; k <= 1200; ++k) {
            src += "get_stringx(4,3)\n";
            entry += std::to_string(k) + " ";
        }
        dir.write("BBS.C", src);
        dir.write("MODS.STR", STRINGS);
        // ASSERT leaves the whole test, so a failed run here also skips the builds still to come.
        ASSERT_EQ(test::run_vordax(dir, {}, -1, program).status, 0);
        EXPECT_EQ(dir.read("STR_DUPE.RPT"),
                  dos_text("File opened for compare: BBS.C\nNo string file lines missing for BBS.C.\n" + RULE +
                           "List of strings and thier respective C lines\n \n" + entry + "\n" + RULE));
    }
}

}  // namespace

namespace {

// --help and --version, spelled exactly so as the first argument, print and
// create nothing; any other name, whatever it starts with, is a source.
TEST(vordax, help_and_version_print_and_create_nothing) {
    const std::string help_head = "VORDAX v2.00 - checks a C source against its string file\r\n\r\nusage: vordax [source [stringfile [number]]]\r\n";
    // out_start is only a prefix of the console. created lists the names expected beside BBS.C and
    // must be in byte order, since the found names are sorted before the compare: "--HELP" comes
    // before "STR_DUPE.RPT".
    struct about_case {
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::vector<std::string> created;
    } const cases[] = {
        {{"--help"}, 0, help_head, {}},
        {{"--help", "x.c"}, 0, help_head, {}},
        {{"--version"}, 0, "vordax 2.00\r\n", {}},
        // Not exactly the word, or not first: names, as they always were.
        {{"--helpme"}, 1, BANNER + echo("--HELPME", "MODS.STR", 4) + "ERROR!\r\r\n\r\r\n  Could not open --HELPME file\r\r\n",
         {"MODS.STR", "STR_DUPE.RPT"}},
        {{"--Version"}, 1, BANNER + echo("--VERSION", "MODS.STR", 4), {"MODS.STR", "STR_DUPE.RPT"}},
        {{"bbs.c", "--help"}, 0, BANNER + echo("BBS.C", "--HELP", 4), {"--HELP", "STR_DUPE.RPT"}},
    };
    for (const about_case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        test::temp_dir dir;
        // Present in each run and free of calls, so the row that passes --help second can end with
        // 0, with --HELP created as its string file.
        dir.write("BBS.C", "x\r\n");
        const auto r = test::run_vordax(dir, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "BBS.C") names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.created);
    }
    test::temp_dir dir;
    const auto help = test::run_vordax(dir, {"--help"});
    EXPECT_NE(help.out.find("exit status: 0 report written"), std::string::npos) << help.out;
    // Looks at the first line end only: the first LF must directly follow the first CR. With no CR
    // LF in the text, npos + 1 wraps to 0, and the check fails unless the text starts with LF.
    EXPECT_EQ(help.out.find('\n'), help.out.find("\r\n") + 1) << "DOS text, as the rest of the console";
    // Output that cannot be written is not a success.
    const auto full = test::run("/bin/sh", {"-c", std::string(VORDAX_BIN) + " --version > /dev/full"}, dir.path());
    // Writes to /dev/full fail with ENOSPC, and the shell hands on the status of its last command,
    // so this is the program's own 2, as for a report it cannot write.
    EXPECT_EQ(full.status, 2);
}

}  // namespace
