// strtool check as a team adopts it: listings bound in place of string
// files, strtool.toml, partial runs, ignore files, baselines, and the
// terminal's conventions.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/store_fixture.h"
#include "tests/test_util.h"
#include "tools/strtool/check_command.h"

namespace {

using test::string_file;

// The argument vector is taken by value because the command name "check" is put in front of it
// here; callers keep their own copy and reuse it for a second run. The last parameter becomes the
// tool's standard input, which matters where a file list is read from "-".
test::run_result check(const test::temp_dir& d, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "check");
    return test::run_strtool(d, args, input);
}

// An empty part is found at position 0 of every text, so a table row whose expected part is ""
// asks nothing of that stream. Tests that want a stream to be empty have to compare it with ""
// themselves.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small tree: a header with a name, two sources, a listing of file 4.
void tree(const test::temp_dir& d) {
    for (const char* dir : {"inc", "src", "strings"}) d.make_dir(dir);
    // T_HI has its value only here, so the first call in src/menu.c resolves to text 1 as long as
    // inc/ is scanned. Rows that move the root to src lose the definition and get a not-constant
    // warning instead.
    d.write("inc/names.h", "#define T_HI 1\n");
    d.write("src/menu.c", "#include \"names.h\"\nvoid m(void) { show(get_stringx(4, T_HI)); show(get_stringx(4, 5)); }\n");
    d.write("src/other.c", "void o(void) { show(get_stringx(4, 2)); }\n");
    d.write("strings/mods.txt", "#length 20\n1\tHi\n2\tBye\n3\tSpare\n4\tHi\n");
}

// ---- listings ----

struct listing_case {
    const char* name;
    std::string bytes;
    int status;
    std::string out;  // exact
    std::string err;  // a part
};
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the same namespace as
// the struct. Without it a failing case would be shown as a dump of the object's bytes instead of
// its name.
void PrintTo(const listing_case& c, std::ostream* os) { *os << c.name; }
class listings : public testing::TestWithParam<listing_case> {};

TEST_P(listings, are_string_files_too) {
    const listing_case& c = GetParam();
    test::temp_dir d;
    tree(d);
    // This replaces the listing that tree() has just written; the sources stay, so each row is
    // judged against the same three calls, to texts 1, 5 and 2.
    d.write("strings/mods.txt", c.bytes);
    const test::run_result r = check(d, {"--bind=4=strings/mods.txt"});
    EXPECT_EQ(r.status, c.status) << r.err;
    // The whole output is compared, so a finding too many fails a row just as a missing one does.
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    check, listings,
    testing::Values(
        listing_case{"findings_carry_the_listing_line", "#length 20\n1\tHi\n2\tBye\n3\tSpare\n5\tHi\n", 0,
                     "strings/mods.txt:4:1: warning: text 3 is used by no call: \"Spare\" [unused-text]\n"
                     "strings/mods.txt:5:1: note: text 5 holds the same text as text 1: \"Hi\" [duplicate-text]\n",
                     "3 files, 3 calls: 0 errors, 1 warning, 1 note"},
        listing_case{"missing_text_counts_the_records", "#length 20\n1\tHi\n2\tBye\n", 1,
                     "src/menu.c:2:49: error: get_stringx(4, 5): text 5 is not in strings/mods.txt, which has 2 "
                     "records [missing-text]\n",
                     "1 error"},
        listing_case{"a_bad_line_is_named", "#length 20\n1\tHi\n2 Bye\n", 3, "",
                     "cannot read string file (file 4): strings/mods.txt:3: expected \"N<TAB>text\""},
        listing_case{"a_bad_head_is_named", "#length 999\n1\tHi\n", 3, "", "strings/mods.txt:1: expected \"#length L\" with L from 1 to 255"},
        listing_case{"a_text_file_is_neither", "Hi\nBye\n", 3, "",
                     "strings/mods.txt: neither a listing (its first line is not \"#length L\") nor a string file"},
        listing_case{"a_binary_file_is_still_read", string_file(20, {"Hi", "Bye", "", "", "Hi"}), 0,
                     "strings/mods.txt: note: text 5 holds the same text as text 1: \"Hi\" [duplicate-text]\n",
                     "0 errors, 0 warnings, 1 note"}));

