// strtool against real files, byte for byte.
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

using test::string_file;

// The starting F.STR of the table cases: three records of length 10, with an empty one in the
// middle so that empty and missing records can be told apart.
const std::string F = string_file(10, {"one", "", "three"});
// UNCHANGED and ABSENT are markers for the table, not file contents. The test body turns UNCHANGED
// into a comparison with F, and ABSENT into a check that NEW.STR does not exist.
const std::string UNCHANGED = "<unchanged>";
const std::string ABSENT = "<absent>";

// One run of strtool: what it is given, and all it may leave behind on its outputs and in the two
// files.
struct tool_case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    // Exact, or a prefix ending in "..." under the same rule as err; the help case uses that.
    std::string out;
    std::string err;        // exact, or a prefix ending in "..."
    std::string f_after;    // F.STR afterwards
    std::string new_after;  // NEW.STR afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure,
// instead of a dump of the struct's bytes.
void PrintTo(const tool_case& c, std::ostream* os) { *os << c.name; }

// The statuses follow one scheme: 0 for success, 1 for a record that is empty or past the end, 2
// for a wrong command line, 3 for a file that cannot be opened, 4 for text or a listing that
// cannot be stored. A new case should fit it.
std::vector<tool_case> tool_cases() {
    const std::string U = UNCHANGED, A = ABSENT;
    // Shared by the five commands that need an existing file. The reason comes from
    // platform::reason, so the wording of the system error is not fixed here.
    const std::string NO_NEW = "strtool: cannot open NEW.STR: " + platform::reason(ENOENT) + "\n";
    return {
        {"list", {"list", "F.STR"}, "", 0, "0001> one\n0002>\n0003> three\n", "", U, A},
        {"list_any_case", {"list", "f.str"}, "", 0, "0001> one\n0002>\n0003> three\n", "", U, A},
        {"get", {"get", "F.STR", "3"}, "", 0, "three\n", "", U, A},
        {"get_empty", {"get", "F.STR", "2"}, "", 1, "", "strtool: record 2 of F.STR is empty\n", U, A},
        {"get_beyond", {"get", "F.STR", "4"}, "", 1, "", "strtool: F.STR has no record 4 (it has 3)\n", U, A},
        {"get_zero", {"get", "F.STR", "0"}, "", 2, "", "strtool: record number \"0\"...", U, A},
        {"get_negative", {"get", "F.STR", "-1"}, "", 2, "", "strtool: record number \"-1\"...", U, A},
        {"get_too_big", {"get", "F.STR", "32768"}, "", 2, "", "strtool: record number...", U, A},
        {"get_not_a_number", {"get", "F.STR", "3x"}, "", 2, "", "strtool: record number...", U, A},
        {"count", {"count", "F.STR"}, "", 0, "3\n", "", U, A},
        {"export", {"export", "F.STR"}, "", 0, "#length 10\n1\tone\n2\t\n3\tthree\n", "", U, A},
        {"put_rewrites", {"put", "F.STR", "2", "two"}, "", 0, "", "", string_file(10, {"one", "two", "three"}), A},
        {"put_grows", {"put", "F.STR", "5", "five"}, "", 0, "", "", string_file(10, {"one", "", "three", "", "five"}), A},
        {"put_creates", {"put", "NEW.STR", "1", "hi"}, "", 0, "", "", U, string_file(100, {"hi"})},
        {"put_cuts", {"put", "F.STR", "1", "0123456789abc"}, "", 0, "",
         "strtool: text cut to 9 bytes to fit the record length 10\n", string_file(10, {"012345678", "", "three"}), A},
        {"put_line_feed", {"put", "F.STR", "1", "a\nb"}, "", 4, "", "strtool: a text cannot hold a line feed\n", U, A},
        {"put_missing_text", {"put", "F.STR", "1"}, "", 2, "", "strtool: put takes 3 arguments...", U, A},
        {"unknown_command", {"frob", "F.STR"}, "", 2, "", "strtool: unknown command \"frob\"...", U, A},
        {"no_arguments", {}, "", 2, "", "usage: strtool...", U, A},
        {"help", {"--help"}, "", 0, "usage: strtool...", "", U, A},
        {"option_typo", {"list", "--verbose", "F.STR"}, "", 2, "",
         "strtool: unknown option \"--verbose\" (see strtool list --help)\n", U, A},
        {"option_typo_before_the_command", {"--seeed", "3", "random", "F.STR"}, "", 2, "",
         "strtool: unknown option \"--seeed\" (see strtool --help)\n", U, A},
        {"option_after_the_file", {"count", "F.STR", "-v"}, "", 2, "",
         "strtool: unknown option \"-v\" (see strtool count --help)\n", U, A},
        {"option_seed_elsewhere", {"get", "--seed", "3", "F.STR", "1"}, "", 2, "",
         "strtool: unknown option \"--seed\" (see strtool get --help)\n", U, A},
        {"put_dash_text_is_an_option", {"put", "F.STR", "2", "-two-"}, "", 2, "",
         "strtool: unknown option \"-two-\" (see strtool put --help)\n", U, A},
        {"put_dash_text_after_dashes", {"put", "F.STR", "2", "--", "-two-"}, "", 0, "", "",
         string_file(10, {"one", "-two-", "three"}), A},
        {"put_help_after_dashes_is_text", {"put", "F.STR", "2", "--", "--help"}, "", 0, "", "",
         string_file(10, {"one", "--help", "three"}), A},
        {"too_many_after_dashes", {"count", "--", "F.STR", "G.STR"}, "", 2, "",
         "strtool: count takes 1 argument (see strtool count --help)\n", U, A},
        {"list_missing", {"list", "NEW.STR"}, "", 3, "", NO_NEW, U, A},
        {"get_missing", {"get", "NEW.STR", "1"}, "", 3, "", NO_NEW, U, A},
        {"count_missing", {"count", "NEW.STR"}, "", 3, "", NO_NEW, U, A},
        {"random_missing", {"random", "NEW.STR"}, "", 3, "", NO_NEW, U, A},
        {"export_missing", {"export", "NEW.STR"}, "", 3, "", NO_NEW, U, A},
        {"import_new", {"import", "NEW.STR"}, "#length 10\n1\tone\n3\tthree\n", 0, "", "", U,
         string_file(10, {"one", "", "three"})},
        {"import_replaces", {"import", "F.STR"}, "#length 20\n1\tuno", 0, "", "", string_file(20, {"uno"}), A},
        {"import_header_only", {"import", "NEW.STR"}, "#length 32\n", 0, "", "", U, "\xFF\xFF\x20"},
        {"import_161", {"import", "NEW.STR"}, "#length 161\n1\tx\n", 0, "",
         "strtool: NEW.STR now has a header (record length 161)\n", U, string_file(161, {"x"})},
        {"import_no_header", {"import", "F.STR"}, "1\tone\n", 4, "", "strtool: listing line 1: expected \"#length L\"...",
         U, A},
        {"import_length_0", {"import", "F.STR"}, "#length 0\n", 4, "", "strtool: listing line 1...", U, A},
        {"import_length_256", {"import", "F.STR"}, "#length 256\n", 4, "", "strtool: listing line 1...", U, A},
        {"import_bad_number", {"import", "F.STR"}, "#length 10\n1\tone\nx\ty\n", 4, "",
         "strtool: listing line 3: expected \"N<TAB>text\"...", U, A},
        {"import_no_tab", {"import", "F.STR"}, "#length 10\n1 one\n", 4, "", "strtool: listing line 2...", U, A},
        {"import_empty_line", {"import", "F.STR"}, "#length 10\n\n1\tone\n", 4, "", "strtool: listing line 2...", U, A},
        {"import_too_long", {"import", "F.STR"}, "#length 10\n1\t0123456789\n", 4, "",
         "strtool: listing line 2: the text is longer than the 9 bytes a record holds; F.STR is unchanged\n", U, A},
        {"import_nul", {"import", "F.STR"}, std::string("#length 10\n1\ta\0b\n", 16), 4, "",
         "strtool: listing line 2: a text cannot hold a NUL byte...", U, A},
        {"import_twice", {"import", "F.STR"}, "#length 10\n1\ta\n1\tb\n", 4, "",
         "strtool: listing line 3: record 1 is listed twice...", U, A},
        {"import_empty", {"import", "F.STR"}, "", 4, "", "strtool: the listing is empty; F.STR is unchanged\n", U, A},
    };
}

