// vordax on hostile files and arguments: never a crash, a clear status, and
// no file lost or changed that should not be.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

using test::string_file;

using test::BANNER;
// A marker compared by value: an entry in a case's files with exactly this content becomes a
// directory, not a file.
const std::string DIRECTORY = "<directory>";
const std::string& RULE = test::RULE_CRLF;
const std::string STRINGS = string_file(100, {"one", "two", "three"});

// The same seed gives the same bytes on every run, because the standard fixes what mt19937
// produces. Without Ctrl-Z the bytes 0x1A become 'z': a source that starts with one reads as 0
// lines, so a stray one could hide the rest of the garbage.
std::string garbage(std::size_t n, std::uint32_t seed, bool with_ctrl_z) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() % 256);
        if (!with_ctrl_z && c == '\x1a') c = 'z';
    }
    return s;
}

// One run of the program: files are laid down first, then it runs with args. A file that is not
// named in after must come out unchanged, so a case lists there only what the run may create or
// rewrite.
struct hostile_case {
    const char* name;
    std::map<std::string, std::string> files;  // DIRECTORY makes a directory
    std::vector<std::string> args;
    int status;
    // Searched for anywhere in the output; an empty string is always found, so such a case checks
    // only the status, the banner and the files.
    std::string console_has;                       // a part of the console output
    // An expected STR_DUPE.RPT of under 60 bytes is compared as a prefix only; longer ones and
    // other files must match whole.
    std::map<std::string, std::string> after;      // files that must hold exactly this afterwards
};

// gtest finds this by argument lookup and prints the name when a case fails, in place of a dump of
// the struct.
void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

