// strtool check as a user runs it: files on disk, options, statuses, and
// the same bytes for every number of threads.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/store_fixture.h"
#include "tests/strtool_inproc.h"
#include "tests/test_util.h"

namespace {

using test::string_file;

// A small board: two sources, a header and a string file on file 4.
void board(const test::temp_dir& d, const std::string& main_c) {
    d.make_dir("src");
    d.make_dir("strings");
    d.write("src/main.c", main_c);
    // The two names get their values in different ways, one from a #define and one from an
    // enumerator, so the clean source exercises both.
    d.write("src/msg.h", "#define MSG_HI 1\nenum { M_BYE = 2 };\n");
    d.write("strings/MODS.STR", string_file(20, {"Hi", "Bye"}));
}

// The vector is a copy, so putting the command name in front leaves the caller's arguments as they
// were.
test::run_result check(const test::temp_dir& d, std::vector<std::string> args) {
    args.insert(args.begin(), "check");
    return test::run_strtool(d, args);
}

const std::string CLEAN = "#include \"msg.h\"\nvoid f(void) { show(get_stringx(4, MSG_HI)); show(get_stringx(4, M_BYE)); }\n";
// The file on disk is strings/MODS.STR, and findings print that spelling, not the one given here.
const std::string BIND = "--bind=4=strings/mods.str";  // found whatever its case

struct status_case {
    const char* name;
    std::string main_c;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact
    // An empty string is found in any output, so it would ask nothing of the error stream.
    std::string err;  // a part of it
};

void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }

class statuses : public testing::TestWithParam<status_case> {};