// Carries only the parameter; the directory is made in the test body, so no case sees the files of
// another.
class strtool_run : public testing::TestWithParam<tool_case> {};

// Checks all effects of a run, not just its output: a case that expects an error also proves that
// both files are as they should be.
TEST_P(strtool_run, does_exactly_what_it_says) {
    const tool_case& c = GetParam();
    test::temp_dir dir;
    // Written even for cases that name only NEW.STR, so that they also show F.STR is not touched
    // by mistake.
    dir.write("F.STR", F);
    // The program runs with dir as its working directory, so the short names in args resolve there
    // and the messages repeat them without a path.
    const auto result = test::run_strtool(dir, c.args, c.input);
    EXPECT_EQ(result.status, c.status);
    // The size test keeps a bare "..." from becoming an empty prefix that matches everything.
    // "usage: strtool..." compares the first 14 characters; an expected empty output is compared
    // exactly, so stray text fails.
    if (c.out.size() > 3 && c.out.ends_with("...")) {
        EXPECT_TRUE(result.out.starts_with(c.out.substr(0, c.out.size() - 3))) << result.out;
    } else {
        EXPECT_EQ(result.out, c.out);
    }
    // The same rule for standard error, where prefixes spare the table the full text of the longer
    // messages.
    if (c.err.size() > 3 && c.err.ends_with("...")) {
        EXPECT_TRUE(result.err.starts_with(c.err.substr(0, c.err.size() - 3))) << result.err;
    } else {
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(dir.read("F.STR"), c.f_after == UNCHANGED ? F : c.f_after);
    // Existence is asked for separately because dir.read gives "" for a missing file, which an
    // empty file would give too.
    if (c.new_after == ABSENT) {
        EXPECT_FALSE(dir.exists("NEW.STR"));
    } else {
        EXPECT_EQ(dir.read("NEW.STR"), c.new_after);
    }
    // Nothing half-done is left behind.
    std::set<std::string> names;
    // Collects every entry of the directory, so that a temporary file left by an import or a put
    // shows up under its own name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename());
    // Erasing a name that is not in the set does nothing, so this works whether or not NEW.STR was
    // made.
    names.erase("F.STR");
    names.erase("NEW.STR");
    // The message is evaluated only when the check fails, and then the set has a first element to
    // dereference.
    EXPECT_TRUE(names.empty()) << *names.begin();
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, strtool_run, testing::ValuesIn(tool_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Export and import must be exact inverses, header and empty records included, for a file that has
// one.
TEST(strtool, export_then_import_gives_back_the_same_bytes) {
    test::temp_dir dir;
    std::vector<std::string> texts;
    for (int k = 0; k < 12; ++k) {
        std::string t;
        // Records with k = 1, 4, 7 and 10 stay empty; the others are filled with 49 bytes, the
        // most a record of length 50 holds.
        if (k % 3 != 1) t = std::string(49, static_cast<char>('A' + k));
        // Replaces the filled text of k = 5. The tab must survive although a tab also separates
        // number and text in the listing, and so must a CR and bytes above 127.
        if (k == 5) t = "tab\there\rcr \x80\xff high bytes";
        texts.push_back(t);
    }
    // The listing has to carry this record as well, or the copy would end after 12 records instead
    // of 13.
    texts.push_back("");  // an empty last record too
    const std::string original = string_file(50, texts);
    dir.write("ORIG.STR", original);
    const auto exported = test::run_strtool(dir, {"export", "ORIG.STR"});
    // Stops here on failure, as importing a broken listing would only hide the first error.
    ASSERT_EQ(exported.status, 0) << exported.err;
    const auto imported = test::run_strtool(dir, {"import", "COPY.STR"}, exported.out);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(dir.read("COPY.STR"), original);
}

// Two records of 161 bytes without a header are read by position; importing their listing writes
// the same texts back with a header in front.
TEST(strtool, a_file_without_header_exports_as_length_161) {
    test::temp_dir dir;
    // Exactly 322 bytes, all NUL. The replacements below swap equal lengths, so the size stays a
    // multiple of 161 and "second" starts the second record.
    std::string bytes(161 * 2, '\0');
    bytes.replace(0, 5, "first");
    bytes.replace(161, 6, "second");
    dir.write("OLD.STR", bytes);
    const auto exported = test::run_strtool(dir, {"export", "OLD.STR"});
    EXPECT_EQ(exported.out, "#length 161\n1\tfirst\n2\tsecond\n");
    // Imports over the file the listing came from, which is possible because export has already
    // finished.
    const auto imported = test::run_strtool(dir, {"import", "OLD.STR"}, exported.out);
    EXPECT_EQ(imported.status, 0);
    EXPECT_EQ(dir.read("OLD.STR"), string_file(161, {"first", "second"}));
}

// Checks both halves of the promise: runs without a seed vary, and runs with the same seed agree.
TEST(strtool, random_draws_anew_each_run_and_repeats_a_seed) {
    test::temp_dir dir;
    dir.write("R.STR", string_file(10, {"a", "b", "c"}));
    std::set<std::string> drawn;
    // If the draws are even and independent, 20 of them give one and the same text with a chance
    // of 1 in 3^19, about one in a billion, so a false failure is not a concern.
    for (int k = 0; k < 20; ++k) {
        const auto result = test::run_strtool(dir, {"random", "R.STR"});
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out == "a\n" || result.out == "b\n" || result.out == "c\n") << result.out;
        drawn.insert(result.out);
    }
    EXPECT_GT(drawn.size(), 1u) << "each run is seeded afresh";
    // The reference run. Which of the three texts seed 42 draws is not fixed here, only that later
    // runs repeat it.
    const auto seeded = test::run_strtool(dir, {"--seed", "42", "random", "R.STR"});
    EXPECT_EQ(seeded.status, 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(test::run_strtool(dir, {"--seed", "42", "random", "R.STR"}).out, seeded.out) << "a seed repeats";
    // The seed is random's own option too, in either spelling.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"random", "--seed", "42", "R.STR"}, {"random", "R.STR", "--seed=42"}, {"--seed=42", "random", "R.STR"}})
        EXPECT_EQ(test::run_strtool(dir, args).out, seeded.out) << args[1];
    // Zero is refused as a seed, with the status of a wrong command line.
    EXPECT_EQ(test::run_strtool(dir, {"random", "--seed", "0", "R.STR"}).status, 2);
}

// Every command answers --help and -h with its own usage, on standard
// output, status 0, whatever else is on the line; after -- it is a word.
TEST(strtool, every_command_has_its_own_help) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    // A std::string rather than a const char*, because the expected usage text below is built with
    // +.
    for (const std::string command : {"list", "get", "put", "count", "random", "export", "import", "check", "lsp"}) {
        // The third form gives get and put too few arguments, so it also shows that help is
        // answered before the arguments are counted.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{command, "--help"}, {command, "-h"}, {command, "F.STR", "--help"}}) {
            const auto r = test::run_strtool(dir, args);
            EXPECT_EQ(r.status, 0) << command << " " << args.back();
            // The space after the command makes the whole word match, so a usage text for a longer
            // name would fail.
            EXPECT_TRUE(r.out.starts_with("usage: strtool " + command + " ")) << command << ": " << r.out;
            EXPECT_EQ(r.err, "") << command;
        }
    }
    // After 27 runs, put and import among them, asking for help must not have written to the file.
    EXPECT_EQ(dir.read("F.STR"), F);
    // One entry, F.STR itself: no run created another file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // Without a command the general help is given, even when another option with its value comes
    // first.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"-h"}, {"--seed", "3", "--help"}}) {
        const auto top = test::run_strtool(dir, args);
        EXPECT_EQ(top.status, 0) << args.back();
        // The line feeds at both ends pin the whole line of the command list, spacing included.
        EXPECT_NE(top.out.find("\n  lsp                 a language server for editors (see strtool lsp --help)\n"),
                  std::string::npos)
            << args.back();
    }
}