// Status 1 goes with a source that cannot be opened, 2 with a report that cannot be used and 3
// with a config that is not a regular file. A config of garbage still gives 1, because it is the
// source that then fails to open. A bad string file is no error: the run ends with 0 and its lines
// are reported as missing.
std::vector<hostile_case> hostile_cases() {
    const std::string no_source = "ERROR!\r\r\n\r\r\n  Could not open BBS.C file\r\r\n";
    const std::string all_missing = "File opened for compare: BBS.C\r\n"
                                    "No string in MODS.STR for get_stringx(4,1) in C line 1.\r\n"
                                    "Total Lines without strings: 1\r\n" + RULE;
    const std::string src = "get_stringx(4,1)\r\n";
    // Used in two ways: as an argument it comes back in upper case, while as the third config line
    // it is put unchanged in front of BBS.C.
    const std::string long_name(5000, 'n');
    // Literals with a NUL inside carry an explicit length, or the string would stop at the NUL:
    // "x\n\0y\n\0z\n" is 8 bytes. The third header byte is the record length, so \x64 means 100.
    // The 30-digit number is shown as 2770 because only its low 16 bits, 0x0AD2, are kept.
    return {
        {"source_is_a_directory", {{"BBS.C", DIRECTORY}, {"MODS.STR", STRINGS}}, {}, 1, no_source, {{"STR_DUPE.RPT", ""}}},
        {"source_is_empty", {{"BBS.C", ""}, {"MODS.STR", STRINGS}}, {}, 0, "Reading: 0000\b\b\b\b0000",
         {{"STR_DUPE.RPT", "File opened for compare: BBS.C\r\nNo string file lines missing for BBS.C.\r\n" + RULE}}},
        {"source_starts_with_ctrl_z", {{"BBS.C", "\x1a" + src}, {"MODS.STR", STRINGS}}, {}, 0,
         "Reading: 0000\b\b\b\b0000", {}},
        {"source_is_binary_garbage", {{"BBS.C", garbage(300000, 1, false)}, {"MODS.STR", STRINGS}}, {}, 0, "Reading: ",
         {}},
        {"string_file_of_0_bytes_gets_a_header", {{"BBS.C", src}, {"MODS.STR", ""}}, {}, 0, "",
         {{"MODS.STR", "\xFF\xFF\x64"}, {"STR_DUPE.RPT", all_missing}}},
        {"string_file_of_1_byte", {{"BBS.C", src}, {"MODS.STR", "\xFF"}}, {}, 0, "", {{"STR_DUPE.RPT", all_missing}}},
        {"string_file_of_2_bytes", {{"BBS.C", src}, {"MODS.STR", "\xFF\xFF"}}, {}, 0, "", {{"STR_DUPE.RPT", all_missing}}},
        {"string_file_of_3_bytes", {{"BBS.C", src}, {"MODS.STR", "\xFF\xFF\x64"}}, {}, 0, "",
         {{"STR_DUPE.RPT", all_missing}}},
        {"string_file_with_length_0", {{"BBS.C", src}, {"MODS.STR", std::string("\xFF\xFF\x00", 3) + "abcdef"}}, {}, 0,
         "", {{"STR_DUPE.RPT", all_missing}}},
        {"string_file_is_a_directory", {{"BBS.C", src}, {"MODS.STR", DIRECTORY}}, {}, 0, "",
         {{"STR_DUPE.RPT", all_missing}}},
        {"report_is_a_directory", {{"BBS.C", src}, {"MODS.STR", STRINGS}, {"STR_DUPE.RPT", DIRECTORY}}, {}, 2,
         "ERROR!\r\r\n\r\r\n  STR_DUPE.RPT is not a regular file\r\r\n", {}},
        {"config_is_a_directory", {{"BBS.C", src}, {"MODS.STR", STRINGS}, {"STR_MOD.CFG", DIRECTORY}}, {}, 3,
         "ERROR!\r\r\n\r\r\n  STR_MOD.CFG is not a regular file\r\r\n", {}},
        {"config_is_binary_garbage", {{"BBS.C", src}, {"MODS.STR", STRINGS}, {"STR_MOD.CFG", garbage(5000, 2, false)}},
         {}, 1, "Could not open ", {}},
        {"config_lines_of_thousands_of_bytes",
         {{"BBS.C", src}, {"MODS.STR", STRINGS}, {"STR_MOD.CFG", std::string(3000, 'a') + "\r\n\r\n" + long_name + "\r\n"}},
         {}, 1, "  Could not open " + long_name + "BBS.C file\r\r\n", {}},
        {"config_line_with_a_nul", {{"BBS.C", src}, {"MODS.STR", STRINGS}, {"STR_MOD.CFG", std::string("x\n\0y\n\0z\n", 8)}},
         {}, 0, "Command Line: BBS.C MODS.STR 4\r\r\n", {{"STR_DUPE.RPT", "File opened for compare: BBS.C\r\nNo string file"}}},
        {"empty_arguments", {{"BBS.C", src}, {"MODS.STR", STRINGS}}, {"", "", ""}, 1,
         "Command Line:   0\r\r\nERROR!\r\r\n\r\r\n  Could not open  file\r\r\n", {}},
        {"huge_number", {{"BBS.C", src}, {"MODS.STR", STRINGS}}, {"bbs.c", "mods.str", "123456789012345678901234567890"},
         0, "Command Line: BBS.C MODS.STR 2770\r\r\n", {}},
        {"very_long_names", {{"BBS.C", src}, {"MODS.STR", STRINGS}}, {long_name, long_name}, 1,
         "  Could not open " + std::string(5000, 'N') + " file\r\r\n", {}},
    };
}

using build = std::pair<std::string, std::string>;  // block pass name, program

// Combine pairs every case with every build, so all the builds must give the same status, output
// and files.
class vordax_hostile : public testing::TestWithParam<std::tuple<hostile_case, build>> {};

