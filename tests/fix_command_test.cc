// strtool fix: placeholders for missing texts and a literal moved into a
// new text, on binary string files and on listings; a dry run changes
// nothing, and a host call failed anywhere leaves every file as it was.
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"
#include "tests/strtool_inproc.h"
#include "tools/strtool/text_edits.h"

namespace {

using test::string_file;

// Text 2 is empty, 5 is past the end; one literal stands in a call.
const std::string MODS = string_file(20, {"Hello", "", "Bye"});
// The same three texts as MODS in listing form: the record length, then number, tab and text.
// Record 2 has a line although its text is empty, so filling it changes a line and adds none.
const std::string LISTING = "#length 20\n1\tHello\n2\t\n3\tBye\n";
const std::string SOURCE =
    "void f(void)\n"
    "{\n"
    "    show(get_stringx(4, 2));\n"
    "    show(get_stringx(4, 5));\n"
    "    show(\"Press a key\");\n"
    "}\n";

// Both forms of the string file are put in place. Without a --bind the runs work on MODS.STR for
// file 4, so mods.txt is changed only where an option or a config names it.
void tree(const test::temp_dir& dir) {
    dir.write("MODS.STR", MODS);
    dir.write("mods.txt", LISTING);
    dir.write("f.c", SOURCE);
}

// The output of get is the text and a line feed, which is why the expected values end in "\n". The
// status is not looked at here.
std::string get(const test::temp_dir& dir, const std::string& file, const std::string& n) {
    return test::run_strtool(dir, {"get", file, n}).out;
}

TEST(strtool_fix, add_missing_fills_binary_files_and_listings) {
    struct row {
        std::vector<std::string> args;
        const char* file;
        std::string text2, text5;
    };
    const row rows[] = {
        {{"fix", "--add-missing", "f.c"}, "MODS.STR", "TODO text 2", "TODO text 5"},
        {{"fix", "--add-missing=Say {n}!", "f.c"}, "MODS.STR", "Say 2!", "Say 5!"},
        {{"fix", "--bind", "4=mods.txt", "--add-missing", "f.c"}, "mods.txt", "TODO text 2", "TODO text 5"},
    };
    for (const row& r : rows) {
        test::temp_dir dir;
        tree(dir);
        const auto got = test::run_strtool(dir, r.args);
        EXPECT_EQ(got.status, 0) << got.err;
        // Calls name records 2 and 5, and those are the two counted. Record 4, which no call
        // names, is not counted even where the file has to grow past it.
        EXPECT_NE(got.err.find("added 2 texts to " + std::string(r.file)), std::string::npos) << got.err;
        EXPECT_NE(got.err.find("added 2 texts in all"), std::string::npos) << got.err;
        if (std::string(r.file) == "mods.txt") {
            // A listing keeps its lines: the empty record's line is filled, the new one comes last.
            EXPECT_EQ(dir.read("mods.txt"), "#length 20\n1\tHello\n2\t" + r.text2 + "\n3\tBye\n5\t" + r.text5 + "\n");
            EXPECT_EQ(dir.read("MODS.STR"), MODS);
        } else {
            EXPECT_EQ(get(dir, "MODS.STR", "1"), "Hello\n");
            EXPECT_EQ(get(dir, "MODS.STR", "2"), r.text2 + "\n");
            EXPECT_EQ(get(dir, "MODS.STR", "5"), r.text5 + "\n");
        }
        // This check binds nothing, so it reads MODS.STR and can come out without findings only in
        // the rows that filled that file.
        if (std::string(r.file) == "MODS.STR") {
            const auto checked = test::run_strtool(dir, {"check", "f.c"});
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        }
        // Nothing is missing now: nothing to add.
        const auto again = test::run_strtool(dir, r.args);
        // Running the same command twice is no error: the second run finds nothing missing and
        // ends with status 0.
        EXPECT_EQ(again.status, 0);
        EXPECT_NE(again.err.find("added 0 texts in all"), std::string::npos) << again.err;
    }
}

TEST(strtool_fix, a_dry_run_prints_the_diff_and_changes_nothing) {
    test::temp_dir dir;
    tree(dir);
    auto r = test::run_strtool(dir, {"fix", "--add-missing", "--dry-run", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A binary file is shown as its listing. Reaching record 5 from three records also creates an
    // empty record 4, so the hunk grows from 4 lines to 6.
    EXPECT_EQ(r.out,
              "--- a/MODS.STR\n+++ b/MODS.STR\n@@ -1,4 +1,6 @@\n #length 20\n 1\tHello\n-2\t\n+2\tTODO text 2\n 3\tBye\n"
              "+4\t\n+5\tTODO text 5\n");
    EXPECT_NE(r.err.find("would add 2 texts in all"), std::string::npos) << r.err;
    // Column 12 is the 'r' of "Press": a place inside the literal serves as well as its opening
    // quote.
    r = test::run_strtool(dir, {"fix", "--bind=4=mods.txt", "--extract", "f.c:5:12", "--dry-run", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The string file's diff comes before the source's. Records 2 and 5 are named by calls, so the
    // literal goes to record 4 and its call becomes get_stringx(4, 4).
    EXPECT_EQ(r.out,
              "--- a/mods.txt\n+++ b/mods.txt\n@@ -2,3 +2,4 @@\n 1\tHello\n 2\t\n 3\tBye\n+4\tPress a key\n"
              "--- a/f.c\n+++ b/f.c\n@@ -2,5 +2,5 @@\n {\n     show(get_stringx(4, 2));\n     show(get_stringx(4, 5));\n"
              "-    show(\"Press a key\");\n+    show(get_stringx(4, 4));\n }\n");
    EXPECT_EQ(dir.read("MODS.STR"), MODS);
    EXPECT_EQ(dir.read("mods.txt"), LISTING);
    EXPECT_EQ(dir.read("f.c"), SOURCE);
}

// strtool.toml binds the listing and names a wrapper, as for strtool check:
// fix run below the tree finds it upward and needs no --bind, and leaves
// alone what the config's ignored paths use.
TEST(strtool_fix, reads_the_config_found_upward) {
    test::temp_dir dir;
    dir.make_dir("strings");
    dir.make_dir("src");
    dir.make_dir("legacy");
    // "msg=4" makes msg(2) a use of text 2 in file 4, so the wrapper call in src/f.c counts just
    // as get_stringx does.
    dir.write("strtool.toml", "[bind]\n4 = \"strings/mods.txt\"\n[check]\ncalls = [\"msg=4\"]\nignore = [\"legacy/**\"]\n");
    dir.write("legacy/old.c", "void g(void) { show(msg(9)); }\n");  // ignored: check reports nothing there
    dir.write("strings/mods.txt", LISTING);
    dir.write("MODS.STR", MODS);  // what would be bound without the config
    dir.write("src/f.c", "void f(void)\n{\n    show(msg(2));\n    show(get_stringx(4, 6));\n}\n");
    // The run starts one folder below the config, so the config and the listing are both reached
    // through "..".
    const std::string src = (std::filesystem::path(dir.path()) / "src").string();
    auto r = test::run(STRTOOL_BIN, {"fix", "--add-missing", "--dry-run"}, src);
    EXPECT_EQ(r.status, 0) << r.err;
    // Text 9, used by the ignored file alone, must not appear. A listing names its records, so
    // text 6 is added without lines for 4 and 5.
    EXPECT_EQ(r.out,
              "--- a/../strings/mods.txt\n+++ b/../strings/mods.txt\n@@ -1,4 +1,5 @@\n #length 20\n 1\tHello\n"
              "-2\t\n+2\tTODO text 2\n 3\tBye\n+6\tTODO text 6\n");
    EXPECT_NE(r.err.find("would add 2 texts in all"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("strings/mods.txt"), LISTING);
    EXPECT_EQ(dir.read("MODS.STR"), MODS);

    // A config that is not valid stops the fix before anything is read.
    dir.write("strtool.toml", "[check]\ncalls = [\"9msg\"]\n");
    r = test::run(STRTOOL_BIN, {"fix", "--add-missing"}, src);
    // "9msg" cannot name a C function, as it starts with a digit. A bad config ends with status 2,
    // as wrong arguments do.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("strtool fix: ../strtool.toml: key \"check.calls\""), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("strings/mods.txt"), LISTING);
}

TEST(strtool_fix, extract_moves_a_literal_or_says_why_not) {
    test::temp_dir dir;
    tree(dir);
    // Text 2 is empty but a call names it, so 4 (past the end, 5 being named too) is the first free record.
    auto r = test::run_strtool(dir, {"fix", "--extract", "f.c:5:10", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The literal's text must read back from the string file, and the call checked next must name
    // that same record.
    EXPECT_EQ(get(dir, "MODS.STR", "4"), "Press a key\n");
    EXPECT_NE(dir.read("f.c").find("    show(get_stringx(4, 4));\n"), std::string::npos) << dir.read("f.c");
    EXPECT_NE(r.err.find("added 1 text in all"), std::string::npos) << r.err;

    // One refused request: the source written to g.c, the place asked for, and the status and part
    // of the message expected back.
    struct refused {
        std::string source, place;
        int status;
        const char* says;
    };
    // Columns count from 1, so in x("a") the quote is column 3 and the letter column 4. Status 4
    // means that the place was understood but the literal cannot be moved; 2 means that the place
    // itself is malformed. The last literal has 32 characters, too many for records of 20 bytes.
    const refused rows[] = {
        {"x(\"a\" \"b\");\n", "g.c:1:4", 4, "several joined together"},
        {"char *s = \"a\";\n", "g.c:1:12", 4, "not an argument of a call"},
        {"x(L\"a\");\n", "g.c:1:5", 4, "prefixed"},
        {"x(\"a\\nb\");\n", "g.c:1:4", 4, "line feed"},
        {"x(\"a\");\n", "g.c:1:1", 4, "no string literal here"},
        {"x(\"a\");\n", "g.c:9:1", 4, "has no line 9"},
        {"x(\"a\");\n", "g.c:1", 2, "FILE:LINE:COL"},
        {"x(\"a string longer than the records\");\n", "g.c:1:4", 4, "does not fit"},
    };
    for (const refused& row : rows) {
        dir.write("g.c", row.source);
        // Read anew for each row, because the successful extract above has already changed
        // MODS.STR.
        const std::string before = dir.read("MODS.STR");
        r = test::run_strtool(dir, {"fix", "--extract", row.place, "g.c"});
        EXPECT_EQ(r.status, row.status) << row.place << ": " << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("g.c"), row.source);
        EXPECT_EQ(dir.read("MODS.STR"), before);
    }
    // Neither operation asked for, or both at once, ends with status 2 just as a malformed place
    // does.
    EXPECT_EQ(test::run_strtool(dir, {"fix", "f.c"}).status, 2);
    EXPECT_EQ(test::run_strtool(dir, {"fix", "--add-missing", "--extract", "f.c:5:10"}).status, 2);
}

TEST(strtool_fix, a_host_call_failed_anywhere_leaves_each_file_whole) {
    struct step {
        const char* name;
        std::vector<std::string> args;
    };
    const step steps[] = {
        {"binary", {"fix", "--add-missing", "f.c"}},
        {"listing", {"fix", "--bind=4=mods.txt", "--add-missing", "f.c"}},
        {"extract", {"fix", "--extract", "f.c:5:10", "-j1", "f.c"}},
    };
    const std::vector<std::string> names = {"MODS.STR", "mods.txt", "f.c"};
    for (const step& s : steps) {
        test::temp_dir clean_dir;
        tree(clean_dir);
        // A run without faults tells two things: how many host calls of each kind the command
        // makes, and what the files must look like after a success.
        const auto clean = test::run_inproc(clean_dir, s.args);
        ASSERT_EQ(clean.status, 0) << s.name << ": " << clean.err;
        std::vector<std::string> done;
        for (const std::string& n : names) done.push_back(clean_dir.read(n));
        for (int k = 0; k < static_cast<int>(platform::host_call::count_); ++k) {
            const std::int64_t made = clean.calls[static_cast<std::size_t>(k)];
            // Each call of the clean run is failed in turn, one per run, up to the twelfth of its
            // kind, which bounds the number of runs.
            for (std::int64_t nth = 1; nth <= made && nth <= 12; ++nth) {
                const std::string where = std::string(s.name) + ", call kind " + std::to_string(k) + " #" + std::to_string(nth);
                test::temp_dir dir;
                tree(dir);
                // The callback arms the fault on the host that the run uses. The run stays inside
                // this process, which is what lets the test reach that host.
                const auto r = test::run_inproc(dir, s.args, "", [&](platform::host& os) {
                    os.fail_call(static_cast<platform::host_call>(k), nth, EIO);
                });
                ASSERT_NE(r.status, -1) << where << ": no crash";
                std::vector<std::string> after;
                for (const std::string& n : names) after.push_back(dir.read(n));
                // A failed call need not fail the command. If it still reports success, though,
                // the files must be exactly those of the clean run.
                if (r.status == 0) {
                    EXPECT_EQ(after, done) << where;
                } else {
                    // Each file is the old one or, when only writing its
                    // directory out failed after the rename, the new one.
                    const std::vector<std::string> old = {MODS, LISTING, SOURCE};
                    // For kinds other than sync all three files must be the old ones. The extract
                    // case changes both MODS.STR and f.c, so a failure on the second must not
                    // leave the first one changed.
                    for (std::size_t f = 0; f < names.size(); ++f)
                        EXPECT_TRUE(after[f] == old[f] || (k == static_cast<int>(platform::host_call::sync) && after[f] == done[f]))
                            << where << ": " << names[f] << ": " << r.err;
                    EXPECT_FALSE(r.err.empty()) << where;
                }
                // Files written on the way under other names must be gone again, after a failure
                // as well as after a success.
                EXPECT_TRUE(test::other_names(dir, names).empty()) << where << ": nothing left behind";
            }
        }
    }
}

TEST(text_edits, literal_in_call_takes_an_argument_and_its_escapes) {
    struct row {
        std::string source;
        // A byte offset counted from 0, unlike the columns of --extract, which count from 1: in
        // f(1, "x", 2) the 'x' is at 6.
        std::size_t at;
        std::string value;  // "" when refused
    };
    // In the first row hexadecimal \x41 and octal \101 are both 65, the letter 'A', so the value
    // is a, a tab, b, AA and a quote. The comment in the third row holds a second quoted text,
    // which must not count as part of the argument.
    const row rows[] = {
        {"f(\"a\\tb\\x41\\101\\\"\")", 3, "a\tbAA\""},
        {"f(1, \"x\", 2)", 6, "x"},
        {"f(\"x\") /* \"y\" */", 3, "x"},
        {"f(1, \"x\")", 1, ""},  // the cursor on the name: no literal there
        {"// f(\"x\")", 6, ""},
        {"f((\"x\"))", 4, ""},  // inside parentheses of its own: not an argument as written
    };
    for (const row& r : rows) {
        std::string why;
        const auto lit = strtool::literal_in_call(r.source, r.at, why);
        // An empty value marks a refusal, so a row for a literal that is itself empty would need
        // another way to say so.
        if (r.value.empty()) {
            EXPECT_FALSE(lit) << r.source;
        } else {
            // An ASSERT, because the next line reads through lit and must not run when there is no
            // literal.
            ASSERT_TRUE(lit) << r.source << ": " << why;
            EXPECT_EQ(lit->value, r.value) << r.source;
        }
    }
}

}  // namespace