// A record length of 0 leaves no room even for one byte, so put must refuse rather than cut the
// text down to nothing.
TEST(strtool, records_of_length_0_hold_no_text) {
    test::temp_dir dir;
    // The header alone: two FF bytes, then the length 0. The explicit 3 is needed because the
    // literal's last byte is a NUL.
    const std::string zero("\xFF\xFF\x00", 3);
    dir.write("Z.STR", zero);
    const auto result = test::run_strtool(dir, {"put", "Z.STR", "1", "x"});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("Z.STR"), zero);
}

}  // namespace

namespace {

// On Linux a directory can be opened for reading and fails only later, so the program has to
// notice it and still report it as a file that cannot be opened.
TEST(strtool_hostile, a_directory_is_not_a_string_file) {
    test::temp_dir dir;
    dir.make_dir("D.STR");
    for (const char* cmd : {"list", "count", "export", "random"}) {
        const auto result = test::run_strtool(dir, {cmd, "D.STR"});
        EXPECT_EQ(result.status, 3) << cmd;
        EXPECT_EQ(result.err, "strtool: cannot open D.STR: " + platform::reason(EISDIR) + "\n") << cmd;
    }
    EXPECT_EQ(test::run_strtool(dir, {"put", "D.STR", "1", "x"}).status, 3);
    // The listing is valid, so only the target can be the reason for the failure.
    EXPECT_EQ(test::run_strtool(dir, {"import", "D.STR"}, "#length 10\n").status, 3);
    // Neither writing command may have put a file inside the directory.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "D.STR"));
}

// A listing has one line per record, so a text with a line feed would come back as two lines.
TEST(strtool_hostile, a_record_holding_a_line_feed_cannot_be_exported) {
    test::temp_dir dir;
    // Written directly, since put refuses such a text.
    dir.write("F.STR", string_file(10, {"ok", "two\nlines"}));
    const auto result = test::run_strtool(dir, {"export", "F.STR"});
    EXPECT_EQ(result.status, 4);
    // Record 1 could be listed, yet nothing is printed: the problem must be found before the first
    // byte goes out.
    EXPECT_EQ(result.out, "") << "nothing half-written";
    EXPECT_EQ(result.err, "strtool: record 2 holds a line feed; a listing cannot show it\n");
}

// Import writes a temporary file beside the target, so the mode does not carry over by itself.
TEST(strtool_hostile, import_keeps_the_file_mode) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    // 0640 differs from both the 0600 of a fresh mkstemp file and the usual 0644, so neither
    // default can pass by accident.
    std::filesystem::permissions(dir / "F.STR", std::filesystem::perms(0640));
    // Must succeed for the next check to mean anything: a refused import would leave the old mode
    // in place.
    ASSERT_EQ(test::run_strtool(dir, {"import", "F.STR"}, "#length 10\n1\tx\n").status, 0);
    EXPECT_EQ(std::filesystem::status(dir / "F.STR").permissions(), std::filesystem::perms(0640));
}