TEST_P(statuses, say_what_was_found) {
    const status_case& c = GetParam();
    test::temp_dir d;
    board(d, c.main_c);
    const test::run_result r = check(d, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Findings go to standard output and are compared whole; the summary goes to the error stream,
    // where a part is enough.
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    check, statuses,
    testing::Values(
        status_case{"clean", CLEAN, {BIND}, 0, "", "strtool check: 2 files, 2 calls: 0 errors, 0 warnings, 0 notes\n"},
        status_case{"error", CLEAN + "int g(void) { return get_stringx(4, 3) != 0; }\n", {BIND}, 1,
                    "src/main.c:3:22: error: get_stringx(4, 3): text 3 is not in strings/MODS.STR, which has 2 records "
                    "[missing-text]\n",
                    "1 error, 0 warnings"},
        status_case{"warning", CLEAN + "int g(int n) { return *get_stringx(4, n); }\n", {BIND}, 0,
                    "src/main.c:3:24: warning: get_stringx(4, n): the text number is not constant: n is neither a "
                    "#define nor an enumerator in the scanned files [not-constant]\n",
                    "unused-text not reported for file 4: 1 call with a text number that is not constant"},
        status_case{"strict_warning", CLEAN + "int g(int n) { return *get_stringx(4, n); }\n", {BIND, "--strict"}, 1,
                    "src/main.c:3:24: warning: get_stringx(4, n): the text number is not constant: n is neither a "
                    "#define nor an enumerator in the scanned files [not-constant]\n",
                    "0 errors, 1 warning"},
        status_case{"notes_never_fail", CLEAN, {"--bind", "4=strings/MODS.STR", "--strict", "--root=src/msg.h"}, 1,
                    "strings/MODS.STR: warning: text 1 is used by no call: \"Hi\" [unused-text]\n"
                    "strings/MODS.STR: warning: text 2 is used by no call: \"Bye\" [unused-text]\n",
                    "1 file, 0 calls"},
        status_case{"unknown_option", CLEAN, {"--frob"}, 2, "", "unknown option \"--frob\""},
        status_case{"bad_file_number", CLEAN, {"--bind", "7=x"}, 2, "", "--bind takes N=FILE with N from 0 to 6"},
        status_case{"bound_twice", CLEAN, {"--bind", "4=a", "--bind", "4=b"}, 2, "", "file number 4 is bound twice"},
        status_case{"bad_format", CLEAN, {"--format", "xml"}, 2, "", "--format is text, json, sarif or github"},
        status_case{"bad_jobs", CLEAN, {"-j", "0"}, 2, "", "-j takes a number of threads"},
        status_case{"bad_format_call", CLEAN, {"--format-call", "log_msg"}, 2, "", "--format-call takes NAME=POS"},
        status_case{"format_call_position_zero", CLEAN, {"--format-call=log_msg=0"}, 2, "", "POS from 1 to 127"},
        status_case{"format_call_of_ones_own",
                    CLEAN + "void h(void) { log_msg(1, get_stringx(4, 1), 2); /* strtool: ignore */ }\n\n"
                            "void k(void) { log_msg(1, get_stringx(4, 1), 2); }\n",
                    {BIND, "--format-call", "log_msg=2"}, 1,
                    "src/main.c:5:27: error: get_stringx(4, 1): log_msg's format \"Hi\": the text takes 0 arguments, "
                    "the call gives 1 [format-mismatch]\n",
                    "1 error, 0 warnings, 0 notes, 1 suppressed"},
        status_case{"unused_suppressions_when_asked", CLEAN + "// strtool: ignore missing-text\n",
                    {BIND, "--report-unused-suppressions"}, 0,
                    "src/main.c:3:1: warning: this suppression silences nothing on its line or the next "
                    "[unused-suppression]\n",
                    "0 errors, 1 warning"},
        status_case{"github", CLEAN + "int g(void) { return get_stringx(4, 3) != 0; }\n", {BIND, "--format", "github"}, 1,
                    "::error file=src/main.c,line=3,col=22,title=missing-text::get_stringx(4, 3): text 3 is not in "
                    "strings/MODS.STR, which has 2 records\n",
                    "1 error"},
        status_case{"bad_call", CLEAN, {"--call", "9x"}, 2, "", "--call takes NAME or NAME=N"},
        status_case{"missing_value", CLEAN, {"--bind"}, 2, "", "--bind needs a value"},
        status_case{"missing_string_file", CLEAN, {"--bind", "4=strings/NONE.STR"}, 3, "",
                    "cannot read string file strings/NONE.STR (file 4): No such file or directory"},
        status_case{"missing_source_wins_over_errors", CLEAN + "x = get_stringx(4, 9);\n", {BIND, "src", "nowhere"}, 3,
                    "src/main.c:3:5: error: get_stringx(4, 9): text 9 is not in strings/MODS.STR, which has 2 records "
                    "[missing-text]\n",
                    "cannot read nowhere: No such file or directory"},
        status_case{"one_argument_call", CLEAN + "x = fetch_main_string(5); y = get_text(MSG_HI);\n",
                    {BIND, "--call", "fetch_main_string=0", "--call=get_text=4"}, 1,
                    "src/main.c:3:5: error: fetch_main_string(5): no string file is bound to file number 0 "
                    "[unbound-file]\n",
                    "4 calls"}));

TEST(check, help) {
    test::temp_dir d;
    const test::run_result r = check(d, {"--help"});
    EXPECT_EQ(r.status, 0);
    // A search from the end limited to position 0 matches only at the start, so the usage line has
    // to come first.
    EXPECT_EQ(r.out.rfind("usage: strtool check [OPTIONS] [PATH...]\n", 0), 0u);
    EXPECT_EQ(test::run_strtool(d, {"--help"}).out.find("check [PATH...]") != std::string::npos, true);
}

TEST(check, default_binding_follows_str_mod_cfg) {
    test::temp_dir d;
    board(d, CLEAN + "x = get_stringx(4, 3);\n");
    // The second line gives the folder of the string file, with CR LF and a backslash as on DOS.
    // With no --bind, file 4 is then strings/MODS.STR.
    d.write("STR_MOD.CFG", "Board\r\nstrings\\\r\nsrc\\\r\n");
    const test::run_result r = check(d, {});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "src/main.c:3:5: error: get_stringx(4, 3): text 3 is not in strings/MODS.STR, which has 2 records "
                     "[missing-text]\n");
}

TEST(check, default_binding_is_mods_str_here) {
    test::temp_dir d;
    board(d, CLEAN);
    // There is no STR_MOD.CFG here, so the file in the working folder is bound, in whatever case
    // it is spelled. The board's strings/MODS.STR has two texts; the finding for text 3 proves
    // that this file was read.
    d.write("mods.str", string_file(20, {"Hi", "Bye", "Spare"}));
    const test::run_result r = check(d, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mods.str: warning: text 3 is used by no call: \"Spare\" [unused-text]\n");
}