TEST_P(vordax_hostile, fails_cleanly_and_keeps_every_file) {
    const hostile_case& c = std::get<0>(GetParam());
    const std::string& program = std::get<1>(GetParam()).second;
    test::temp_dir dir;
    for (const auto& [name, bytes] : c.files) {
        if (bytes == DIRECTORY)
            dir.make_dir(name);
        else
            dir.write(name, bytes);
    }
    const auto result = test::run_vordax(dir, c.args, -1, program);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.starts_with(BANNER));
    EXPECT_NE(result.out.find(c.console_has), std::string::npos) << result.out.substr(0, 400);
    // Looks for harm to the inputs: a directory must still be there and still be empty, and a file
    // must hold the bytes it was given.
    for (const auto& [name, bytes] : c.files) {
        if (c.after.count(name)) continue;
        if (bytes == DIRECTORY) {
            EXPECT_TRUE(std::filesystem::is_directory(dir / name)) << name;
            EXPECT_TRUE(std::filesystem::is_empty(dir / name)) << name;
        } else {
            EXPECT_EQ(dir.read(name), bytes) << name << " changed";
        }
    }
    for (const auto& [name, bytes] : c.after) {
        // The short form serves cases that pin down only how the report begins, such as the 46
        // bytes up to "No string file"; the rest of that report is not compared.
        if (name == "STR_DUPE.RPT" && bytes.size() < 60) {
            EXPECT_TRUE(dir.read(name).starts_with(bytes)) << dir.read(name);
        } else {
            EXPECT_EQ(dir.read(name), bytes) << name;
        }
    }
}

// gtest takes only letters, digits and underscores in a parameter's name and wants each name once,
// so a new case needs a unique name made of those.
INSTANTIATE_TEST_SUITE_P(cases, vordax_hostile,
                         testing::Combine(testing::ValuesIn(hostile_cases()), testing::ValuesIn(test::vordax_builds())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).first;
                         });

// Read-only files: permission bits do not stop root, so as root the program
// runs as the unprivileged user 65534 instead.
class read_only_files : public testing::Test {
protected:
    // The folder is opened to everyone because the program may run as another user, who must be
    // able to create the report in it.
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0777);
        // -1 means that the tests are not run by root and the program keeps the current user.
        uid = ::geteuid() == 0 ? 65534 : -1;
    }
    // GTEST_SKIP leaves only the function it stands in, so a failed change of user is noted in a
    // flag, and each test must look at skipped before it checks the result.
    test::run_result run() {
        // When the user changes, a copy inside the test folder is run, so the other user needs no
        // access to the folder the program was built in.
        auto result = test::run(uid >= 0 ? test::copy_into(dir, VORDAX_BIN) : VORDAX_BIN, {}, dir.path(), "", uid);
        if (result.status == test::CANNOT_DROP) skipped = true;
        return result;
    }
    test::temp_dir dir;
    int uid = -1;
    bool skipped = false;
};

// An existing string file that cannot be opened for writing is read through
// a read-only binding; a missing one in a folder that cannot be written to
// cannot be created, so every line is missing.
TEST_F(read_only_files, a_read_only_string_file_is_untouched_and_its_texts_are_read) {
    dir.write("BBS.C", "get_stringx(4,1)\r\nget_stringx(4,2)\r\nget_stringx(4,9)\r\n");
    dir.write("MODS.STR", STRINGS);
    ::chmod((dir / "MODS.STR").c_str(), 0444);
    const auto result = run();
    if (skipped) GTEST_SKIP() << "cannot run as another user here, so a read-only file cannot be made";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              "File opened for compare: BBS.C\r\nNo string in MODS.STR for get_stringx(4,9) in C line 3.\r\n"
              "Total Lines without strings: 1\r\n" + RULE +
                  "List of strings and thier respective C lines\r\n \r\n0001> 1 \r\n0002> 2 \r\n" + RULE);
}

TEST_F(read_only_files, a_missing_string_file_in_a_read_only_folder_makes_every_line_missing) {
    dir.make_dir("ro");
    dir.write("BBS.C", "get_stringx(4,1)\r\n");
    // The second config line is the folder put in front of MODS.STR. The report shows it as
    // written, with the backslash, while on disk the place is ro/MODS.STR.
    dir.write("STR_MOD.CFG", "\r\nro\\\r\n\r\n");
    ::chmod((dir / "ro").c_str(), 0555);
    const auto result = run();
    if (skipped) GTEST_SKIP() << "cannot run as another user here, so a read-only folder cannot be made";
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(dir.exists("ro/MODS.STR"));
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              "File opened for compare: BBS.C\r\nNo string in ro\\MODS.STR for get_stringx(4,1) in C line 1.\r\n"
              "Total Lines without strings: 1\r\n" + RULE);
}