// Permission bits do not stop root: as root, strtool runs as user 65534.
TEST(strtool_hostile, read_only_files_and_folders_are_left_as_they_are) {
    test::temp_dir dir;
    // -1 tells test::run to keep the current user, which is enough when that user is not root.
    const int uid = ::geteuid() == 0 ? 65534 : -1;
    dir.make_dir("ro");
    dir.write("ro/F.STR", F);
    dir.write("RO.STR", F);
    // mkdtemp makes the directory with mode 0700, which would keep user 65534 out. Opened to all,
    // only the modes set below can stop the program.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    std::filesystem::permissions(dir / "RO.STR", std::filesystem::perms(0444));
    // Set after ro/F.STR is written, because an ordinary user could not create the file in a 0555
    // folder.
    std::filesystem::permissions(dir / "ro", std::filesystem::perms(0555));

    const std::string strtool = uid >= 0 ? test::copy_into(dir, STRTOOL_BIN) : STRTOOL_BIN;
    const auto put = test::run(strtool, {"put", "RO.STR", "1", "new"}, dir.path(), "", uid);
    // 125 comes from the child before strtool starts, so it says nothing about the program.
    if (put.status == test::CANNOT_DROP) GTEST_SKIP() << "cannot run as another user here, so nothing is read-only";
    EXPECT_EQ(put.status, 3);
    // put opens the file itself for writing, so the mode of the file stops it.
    EXPECT_EQ(put.err, "strtool: cannot open RO.STR for writing: " + platform::reason(EACCES) + "\n");
    EXPECT_EQ(dir.read("RO.STR"), F);

    // import needs to create a file in the folder, so here the mode of the folder stops it, and
    // the message names that step.
    const auto import = test::run(strtool, {"import", "ro/F.STR"}, dir.path(), "#length 10\n1\tx\n", uid);
    EXPECT_EQ(import.status, 3);
    EXPECT_EQ(import.err, "strtool: cannot create a temporary file beside ro/F.STR: " + platform::reason(EACCES) +
                              "; ro/F.STR is unchanged\n");
    EXPECT_EQ(dir.read("ro/F.STR"), F);
    // Only F.STR is in the folder, so no temporary file was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "ro"), std::filesystem::directory_iterator()), 1);
}

}  // namespace