TEST(check, a_missing_default_string_file_is_a_read_failure) {
    test::temp_dir d;
    board(d, CLEAN);
    // The folder named does not exist. The run has to fail with the path it tried, since going on
    // without texts would hide the broken setup.
    d.write("STR_MOD.CFG", "Board\r\nnowhere\\\r\n");
    const test::run_result r = check(d, {});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("cannot read string file nowhere/MODS.STR (file 4)"), std::string::npos) << r.err;
}

TEST(check, nothing_bound) {
    test::temp_dir d;
    board(d, CLEAN);
    // The board keeps its string file in strings/, where nothing points without a config. Having
    // nothing bound is not a read failure: the run goes on, and each call becomes an unbound-file
    // error, hence status 1 and not 3.
    const test::run_result r = check(d, {"src"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no string file bound"), std::string::npos);
    EXPECT_NE(r.out.find("no string file is bound to file number 4 [unbound-file]"), std::string::npos);
}

TEST(check, which_files_are_scanned) {
    test::temp_dir d;
    for (const char* dir : {"src", "src/.git", ".hidden", "vendor", "docs"}) d.make_dir(dir);
    const std::string call = "get_stringx(4, 1);\n";
    // The names cover upper-case extensions, a hidden file, files in hidden folders, and
    // extensions outside the default set.
    for (const char* file : {"a.c", "src/B.H", "src/c.C", "src/.git/d.c", ".hidden/e.c", "vendor/f.c", "docs/g.txt",
                             "src/h.cpp", "src/.dot.c"})
        d.write(file, call);
    d.write("MODS.STR", string_file(10, {"x"}));
    // Each file makes the same call to text 1, so the uses listed for that text are the files that
    // were scanned. The lambda puts its two options in front, leaving paths and globs from the
    // caller in their order.
    auto scanned = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--bind=4=MODS.STR");
        args.insert(args.begin(), "--format=json");
        const test::run_result r = check(d, args);
        std::string paths;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        for (const auto& use : doc["files"][0]["texts"][0]["uses"])
            paths += use["path"].get<std::string>() + " ";
        return paths;
    };
    // By default .c and .h files are taken in either case. Folders whose names start with a dot
    // are skipped, but the hidden file src/.dot.c is not.
    EXPECT_EQ(scanned({}), "a.c src/.dot.c src/B.H src/c.C vendor/f.c ");
    EXPECT_EQ(scanned({"--exclude", "vendor"}), "a.c src/.dot.c src/B.H src/c.C ");
    EXPECT_EQ(scanned({"--exclude", "*.c"}), "src/B.H src/c.C ");  // patterns heed case
    // Giving --include replaces the default set instead of adding to it: no .c file is left here.
    EXPECT_EQ(scanned({"--include", "*.txt", "--include=*.cpp"}), "docs/g.txt src/h.cpp ");
    EXPECT_EQ(scanned({"--include", "src/**"}), "src/.dot.c src/B.H src/c.C src/h.cpp ");
    // A file named is read whatever the globs say; the tree is read whole.
    EXPECT_EQ(scanned({"src", "src/c.C", "docs/g.txt"}), "a.c docs/g.txt src/.dot.c src/B.H src/c.C vendor/f.c ");
    // The paths still start at the working folder, not at the new root.
    EXPECT_EQ(scanned({"--root", "src"}), "src/.dot.c src/B.H src/c.C ");
}

// A tree with something of everything, for the comparisons below.
void busy_tree(const test::temp_dir& d) {
    d.make_dir("src");
    d.make_dir("inc");
    // E0 takes its value from BASE, so the enumerators are 10, 11 and 12. TWICE is 20 here and 21
    // in again.h, which gives the scanner two definitions that disagree.
    d.write("inc/names.h", "#define BASE 10\n#define TWICE 20\nenum { E0 = BASE, E1, E2 };\n");
    d.write("inc/again.h", "#define TWICE 21\n");
    for (int i = 0; i < 60; ++i) {
        std::string s = "#include \"names.h\"\n";
        for (int k = 0; k < 20; ++k) {
            // The numbers run from 0 to 39 while the larger string file has 35 texts, so some
            // calls fail at each end. For example, i = 1 and k = 2 give 45 % 40 = 5.
            const int n = (i * 31 + k * 7) % 40;
            // Each third call goes to file 0, which has just three texts, so most of those calls
            // name a missing one.
            s += "  show(get_stringx(" + std::to_string(k % 3 == 0 ? 0 : 4) + ", " + std::to_string(n) + "));";
            if (k % 5 == 0) s += " x = get_stringx(4, E" + std::to_string(k % 3) + ");";
            // The call inside the comment must not count; the one after it uses the name with two
            // values.
            if (k % 7 == 0) s += " /* get_stringx(4, 999) */ y = get_stringx(4, TWICE);";
            // Here the file number itself is not a constant, and file 2 is not bound.
            if (k == 11) s += " z = get_stringx(k, 1) + get_stringx(2, 3);";
            s += "\n";
        }
        d.write("src/f" + std::to_string(i) + ".c", s);
    }
    std::vector<std::string> texts;
    // Texts 9, 18 and 27 are empty, and the remainder by 13 makes others repeat: texts 1 and 14
    // both read "text 1".
    for (int n = 1; n <= 35; ++n) texts.push_back(n % 9 == 0 ? "" : "text " + std::to_string(n % 13));
    d.write("MODS.STR", string_file(30, texts));
    d.write("MAIN.STR", string_file(30, {"a", "b", "a"}));
}

TEST(check, one_thread_and_sixteen_write_the_same_bytes) {
    test::temp_dir d;
    busy_tree(d);
    for (const char* format : {"text", "json", "sarif"}) {
        const std::vector<std::string> common = {"--bind", "4=MODS.STR", "--bind", "0=MAIN.STR", "--format", format};
        std::vector<std::string> one = common, sixteen = common;
        one.push_back("-j1");
        sixteen.insert(sixteen.end(), {"-j", "16"});
        const test::run_result a = check(d, one), b = check(d, sixteen);
        // The tree is built to contain errors; a status of 0 would mean that the comparison had
        // little to compare.
        EXPECT_EQ(a.status, 1) << a.err;
        EXPECT_EQ(a.status, b.status);
        // Two empty outputs would be equal too, so a minimum size is required.
        EXPECT_GT(a.out.size(), 1000u);
        EXPECT_EQ(a.out, b.out) << format;
        // The summary has to be the same as well, so totals must not depend on how the files were
        // divided among threads.
        EXPECT_EQ(a.err, b.err) << format;
    }
}

TEST(check, bundled_example) {
    test::temp_dir d;
    const std::filesystem::path example = std::filesystem::path(SOURCE_DIR) / "examples" / "bbs";
    // The example is copied because the next steps add and remove files, and the source tree must
    // stay as it is.
    std::filesystem::copy(example, d.path(), std::filesystem::copy_options::recursive);
    // The listing is fed through standard input and import builds the binary string file from it.
    ASSERT_EQ(test::run_strtool(d, {"import", "strings/MODS.STR"}, d.read("strings/mods.txt")).status, 0);
    std::filesystem::remove(d / "strings/mods.txt");
    // No option is given, so the binding of file 4 to strings/MODS.STR has to come without --bind.
    // The last call, with an empty argument, makes one number unknown, which is why unused texts
    // are not reported.
    const test::run_result r = check(d, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "src/bbs.c:11:10: error: get_stringx(0, 1): no string file is bound to file number 0 [unbound-file]\n"
              "src/bbs.c:13:10: error: get_stringx(4, 2): text 2 in strings/MODS.STR is empty [missing-text]\n"
              "src/bbs.c:25:10: error: get_stringx(4, 15): text 15 is not in strings/MODS.STR, which has 12 records "
              "[missing-text]\n"
              "src/bbs.c:36:10: error: get_stringx(2, 7): no string file is bound to file number 2 [unbound-file]\n"
              "src/bbs.c:45:16: error: get_stringx(4, 9): text 9 in strings/MODS.STR is empty [missing-text]\n"
              "src/bbs.c:53:10: warning: get_stringx(4, ): the text number is not constant: the argument is empty "
              "[not-constant]\n");
    EXPECT_EQ(r.err,
              "strtool check: 1 file, 19 calls: 5 errors, 1 warning, 0 notes\n"
              "strtool check: unused-text not reported for file 4: 1 call with a text number that is not constant\n");
}

// Faults and untested corners: each through a real file system, the host
// table or a real resource limit.

using test::SANITIZED;

// strtool check in a child with its address space and CPU time capped;
// output goes to files and is read back at most `keep` bytes.
test::run_result check_limited(const test::temp_dir& d, std::vector<std::string> args, rlim_t address_space,
                               rlim_t seconds, std::size_t keep = 1 << 20) {
    args.insert(args.begin(), "check");
    // Files are used instead of pipes because the parent waits for the child before it reads. A
    // child that printed more than a pipe holds would block, and both would wait for each other.
    const int out = test::scratch_file(""), err = test::scratch_file("");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The limits are set in the child, so the test program keeps its own; they stay in force
        // across execv.
        const rlimit as{address_space, address_space}, cpu{seconds, seconds};
        // The exit codes 120, 126 and 127 set a failed setup apart from the tool's own statuses.
        // The alarm set next also survives execv and ends a child that hangs without using
        // processor time, which the CPU limit would not notice.
        if (::setrlimit(RLIMIT_AS, &as) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(120);
        ::alarm(static_cast<unsigned>(seconds * 4));
        if (::chdir(d.path().c_str()) != 0) ::_exit(126);
        // The pointers refer to the strings in args, which must not change before execv; the list
        // has to end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(STRTOOL_BIN)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(STRTOOL_BIN, argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    test::run_result r;
    // A child ended by a signal, such as an abort or one of the limits, gives -1, which no test
    // takes for a normal status.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    auto read_some = [keep](int fd) {
        std::string s(keep, '\0');
        // pread starts at offset 0 on its own. The descriptor shares its position with the child's
        // copies, so after the child has written, a plain read would begin at the end. A failed
        // read gives an empty string.
        const ssize_t n = ::pread(fd, s.data(), keep, 0);
        s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        ::close(fd);
        return s;
    };
    r.out = read_some(out);
    r.err = read_some(err);
    return r;
}

struct config_fault {
    const char* name;
    platform::host_call call;  // failed once, the first of its kind; count_: none
    int error;
    bool as_folder;            // STR_MOD.CFG is a folder
    // This is the system's wording for the error, expected right after the file name.
    const char* reason;
};

void PrintTo(const config_fault& c, std::ostream* os) { *os << c.name; }

class unreadable_config : public testing::TestWithParam<config_fault> {};

// A config that is there but cannot be read is an error, never a quiet
// fall back to ./MODS.STR.
TEST_P(unreadable_config, is_status_3_and_named) {
    const config_fault& c = GetParam();
    test::temp_dir d;
    board(d, CLEAN);
    // This is the file a fall back would find, and with it the clean source would pass with status
    // 0. The test can tell a silent fall back from an error only because it is there.
    d.write("MODS.STR", string_file(20, {"Hi", "Bye"}));
    if (c.as_folder) d.make_dir("STR_MOD.CFG");
    else d.write("STR_MOD.CFG", "Board\r\nstrings\\\r\n");
    // The tool runs inside the test process here, so that the chosen host call can be made to
    // fail. The folder row asks for no such fault, because a real folder already fails when it is
    // read.
    const auto r = test::run_inproc(d, {"check"}, "", [&](platform::host& os) {
        if (c.call != platform::host_call::count_) os.fail_call(c.call, 1, c.error);
    });
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot read STR_MOD.CFG: " + std::string(c.reason)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(check, unreadable_config,
                         testing::Values(config_fault{"folder", platform::host_call::count_, 0, true, "Is a directory"},
                                         config_fault{"open_eacces", platform::host_call::open, EACCES, false,
                                                      "Permission denied"},
                                         config_fault{"read_eio", platform::host_call::read, EIO, false,
                                                      "Input/output error"}));

// Only a link to nothing is dangling; a target that cannot be looked at is
// a source that cannot be read.
TEST(check, a_link_whose_target_cannot_be_looked_at_is_unreadable) {
    test::temp_dir d;
    board(d, CLEAN);
    // On the real file system both links lead nowhere. The replaced stat below turns this one into
    // a target without permission, while the other keeps its ordinary "not found" result.
    ASSERT_EQ(::symlink("../locked/x.c", (d / "src/locked.c").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.c", (d / "src/dangling.c").c_str()), 0);
    const auto r = test::run_inproc(d, {"check", BIND}, "", [](platform::host& os) {
        os.ops().stat = [](const char* path, struct stat* st) {
            if (std::strstr(path, "locked")) {
                errno = EACCES;
                return -1;
            }
            return ::stat(path, st);
        };
    });
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot read src/locked.c: Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dangling"), std::string::npos) << r.err;
    // The two files are main.c and msg.h; neither link is counted.
    EXPECT_NE(r.err.find("2 files, 2 calls"), std::string::npos) << r.err;
}

// The link's own folder, not the current one, is where a relative target starts.
TEST(check, a_relative_link_is_resolved_from_its_folder) {
    test::temp_dir d;
    d.make_dir("tree");
    d.make_dir("tree/sub");
    d.make_dir("tree/real");
    d.make_dir("real");  // a decoy beside the current folder: the wrong place
    d.write("tree/real/r.c", "get_stringx(4, 1);\n");
    // The two sources ask for different texts, and only text 1 exists. Reading the wrong one would
    // give an error and status 1, so the status shows which target was followed.
    d.write("real/r.c", "get_stringx(4, 9);\n");
    ASSERT_EQ(::symlink("../real/r.c", (d / "tree/sub/rel.c").c_str()), 0);
    d.write("MODS.STR", string_file(10, {"x"}));
    const test::run_result r = check(d, {"--bind=4=MODS.STR", "--root", "tree/sub"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("1 file, 1 call: 0 errors"), std::string::npos) << r.err;
}

// Columns come from a running position: a long line costs what many short
// ones do. Walking back to the line start took 4 to 16 s of processor time
// here; a CPU limit of 8 s ends such a run (sanitizers included), so the status tells.
TEST(check, long_lines_are_not_quadratic) {
    test::temp_dir d;
    std::string calls;
    // Each call takes 19 characters, so this is one line of about 1.5 million characters, and each
    // of its 80000 findings needs a column.
    for (int i = 0; i < 80000; ++i) calls += "get_stringx(4, 9); ";
    d.write("calls.c", calls + "\n");
    std::string e = "enum {";
    for (int i = 0; i < 200000; ++i) e += " E" + std::to_string(i) + ",";
    d.write("enum.h", e + " };\n");
    d.write("MODS.STR", string_file(10, {"x"}));
    // Each file is named on its own, so the findings in calls.c do not affect the status of the
    // run for enum.h.
    for (const char* file : {"calls.c", "enum.h"}) {
        // The sanitizers reserve more address space than any limit allows.
        const rlim_t address_space = SANITIZED ? RLIM_INFINITY : rlim_t{4} << 30;
        // The output is cut to 4096 bytes since the status alone matters. A run that exceeds the
        // CPU limit is ended by a signal and comes back as -1, which matches neither expected
        // value.
        const test::run_result r = check_limited(d, {"--bind=4=MODS.STR", "-j1", file}, address_space, 8, 4096);
        EXPECT_EQ(r.status, std::string(file) == "calls.c" ? 1 : 0) << file << r.err;
    }
}

// Running out of memory is a clear error with a status, never an abort.
TEST(check, a_source_too_big_for_memory_is_unreadable_not_an_abort) {
    if (SANITIZED) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    test::temp_dir d;
    d.write("small.c", "get_stringx(4, 1);\n");
    // The file is made with system calls because its size is set without writing any content;
    // d.write would need the 3 GiB in memory.
    const int fd = ::open((d / "huge.c").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);  // 3 GiB, sparse
    ::close(fd);
    d.write("MODS.STR", string_file(10, {"x"}));
    // The limit of 1 GiB is below the size of the file, so it cannot be loaded whole. The small
    // source still has to be checked, as the summary shows: 2 files, 1 call.
    const test::run_result r = check_limited(d, {"--bind=4=MODS.STR", "-j1"}, rlim_t{1} << 30, 20);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot read huge.c: out of memory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 files, 1 call"), std::string::npos) << r.err;
}

// Findings are kept compact and formatted as they are written: a big source
// of failing calls fits in a few times its size.
TEST(check, many_failing_calls_fit_in_little_memory) {
    if (SANITIZED) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    test::temp_dir d;
    std::string chunk;
    // The numbers run from 10 to 909 and the string file has one text, so no call succeeds.
    for (int i = 0; i < 1000; ++i) chunk += "get_stringx(4, " + std::to_string(10 + i % 900) + ");\n";
    {
        const int fd = ::open((d / "fail.c").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Each chunk is 20820 bytes, so it takes 2519 of them to pass 50 MiB: about 2.5 million
        // failing calls.
        for (std::size_t written = 0; written < (50u << 20); written += chunk.size())
            ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        ::close(fd);
    }
    d.write("MODS.STR", string_file(10, {"x"}));
    // The whole process gets 320 MiB, a little over six times the source. 256 bytes of output are
    // enough to reach the first finding of fail.c.
    const test::run_result r = check_limited(d, {"--bind=4=MODS.STR", "-j1"}, rlim_t{320} << 20, 60, 256);
    EXPECT_EQ(r.status, 1) << r.err;
    // The line break at the front holds because a finding for the unused text 1 of MODS.STR is
    // printed first.
    EXPECT_NE(r.out.find("\nfail.c:1:1: error: get_stringx(4, 10): text 10 is not in MODS.STR, which has 1 record"),
              std::string::npos)
        << r.out;
}

// One finding is one line: control bytes of paths and texts are escaped in
// text output, and left as they are in JSON.
TEST(check, text_output_escapes_control_bytes) {
    test::temp_dir d;
    d.write("a\x1b[31m.c", "get_stringx(4, 2);\n");
    // This file name holds a line break followed by what looks like a finding. Printed raw it
    // would make two lines of one.
    d.write("b\nfake.c:1:1: error: x.c", "get_stringx(4, 9);\n");
    // Text 2 is empty, so a call to it fails though the record exists. Text 3 carries the control
    // bytes that have to be escaped inside a message.
    d.write("MODS.STR", string_file(10, {"ok", "", "\x1b]0;title\x07"}));
    const test::run_result r = check(d, {"--bind=4=MODS.STR"});
    EXPECT_EQ(r.out,
              "MODS.STR: warning: text 1 is used by no call: \"ok\" [unused-text]\n"
              "MODS.STR: warning: text 3 is used by no call: \"\\x1b]0;title\\x07\" [unused-text]\n"
              "a\\x1b[31m.c:1:1: error: get_stringx(4, 2): text 2 in MODS.STR is empty [missing-text]\n"
              "b\\nfake.c:1:1: error: x.c:1:1: error: get_stringx(4, 9): text 9 is not in MODS.STR, which has 3 "
              "records [missing-text]\n");
    const test::run_result j = check(d, {"--bind=4=MODS.STR", "--format=json"});
    const nlohmann::json doc = nlohmann::json::parse(j.out);
    // The two unused texts of MODS.STR come first, as in the text output, so the sources are at
    // indexes 2 and 3.
    EXPECT_EQ(doc["findings"][2]["path"], "a\x1b[31m.c");
    EXPECT_EQ(doc["findings"][3]["path"], "b\nfake.c:1:1: error: x.c");
}

TEST(check, sarif_says_the_run_failed_when_a_string_file_cannot_be_read) {
    test::temp_dir d;
    d.write("a.c", "get_stringx(4, 1);\n");
    const test::run_result r = check(d, {"--bind=4=none.STR", "--format=sarif"});
    EXPECT_EQ(r.status, 3);
    // Standard output has to stay valid JSON even in a failed run; otherwise parse would throw
    // here.
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["runs"][0]["invocations"][0]["executionSuccessful"], false);
}

TEST(check, text_numbers_run_to_32767) {
    test::temp_dir d;
    // The numbers lie on both sides of the limit: 32767 is allowed and simply missing from the
    // file, while 32768 breaks a different rule, out-of-range.
    d.write("a.c", "get_stringx(4, 32767);\nget_stringx(4, 32768);\n");
    d.write("MODS.STR", string_file(10, {"x"}));
    const test::run_result r = check(d, {"--bind=4=MODS.STR"});
    EXPECT_EQ(r.out,
              "MODS.STR: warning: text 1 is used by no call: \"x\" [unused-text]\n"
              "a.c:1:1: error: get_stringx(4, 32767): text 32767 is not in MODS.STR, which has 1 record [missing-text]\n"
              "a.c:2:1: error: get_stringx(4, 32768): text number 32768 is outside 1..32767 [out-of-range]\n");
}

// More distinct argument texts than the first table holds: each keeps its own value.
TEST(check, the_argument_table_grows_past_its_first_size) {
    test::temp_dir d;
    std::string h, c;
    for (int i = 0; i < 3000; ++i) {
        // The values go round 1, 2, 3, 4 as i grows: N3 is 3 % 4 + 1 = 4, and so is N2999. A
        // quarter of the 3000 calls therefore ask for the missing text 4, which makes 750 lines.
        h += "#define N" + std::to_string(i) + " " + std::to_string(i % 4 + 1) + "\n";
        c += "get_stringx(4, N" + std::to_string(i) + ");\n";
    }
    d.write("n.h", h);
    d.write("a.c", c);
    d.write("MODS.STR", string_file(10, {"a", "b", "c"}));  // 4 is missing
    const test::run_result r = check(d, {"--bind=4=MODS.STR", "-j1"});
    EXPECT_EQ(r.status, 1);
    std::size_t lines = 0;
    // The comparison adds 1 for each line break, so this counts findings, one to a line. Texts 1
    // to 3 are all used and add none.
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, 750u);
    EXPECT_NE(r.out.find("a.c:4:1: error: get_stringx(4, N3): text 4 is not in MODS.STR"), std::string::npos);
    EXPECT_NE(r.out.find("a.c:3000:1: error: get_stringx(4, N2999): text 4"), std::string::npos);
}

// --define stands above the tree's definitions, --undefine hides them.
TEST(check, define_and_undefine_options) {
    test::temp_dir d;
    board(d, CLEAN);
    // MSG_HI is 1 in msg.h. With 2 from the command line both calls use text 2, so text 1 is left
    // over; had the header won, nothing would be printed.
    const test::run_result defined = check(d, {BIND, "--define", "MSG_HI=2"});
    EXPECT_EQ(defined.status, 0) << defined.err;
    EXPECT_EQ(defined.out, "strings/MODS.STR: warning: text 1 is used by no call: \"Hi\" [unused-text]\n");
    // M_BYE is an enumerator worth 2, so this also shows that the option overrides enumerators and
    // not just #defines.
    const test::run_result one = check(d, {BIND, "--define=M_BYE"});  // 1 when no value is given
    EXPECT_EQ(one.out, "strings/MODS.STR: warning: text 2 is used by no call: \"Bye\" [unused-text]\n");
    const test::run_result undefined = check(d, {BIND, "--undefine", "MSG_HI"});
    EXPECT_EQ(undefined.status, 0) << undefined.err;
    // Text 1 is not reported as unused, although no resolved call uses it: the call with the
    // hidden name might.
    EXPECT_EQ(undefined.out,
              "src/main.c:2:21: warning: get_stringx(4, MSG_HI): the text number is not constant: MSG_HI is undefined "
              "by --undefine [not-constant]\n");
    EXPECT_EQ(check(d, {BIND, "--define", "9X=1"}).status, 2);
    EXPECT_EQ(check(d, {BIND, "--undefine"}).status, 2);
}

}  // namespace

namespace {

// --define and --undefine decide the scanner's #if as the build would; a
// branch no option decides is scanned both ways.
TEST(check, defines_on_the_command_line_decide_conditionals) {
    test::temp_dir d;
    // The string file has one text, so a call to 9 or 8 fails whenever its branch is scanned. The
    // finding in the output is thus the sign that the branch was read.
    d.write("a.c", "#ifdef USE_B\nshow(get_stringx(4, 9));\n#endif\n#if LEVEL > 2\nshow(get_stringx(4, 8));\n#endif\n");
    d.write("MODS.STR", string_file(10, {"x"}));
    const struct {
        std::vector<std::string> args;
        // These say whether the findings for texts 9 and 8 are expected.
        bool nine, eight;
    } cases[] = {
        {{}, true, true},
        {{"--undefine=USE_B"}, false, true},
        {{"--define=USE_B", "--define=LEVEL=1"}, true, false},
        {{"--define=LEVEL=3", "--undefine=USE_B"}, false, true},
    };
    // In the second row USE_B is settled and LEVEL is not, so the call to text 8 stays. In the
    // third, LEVEL is 1 and 1 > 2 is false, so it goes; with 3 in the last row it is back.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--bind=4=MODS.STR", "a.c"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const test::run_result r = check(d, args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out.find("get_stringx(4, 9)") != std::string::npos, c.nine) << what << r.out;
        EXPECT_EQ(r.out.find("get_stringx(4, 8)") != std::string::npos, c.eight) << what << r.out;
    }
}

}  // namespace