TEST(check, listing_lines_reach_json) {
    test::temp_dir d;
    tree(d);
    const test::run_result r = check(d, {"--bind=4=strings/mods.txt", "--format=json"});
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    std::string lines;
    for (const auto& f : doc["findings"])
        if (f["path"] == "strings/mods.txt") lines += std::to_string(f["line"].get<int>()) + " ";
    EXPECT_EQ(lines, "4 5 5 ");  // text 3; text 4 unused, and the same as text 1
}

// The classic default finds a listing under the string file's name too.
TEST(check, a_default_binding_may_be_a_listing) {
    test::temp_dir d;
    tree(d);
    // The second line of the file names the folder of the string file. It is written the DOS way,
    // with CR LF and a backslash, and still has to lead to strings/MODS.STR.
    d.write("STR_MOD.CFG", "Board\r\nstrings\\\r\n");
    d.write("strings/MODS.STR", "#length 20\n1\tHi\n2\tBye\n5\tBye\n");
    const test::run_result r = check(d, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "strings/MODS.STR:4:1: note: text 5 holds the same text as text 2: \"Bye\" [duplicate-text]\n");
}

// Neither a FIFO bound nor a FIFO STR_MOD.CFG holds the check up.
TEST(check, a_fifo_is_refused_not_waited_for) {
    test::temp_dir d;
    tree(d);
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait without end.
    // A regression here shows as a hanging test, not as a failed comparison.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    test::run_result r = check(d, {"--bind=4=fifo"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "cannot read string file fifo (file 4): not a regular file")) << r.err;
    // The second FIFO takes the place of the config file, which is consulted in the next run
    // because that run has no --bind.
    ASSERT_EQ(::mkfifo((d / "STR_MOD.CFG").c_str(), 0600), 0);
    r = check(d, {});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "cannot read STR_MOD.CFG: not a regular file")) << r.err;
}

// ---- strtool.toml ----

struct config_case {
    const char* name;
    std::string toml;
    std::vector<std::string> args;
    int status;
    // Unlike an empty err, which asks nothing, an empty value here demands that nothing is
    // printed.
    std::string out;  // a part ("" : nothing at all)
    std::string err;  // a part
    // The default is a byte that no row expects in its output, so rows that leave it alone pass
    // the check. An empty string would not do as a default, since it is found in any output.
    std::string not_out = "\x01";  // must not appear in the output
};
void PrintTo(const config_case& c, std::ostream* os) { *os << c.name; }
class config_keys : public testing::TestWithParam<config_case> {};