// A section too big for memory waits in a temporary file: in /tmp when the
// folder takes no new files but its report may still be written.
TEST_F(read_only_files, a_big_section_from_a_read_only_folder_is_appended_whole) {
    std::string src, expected = "earlier\r\nFile opened for compare: BBS.C\r\n";
    // Each line adds about 60 bytes to the report, so 3000 of them make a section of nearly
    // 180,000 bytes. Record 9 is not in STRINGS, so no line drops out and the section must arrive
    // complete and in order.
    for (int k = 1; k <= 3000; ++k) {
        src += "get_stringx(4,9)\r\n";
        expected += "No string in MODS.STR for get_stringx(4,9) in C line " + std::to_string(k) + ".\r\n";
    }
    expected += "Total Lines without strings: 3000\r\n" + RULE;
    dir.write("BBS.C", src);
    dir.write("MODS.STR", STRINGS);
    // Text from an earlier run, which must still stand in front of the new section. The file
    // itself stays writable, and appending to an existing file needs no write permission on its
    // folder.
    dir.write("STR_DUPE.RPT", "earlier\r\n");
    ::chmod((dir / "STR_DUPE.RPT").c_str(), 0666);
    // The copy is put in place while the folder still takes new files. The run() helper is not
    // used, as it would copy only after the folder had been closed.
    const std::string program = uid >= 0 ? test::copy_into(dir, VORDAX_BIN) : VORDAX_BIN;
    ::chmod(dir.path().c_str(), 0555);
    const auto result = test::run(program, {}, dir.path(), "", uid);
    ::chmod(dir.path().c_str(), 0777);
    // The folder was made writable again before this point, so leaving by the skip or by a failed
    // check does not leave behind a folder whose entries an ordinary user cannot remove.
    if (result.status == test::CANNOT_DROP) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"), expected);
}

TEST_F(read_only_files, a_read_only_report_is_kept_and_exit_is_2) {
    dir.write("BBS.C", "get_stringx(4,1)\r\n");
    dir.write("MODS.STR", STRINGS);
    dir.write("STR_DUPE.RPT", "earlier\r\n");
    ::chmod((dir / "STR_DUPE.RPT").c_str(), 0444);
    const auto result = run();
    if (skipped) GTEST_SKIP() << "cannot run as another user here, so a read-only file cannot be made";
    EXPECT_EQ(result.status, 2);
    // The message must be the last thing on the console: nothing more is printed once the report
    // has failed to open.
    EXPECT_TRUE(result.out.ends_with("ERROR!\r\r\n\r\r\n  Could not open STR_DUPE.RPT file\r\r\n")) << result.out;
    EXPECT_EQ(dir.read("STR_DUPE.RPT"), "earlier\r\n");
    EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
}

}  // namespace

namespace {

// A device can be neither cut back nor trusted to hold a section: refused
// before the source is read.
TEST(vordax_hostile_report, a_report_that_is_a_device_is_refused) {
    // Linux's /dev/full opens normally and fails every write with ENOSPC, so the device has to be
    // noticed before anything is written to it.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to make writes fail";
    test::temp_dir dir;
    dir.write("BBS.C", "get_stringx(4,1)\r\n");
    dir.write("MODS.STR", STRINGS);
    // The report's name is a link, so the check has to look at what the link leads to; the link
    // itself is no device.
    std::filesystem::create_symlink("/dev/full", dir / "STR_DUPE.RPT");
    const auto result = test::run_vordax(dir);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.ends_with("ERROR!\r\r\n\r\r\n  STR_DUPE.RPT is not a regular file\r\r\n")) << result.out;
    EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
}

}  // namespace