TEST_P(config_keys, are_in_force) {
    const config_case& c = GetParam();
    test::temp_dir d;
    tree(d);
    d.make_dir("src/legacy");
    // show_text is not a text call until a row's settings say so. Until then this file adds to the
    // file count but not to the call count, hence "4 files, 3 calls" in the plain row; once it is
    // bound to file 4, text 7 is missing at column 16.
    d.write("src/legacy/old.c", "void l(void) { show_text(7); }\n");
    d.write("strtool.toml", c.toml);
    const test::run_result r = check(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Emptiness needs its own branch because has() is true for an empty part whatever was printed.
    if (c.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_TRUE(has(r.out, c.out)) << r.out;
    EXPECT_FALSE(has(r.out, c.not_out)) << r.out;
    EXPECT_TRUE(has(r.err, c.err)) << r.err;
}

// Rows append further tables to this text. A row that sets the top-level key "root" has to spell
// out the whole file instead, because in TOML a key written after [bind] would belong to that
// table.
const std::string BIND_TOML = "[bind]\n4 = \"strings/mods.txt\"\n";

INSTANTIATE_TEST_SUITE_P(
    check, config_keys,
    testing::Values(
        config_case{"bind", BIND_TOML, {}, 1, "src/menu.c:2:49: error: get_stringx(4, 5)", "4 files, 3 calls"},
        config_case{"bind_overridden", BIND_TOML, {"--bind=4=nowhere.str"}, 3, "", "cannot read string file nowhere.str"},
        config_case{"calls", BIND_TOML + "[check]\ncalls = [\"show_text=4\"]\n", {}, 1,
                    "src/legacy/old.c:1:16: error: show_text(7)", "4 calls"},
        config_case{"calls_and_command_line", BIND_TOML + "[check]\ncalls = [\"show_text\"]\n", {"--call=show_text=4"},
                    1, "show_text(7): text 7", ""},
        config_case{"include", BIND_TOML + "[check]\ninclude = [\"src/*.c\"]\n", {}, 1, "get_stringx(4, 5)",
                    "2 files, 3 calls"},
        config_case{"exclude", BIND_TOML + "[check]\nexclude = [\"menu.c\"]\n", {}, 0, "text 1 is used by no call",
                    "3 files, 1 call"},
        config_case{"exclude_and_command_line", BIND_TOML + "[check]\nexclude = [\"menu.c\"]\n", {"--exclude=other.c"},
                    0, "strings/mods.txt:3:1: warning: text 2 is used by no call", "2 files, 0 calls"},
        config_case{"ignore", BIND_TOML + "[check]\nignore = [\"src/menu.c\"]\n", {}, 0,
                    "strings/mods.txt:4:1: warning: text 3", "1 finding in ignored paths", "src/menu.c"},
        config_case{"ignore_a_string_file", BIND_TOML + "[check]\nignore = [\"strings/**\"]\n", {}, 1, "get_stringx(4, 5)",
                    "3 findings in ignored paths", "strings/mods.txt:"},
        config_case{"define", "root = \"src\"\n[bind]\n4 = \"../strings/mods.txt\"\n[check]\ndefine = [\"T_HI=3\"]\n",
                    {}, 1, "text 1 is used by no call", "1 error", "text 3 is used"},
        config_case{"undefine", BIND_TOML + "[check]\nundefine = [\"T_HI\"]\n", {}, 1,
                    "get_stringx(4, T_HI): the text number is not constant", ""},
        config_case{"strict", BIND_TOML + "[rules]\nmissing-text = \"warning\"\n[check]\nstrict = true\n", {}, 1,
                    "src/menu.c:2:49: warning: get_stringx(4, 5)", "0 errors, 3 warnings"},
        config_case{"strict_from_the_command_line", BIND_TOML + "[rules]\nmissing-text = \"warning\"\n", {"--strict"}, 1,
                    "warning: get_stringx(4, 5)", "0 errors, 3 warnings"},
        config_case{"a_level_changed", BIND_TOML + "[rules]\nmissing-text = \"note\"\n", {}, 0,
                    "src/menu.c:2:49: note: get_stringx(4, 5)", "0 errors, 2 warnings, 2 notes"},
        config_case{"a_rule_off", BIND_TOML + "[rules]\nunused-text = \"off\"\nduplicate-text = \"off\"\n", {}, 1,
                    "missing-text", "1 error, 0 warnings, 0 notes", "strings/mods.txt:"},
        config_case{"root", "root = \"src\"\n[bind]\n4 = \"../strings/mods.txt\"\n", {}, 1,
                    "src/menu.c:2:21: warning: get_stringx(4, T_HI): the text number is not constant", "3 files"},
        config_case{"bad_key", "[check]\nstrictly = true\n", {}, 2, "", "strtool.toml:2: key \"check.strictly\": unknown key"},
        config_case{"bad_value", BIND_TOML + "[check]\ncalls = [\"9x\"]\n", {}, 2, "",
                    "strtool.toml: key \"check.calls\": expected NAME or NAME=N"},
        config_case{"bad_rule", "[rules]\nno-such-rule = \"off\"\n", {}, 2, "", "strtool.toml:2: key \"rules.no-such-rule\""},
        config_case{"bad_toml", "[bind\n", {}, 2, "", "strtool.toml:1:"},
        config_case{"print_config", BIND_TOML + "[rules]\nunused-text = \"off\"\n",
                    {"--print-config", "--define=X=2", "--bind=0=MAIN.STR"}, 0,
                    "root = '.'\n\n[bind]\n0 = 'MAIN.STR'\n4 = 'strings/mods.txt'\n\n[check]\ndefine = ['X=2']\n\n[rules]\n"
                    "unused-text = 'off'\n",
                    ""}));

TEST(check, the_config_is_found_upward_and_its_paths_are_from_its_root) {
    test::temp_dir d;
    tree(d);
    d.write("strtool.toml", BIND_TOML + "[check]\nignore = [\"src/other.c\"]\n");
    // check() would run in the tree's top folder, so the tool is started directly with src as its
    // working folder. The config lies one level up; its "strings/mods.txt" would not exist if it
    // were taken from src.
    const test::run_result r = test::run(STRTOOL_BIN, {"check"}, d / "src");
    EXPECT_EQ(r.status, 1) << r.err;
    // Reported paths are relative to the working folder, not to the root. Text 1 is not listed as
    // unused, which shows that inc/names.h was scanned too and that the run was not narrowed to
    // src.
    EXPECT_EQ(r.out, "../src/menu.c:2:49: error: get_stringx(4, 5): text 5 is not in ../strings/mods.txt, which has 4 "
                     "records [missing-text]\n"
                     "../strings/mods.txt:4:1: warning: text 3 is used by no call: \"Spare\" [unused-text]\n"
                     "../strings/mods.txt:5:1: warning: text 4 is used by no call: \"Hi\" [unused-text]\n"
                     "../strings/mods.txt:5:1: note: text 4 holds the same text as text 1: \"Hi\" [duplicate-text]\n");
}

TEST(check, config_option_names_another_file) {
    test::temp_dir d;
    tree(d);
    // This text is the same broken TOML that gives status 2 in the table above, so status 1 below
    // proves that it was passed over.
    d.write("strtool.toml", "[bind\n");  // not read: --config wins
    d.write("other.toml", BIND_TOML);
    test::run_result r = check(d, {"--config", "other.toml"});
    EXPECT_EQ(r.status, 1) << r.err;
    // A config that is asked for by name and is not there counts as a usage error, status 2. There
    // is no falling back to the broken strtool.toml beside it.
    r = check(d, {"--config", "missing.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "cannot read missing.toml: No such file or directory")) << r.err;
}

// ---- partial runs ----

// The findings of a JSON run, as "path:line: rule" lines.
std::vector<std::string> findings(const test::run_result& r) {
    std::vector<std::string> out;
    // The last argument turns exceptions off, so bad input yields a discarded value. The next line
    // then returns the raw output as a single entry, which makes the failed comparison in the
    // caller show what was printed.
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (doc.is_discarded()) return {"not JSON: " + r.out};
    // A finding need not have a line: null is tested first because reading it as an int would
    // throw. The message is part of the entry so that two findings on one line stay distinct.
    for (const auto& f : doc["findings"])
        out.push_back(f["path"].get<std::string>() + ":" + (f["line"].is_null() ? "" : std::to_string(f["line"].get<int>())) +
                      ": " + f["rule"].get<std::string>() + " " + f["message"].get<std::string>());
    return out;
}

TEST(check, a_partial_run_is_the_whole_run_restricted) {
    test::temp_dir d;
    tree(d);
    d.make_dir("src/sub");
    // This file adds a use that resolves through the header, one whose number n is unknown, and
    // one with file number 9, which is above the 0 to 6 that --bind accepts. The src/sub choices
    // below need findings in that folder to compare.
    d.write("src/sub/deep.c", "#include \"names.h\"\nint d(int n) { return get_stringx(4, T_HI) + get_stringx(4, n) + get_stringx(9, 1); }\n");
    const std::vector<std::string> base = {"--bind=4=strings/mods.txt", "--format=json"};
    const std::vector<std::string> whole = findings(check(d, base));
    // Without this floor, an empty whole run would match empty partial runs and the test would
    // prove nothing.
    ASSERT_GE(whole.size(), 4u);
    struct choice {
        std::vector<std::string> args;
        std::vector<std::string> prefixes;  // of the paths reported
    };
    // The second choice is the first one written untidily and has to report under the same tidy
    // path. In the fourth, naming the string file brings back the findings on its texts. The
    // header in inc holds no call, so that choice checks that findings from elsewhere stay out.
    for (const choice& c : std::vector<choice>{{{"src/menu.c"}, {"src/menu.c:"}},
                                               {{"./src//menu.c"}, {"src/menu.c:"}},
                                               {{"src/sub"}, {"src/sub/"}},
                                               {{"src/sub", "strings/mods.txt"}, {"src/sub/", "strings/mods.txt:"}},
                                               {{"inc"}, {"inc/"}},
                                               {{"src"}, {"src/"}}}) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> want;
        // Going through the whole run in the outer loop keeps its order, so the comparison covers
        // the order of findings as well. The prefixes of one choice must not overlap, or a finding
        // would be expected twice; their closing ":" or "/" stops a match on a longer name.
        for (const std::string& f : whole)
            for (const std::string& p : c.prefixes)
                if (f.rfind(p, 0) == 0) want.push_back(f);
        EXPECT_EQ(findings(check(d, args)), want) << c.args[0];
    }
    // The same from a file list, as `git diff --name-only` gives it (a file since deleted, and one not C).
    std::vector<std::string> want;
    for (const std::string& f : whole)
        if (f.rfind("src/menu.c:", 0) == 0) want.push_back(f);
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--files-from", "-"});
    // README.md and src/gone.c do not exist in the tree. Coming from a list they are passed over,
    // while the same kind of path given as an argument ends in status 3, as the next test shows.
    EXPECT_EQ(findings(check(d, args, "src/menu.c\nREADME.md\nsrc/gone.c\n")), want);
    // CR LF line ends and a blank line must not turn into a path of their own.
    d.write("list", "src/menu.c\r\n\r\n");
    // The last element is still the "-" that follows --files-from, so replacing it switches the
    // source from standard input to the file just written.
    args.back() = "list";
    EXPECT_EQ(findings(check(d, args)), want);
}

TEST(check, a_partial_run_names_a_missing_path) {
    test::temp_dir d;
    tree(d);
    // The two failures differ in status: a source that cannot be read is 3, a file list that
    // cannot be read is a usage error, 2.
    const test::run_result r = check(d, {"--bind=4=strings/mods.txt", "src/nowhere.c"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.err, "cannot read src/nowhere.c: No such file or directory")) << r.err;
    const test::run_result l = check(d, {"--bind=4=strings/mods.txt", "--files-from", "no-list"});
    EXPECT_EQ(l.status, 2);
    EXPECT_TRUE(has(l.err, "cannot read file list no-list: No such file or directory")) << l.err;
}

TEST(check, a_file_outside_the_tree_is_checked_too) {
    test::temp_dir d;
    tree(d);
    d.make_dir("elsewhere");
    d.write("elsewhere/x.c", "void x(void) { get_stringx(4, 8); }\n");
    // The root is src, so the file named lies outside it and is added to the scan. Only its own
    // finding is expected: the missing text 5 in src/menu.c and the unused texts belong to paths
    // that were not named.
    const test::run_result r = check(d, {"--bind=4=strings/mods.txt", "--root=src", "elsewhere/x.c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "elsewhere/x.c:1:16: error: get_stringx(4, 8): text 8 is not in strings/mods.txt, which has 4 "
                     "records [missing-text]\n");
}

// ---- .gitignore and .ignore ----

struct ignore_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // ignore files and their lines
    std::vector<std::string> args;
    // Each path is followed by a space, the last one too, in the order in which the report lists
    // the uses.
    std::string scanned;  // the sources whose call was met
    bool git = true;      // the tree is a git work tree (has a .git)
};
void PrintTo(const ignore_case& c, std::ostream* os) { *os << c.name; }
class ignore_files : public testing::TestWithParam<ignore_case> {};

TEST_P(ignore_files, leave_out_what_they_say) {
    const ignore_case& c = GetParam();
    test::temp_dir d;
    for (const char* dir : {"src", "build", "build/CMakeFiles", "src/gen"}) d.make_dir(dir);
    if (c.git) d.make_dir(".git");
    // All five sources make the same call, so the uses recorded for text 1 are exactly the list of
    // files that were scanned.
    for (const char* f : {"src/a.c", "src/b.c", "src/gen/g.c", "build/CMakeFiles/id.c", "top.c"})
        d.write(f, "get_stringx(4, 1);\n");
    d.write("MODS.STR", string_file(10, {"x"}));
    // The ignore files are written after the sources, since their folders have to exist; one row
    // puts its file into src.
    for (const auto& [file, text] : c.files) d.write(file, text);
    std::vector<std::string> args = {"--bind=4=MODS.STR", "--format=json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::run_result r = check(d, args);
    std::string paths;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    // One string file with one text is bound, so index 0 is right in both places.
    for (const auto& use : doc["files"][0]["texts"][0]["uses"])
        paths += use["path"].get<std::string>() + " ";
    EXPECT_EQ(paths, c.scanned) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    check, ignore_files,
    testing::Values(
        ignore_case{"none", {}, {}, "build/CMakeFiles/id.c src/a.c src/b.c src/gen/g.c top.c "},
        ignore_case{"a_folder", {{".gitignore", "build/\n"}}, {}, "src/a.c src/b.c src/gen/g.c top.c "},
        ignore_case{"no_ignore", {{".gitignore", "build/\n"}}, {"--no-ignore"},
                    "build/CMakeFiles/id.c src/a.c src/b.c src/gen/g.c top.c "},
        ignore_case{"taken_back", {{".gitignore", "*.c\n!src/a.c\n"}}, {}, "src/a.c "},
        ignore_case{"nested", {{"src/.gitignore", "/gen\nb.c\n"}}, {}, "build/CMakeFiles/id.c src/a.c top.c "},
        ignore_case{"anchored_below_its_folder", {{"src/.gitignore", "/top.c\n"}}, {},
                    "build/CMakeFiles/id.c src/a.c src/b.c src/gen/g.c top.c "},
        ignore_case{"dot_ignore_wins", {{".gitignore", "top.c\n"}, {".ignore", "!top.c\n"}}, {},
                    "build/CMakeFiles/id.c src/a.c src/b.c src/gen/g.c top.c "},
        ignore_case{"not_under_an_ignored_folder", {{".gitignore", "src/\n!src/a.c\n"}}, {},
                    "build/CMakeFiles/id.c top.c "},
        ignore_case{"a_named_file_is_read_anyway", {{".gitignore", "build/\n"}}, {"build/CMakeFiles/id.c"},
                    "build/CMakeFiles/id.c src/a.c src/b.c src/gen/g.c top.c "},
        // Outside a git work tree only .ignore speaks, as with ripgrep: an
        // unpacked source package's .gitignore ("/*") leaves nothing out.
        ignore_case{"gitignore_outside_a_work_tree", {{".gitignore", "/*\n"}, {".ignore", "build/\n"}}, {},
                    "src/a.c src/b.c src/gen/g.c top.c ", false}));

// ---- baselines ----

TEST(check, a_baseline_survives_an_edit_above_a_finding) {
    test::temp_dir d;
    tree(d);
    const std::vector<std::string> bind = {"--bind=4=strings/mods.txt"};
    std::vector<std::string> args = bind;
    args.insert(args.end(), {"--write-baseline", "base.json"});
    test::run_result r = check(d, args);
    // Recording succeeds with status 0 although one of the findings is an error; the later steps
    // depend on the file, hence ASSERT.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "wrote 4 findings to base.json")) << r.err;
    // The entry holds no line or column, and the call is stored in an even spacing. Both are
    // needed for the edited source below to match it.
    EXPECT_TRUE(has(d.read("base.json"), "{\"rule\":\"missing-text\",\"path\":\"src/menu.c\",\"file\":4,\"text\":5,"
                                         "\"call\":\"get_stringx(4, 5)\"}"))
        << d.read("base.json");

    // Lines above it, and the call spread over lines: still the same finding.
    d.write("src/menu.c", "/* new */\n\n#include \"names.h\"\nvoid m(void) { show(get_stringx(4, T_HI)); show(get_stringx(  4,\n 5 )); }\n");
    // The arguments are rebuilt from the bind option alone; adding to the old vector would pass
    // --write-baseline again.
    args = bind;
    args.insert(args.end(), {"--baseline", "base.json"});
    r = check(d, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // Accepted findings leave the totals altogether, so the three counts are 0 and the four appear
    // in a line of their own.
    EXPECT_TRUE(has(r.err, "0 errors, 0 warnings, 0 notes")) << r.err;
    EXPECT_TRUE(has(r.err, "4 findings accepted by the baseline base.json")) << r.err;

    // A new finding fails, and only it is shown; one recorded finding accepts one.
    d.write("src/other.c", "void o(void) { show(get_stringx(4, 2)); show(get_stringx(4, 5)); show(get_stringx(4, 3)); }\n");
    r = check(d, args);
    EXPECT_EQ(r.status, 1);
    // The rule, the file number and the text are those of the recorded finding in src/menu.c, but
    // the path differs. The entry is used up by its own finding and does not cover this one.
    EXPECT_EQ(r.out, "src/other.c:1:46: error: get_stringx(4, 5): text 5 is not in strings/mods.txt, which has 4 records "
                     "[missing-text]\n");
    EXPECT_TRUE(has(r.err, "1 of its entries no longer found")) << r.err;  // text 3 is used now
}

TEST(check, a_bad_baseline_is_a_usage_error) {
    test::temp_dir d;
    tree(d);
    // This is well-formed JSON with a different version number, so the refusal comes from its
    // content and not from the parser.
    d.write("bad.json", "{\"version\": 2}");
    test::run_result r = check(d, {"--bind=4=strings/mods.txt", "--baseline", "bad.json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "bad.json: not a strtool baseline")) << r.err;
    r = check(d, {"--bind=4=strings/mods.txt", "--baseline", "none.json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "cannot read baseline none.json: No such file or directory")) << r.err;
    // Not written from a run that could not read everything.
    r = check(d, {"--bind=4=nowhere.str", "--write-baseline", "base.json"});
    EXPECT_EQ(r.status, 3);
    // A baseline made without the string file would lack its findings, so nothing may be left on
    // disk.
    EXPECT_FALSE(d.exists("base.json"));
}

// ---- options and conventions ----

struct option_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact
    std::string err;  // a part; "" : nothing at all
};
void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }
class options : public testing::TestWithParam<option_case> {};

TEST_P(options, do_what_they_say) {
    const option_case& c = GetParam();
    test::temp_dir d;
    tree(d);
    const test::run_result r = check(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The quiet rows depend on this branch: has() would accept any summary line when the expected
    // part is empty.
    if (c.err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_TRUE(has(r.err, c.err)) << r.err;
}

// Quiet drops findings and summary but keeps the status, so the first row still ends in 1. With
// the root moved to inc, one header and no calls are scanned and all four texts count as unused;
// the path after --bind on the command line still starts at the working folder, unlike the one in
// strtool.toml. The last row shows that a name which merely resembles an option is refused.
INSTANTIATE_TEST_SUITE_P(
    check, options,
    testing::Values(
        option_case{"quiet", {"-q", "--bind=4=strings/mods.txt"}, 1, "", ""},
        option_case{"quiet_long_and_clean", {"--quiet", "--bind=4=strings/mods.txt", "src/other.c"}, 0, "", ""},
        option_case{"quiet_still_says_errors", {"-q", "--bind=4=nowhere.str"}, 3, "",
                    "cannot read string file nowhere.str (file 4): No such file or directory"},
        option_case{"root", {"--root", "inc", "--bind=4=strings/mods.txt"}, 0,
                    "strings/mods.txt:2:1: warning: text 1 is used by no call: \"Hi\" [unused-text]\n"
                    "strings/mods.txt:3:1: warning: text 2 is used by no call: \"Bye\" [unused-text]\n"
                    "strings/mods.txt:4:1: warning: text 3 is used by no call: \"Spare\" [unused-text]\n"
                    "strings/mods.txt:5:1: warning: text 4 is used by no call: \"Hi\" [unused-text]\n"
                    "strings/mods.txt:5:1: note: text 4 holds the same text as text 1: \"Hi\" [duplicate-text]\n",
                    "1 file, 0 calls"},
        option_case{"root_twice", {"--root=a", "--root=b"}, 2, "", "--root is given twice"},
        option_case{"files_from_needs_a_value", {"--files-from"}, 2, "", "--files-from needs a value"},
        option_case{"baseline_empty", {"--baseline="}, 2, "", "--baseline needs a value"},
        option_case{"print_config_without_one", {"--print-config", "--exclude=x/**"}, 0,
                    "# settings in force\nroot = '.'\n\n[bind]\n\n[check]\nexclude = ['x/**']\n\n[rules]\n", ""},
        option_case{"unknown", {"--baselines=x"}, 2, "", "unknown option \"--baselines\""}));

TEST(check, colour_follows_no_color_and_term) {
    struct c {
        // By the rows below, 0 follows the terminal and the environment, 1 forces colour on and -1
        // forces it off.
        int when;
        bool terminal;
        // A null pointer stands for a variable that is not set, which is different from one set to
        // the empty string.
        const char* no_color;
        const char* term;
        bool want;
    };
    // With the setting at 0, colour needs a terminal, no NO_COLOR and a TERM other than "dumb"; an
    // unset TERM does not prevent it. The failure message prints "-" for null because streaming a
    // null char pointer is undefined.
    for (const c& x : std::vector<c>{{0, true, nullptr, "xterm", true},
                                     {0, false, nullptr, "xterm", false},
                                     {0, true, "1", "xterm", false},
                                     {0, true, "", "xterm", false},  // set, even empty
                                     {0, true, nullptr, "dumb", false},
                                     {0, true, nullptr, nullptr, true},
                                     {1, false, "1", "dumb", true},  // always is always
                                     {-1, true, nullptr, "xterm", false}})
        EXPECT_EQ(strtool::color_wanted(x.when, x.terminal, x.no_color, x.term), x.want)
            << x.when << " " << x.terminal << " " << (x.no_color ? x.no_color : "-") << " " << (x.term ? x.term : "-");
}

}  // namespace
