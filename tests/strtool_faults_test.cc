// strtool when the host fails it: every kind of host call, failed at its
// nth use, in every step that touches a string file. Never a crash, never
// status 0 with lost or changed data, and a failure names what failed.
#include <dirent.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "tests/store_fixture.h"
#include "tests/strtool_inproc.h"

namespace {

using test::string_file;

// Three records of 10 bytes behind a 3-byte header, 33 bytes in all. The empty second record and
// the short length matter to the tests below: a put to record 5 has to grow the file, and an
// import with another record length changes every offset past the header.
const std::string F = string_file(10, {"one", "", "three"});

// The arguments name F.STR relative to the folder the child process changes into, so one step can
// be run again in a fresh folder for each fault.
struct step {
    const char* name;
    std::vector<std::string> args;
    std::string input;
};

// The sweep picks its import rules by args[0] and uses name just for messages. The put goes to
// record 5 of a 3-record file on purpose, so that the faults also strike while the file grows over
// the gap at record 4. The import changes the record length from 10 to 12, so its result cannot be
// mistaken for the old file.
const step STEPS[] = {
    {"binding", {"count", "F.STR"}, ""},
    {"fetch", {"get", "F.STR", "3"}, ""},
    {"write", {"put", "F.STR", "5", "five"}, ""},
    {"import", {"import", "F.STR"}, "#length 12\n1\tuno\n4\tcuatro\n"},
    {"export", {"export", "F.STR"}, ""},
};

// The position in NAMES is the numeric value of the host_call, so the names must stand in the
// order of the enumeration. The assertion below catches a missing or extra name but not two that
// are swapped; a swap would leave the tests passing and their messages misleading.
const char* kind_name(int k) {
    static const char* const NAMES[] = {"open",   "close",  "read",      "write",        "pread",         "pwrite",
                                        "seek",   "fstat",  "stat",      "lstat",        "readlink",      "opendir",
                                        "readdir", "closedir", "rename", "unlink",       "lock",          "chmod",
                                        "chown",  "sync",   "truncate",  "dup",          "fd_flags",      "isatty",
                                        "clock",  "signal_mask", "signal_action", "umask", "pipe_size", "wall_clock",
                                        "process_id", "raise_signal", "cpu_affinity"};
    static_assert(std::size(NAMES) == static_cast<std::size_t>(platform::host_call::count_), "a name for every call");
    return k < static_cast<int>(std::size(NAMES)) ? NAMES[k] : "?";
}

// True when bytes is a string file of 10-byte records each of which is
// what old or done holds there, or empty past old's end: nothing of either
// is torn or lost.
bool whole_records_of(const std::string& bytes, const std::string& old, const std::string& done) {
    // The header has to be the old one, and what follows a whole number of records: 33 or 53 bytes
    // pass, 37 do not. The size test comes first, so the comparisons and the subtraction work on
    // at least three bytes.
    if (bytes.size() < 3 || bytes.compare(0, 3, old, 0, 3) != 0 || (bytes.size() - 3) % 10 != 0) return false;
    for (std::size_t at = 3; at < bytes.size(); at += 10) {
        const std::string rec = bytes.substr(at, 10);
        // The bound on at is needed because compare throws when its start lies past the end of the
        // string, which happens here as soon as the file has grown beyond old.
        const bool as_old = at < old.size() && old.compare(at, 10, rec) == 0;
        const bool as_done = at < done.size() && done.compare(at, 10, rec) == 0;
        // After a put to record 5 of the 33-byte F, records 4 and 5 start at 33 and 43. If the
        // file was extended but the text not written, record 5 is ten zero bytes: neither old nor
        // done has that there, yet nothing was lost, so it counts as whole.
        const bool empty_past_old = at >= old.size() && rec == std::string(10, '\0');
        if (!as_old && !as_done && !empty_past_old) return false;
    }
    return true;
}

// A clean run of each step tells how many calls of each kind it makes and what it should leave
// behind. Then every one of those calls, up to the twelfth of its kind, is failed in a run of its
// own on a fresh copy of F, and the outcome is compared with the clean one.
TEST(strtool_faults, every_host_call_failed_at_every_step) {
    for (const step& s : STEPS) {
        test::temp_dir clean_dir;
        clean_dir.write("F.STR", F);
        const auto clean = test::run_inproc(clean_dir, s.args, s.input);
        // The counts, output and file of this run are the yardstick for all the faults that
        // follow, so there is no point in going on without it.
        ASSERT_EQ(clean.status, 0) << s.name << ": " << clean.err;
        const std::string done = clean_dir.read("F.STR");

        for (int k = 0; k < static_cast<int>(platform::host_call::count_); ++k) {
            const std::int64_t made = clean.calls[static_cast<std::size_t>(k)];
            // A kind the clean run did not use has a count of 0 and costs no run. The cap of 12
            // keeps steps with many calls of one kind affordable: with 40 reads, the first 12 are
            // failed one after the other.
            for (std::int64_t nth = 1; nth <= made && nth <= 12; ++nth) {
                const std::string where = std::string(s.name) + ", " + kind_name(k) + " #" + std::to_string(nth);
                test::temp_dir dir;
                dir.write("F.STR", F);
                const auto r = test::run_inproc(dir, s.args, s.input, [&](platform::host& os) {
                    os.fail_call(static_cast<platform::host_call>(k), nth, EIO);
                });
                // run_inproc gives -1 when the child was ended by a signal rather than by an exit,
                // so this is where a crash shows.
                ASSERT_NE(r.status, -1) << where << ": no crash";
                const std::string after = dir.read("F.STR");
                // Some calls can fail without harm to the result, so success is allowed here, but
                // then both the output and the file must be exactly those of the clean run.
                if (r.status == 0) {
                    EXPECT_EQ(r.out, clean.out) << where;
                    EXPECT_EQ(after, done) << where;
                } else if (s.args[0] == "import" && k == static_cast<int>(platform::host_call::sync) && after == done) {
                    // Writing the directory out is the one step after the
                    // rename: the new file is in place, whole, and the message
                    // says so rather than "unchanged".
                    EXPECT_EQ(nth, 2) << where;
                    // The file has already been replaced at this point, so the usual ending of an
                    // import error would be false.
                    EXPECT_EQ(r.err.find("unchanged"), std::string::npos) << where << ": " << r.err;
                    EXPECT_NE(r.err.find("F.STR is in place"), std::string::npos) << where << ": " << r.err;
                } else {
                    // For a put this allows the file to be partly grown. The import is held to the
                    // stricter rule below, since it builds a separate file and the old one must
                    // keep every byte until the rename.
                    EXPECT_TRUE(whole_records_of(after, F, done)) << where << ": each record is the old or the new one";
                    if (s.args[0] == "import") {
                        EXPECT_EQ(after, F) << where << ": a failed import changes nothing";
                    }
                    // The fault may strike the string file or one of the streams, and which one
                    // depends on the kind of call and its number, so any of the three names is
                    // accepted.
                    EXPECT_TRUE(r.err.find("F.STR") != std::string::npos ||
                                r.err.find("standard output") != std::string::npos ||
                                r.err.find("standard input") != std::string::npos)
                        << where << ": " << r.err;
                }
                // This holds after success as well as failure, so a temporary file may not outlive
                // the run even where the call that failed was part of the clean-up.
                EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty()) << where << ": nothing left behind";
            }
        }
    }
}

// Standard input that never ends: "y" lines, as from yes(1).
ssize_t endless_yes(int fd, void* into, std::size_t n) {
    // Other descriptors go to the real read, so that just standard input is replaced and the
    // string file is still read as it is.
    if (fd != 0) return ::read(fd, into, n);
    char* p = static_cast<char*>(into);
    for (std::size_t k = 0; k < n; ++k) p[k] = k % 2 ? '\n' : 'y';
    return static_cast<ssize_t>(n);
}

// The first read of standard input hands over a complete, valid listing and the second fails. A
// reader that took the error for the end of the input would find nothing wrong with what it has.
ssize_t two_records_then_reset(int fd, void* into, std::size_t n) {
    if (fd != 0) return ::read(fd, into, n);
    // The count lives as long as the process. Each run_inproc forks, and the parent does not call
    // this function itself, so every child starts from 0.
    static int calls = 0;
    if (++calls > 1) {
        errno = ECONNRESET;
        return -1;
    }
    // These 23 bytes are handed out once. If n were smaller, the rest would be lost, because the
    // next call already reports the error.
    const std::string part = "#length 10\n1\tuno\n2\tdos\n";
    std::memcpy(into, part.data(), std::min(n, part.size()));
    return static_cast<ssize_t>(std::min(n, part.size()));
}

// The input has no end, so an import that gathered the whole listing before checking it would not
// return. Its first line is "y" where the "#length" line has to be.
TEST(strtool_faults, import_stops_at_the_first_bad_line_without_reading_on) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    // The setup function runs in the child after the fork, so the replaced entry is gone with that
    // process and needs no restoring.
    const auto r = test::run_inproc(dir, {"import", "F.STR"}, "", [](platform::host& os) { os.ops().read = endless_yes; });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "strtool: listing line 1: expected \"#length L\" with L from 1 to 255; F.STR is unchanged\n");
    // A replaced entry is still counted, which makes the number of reads a measure of how far the
    // import went: one buffer was enough to refuse the listing.
    EXPECT_EQ(r.calls[static_cast<std::size_t>(platform::host_call::read)], 1);
    EXPECT_EQ(dir.read("F.STR"), F);
}

// Without the check for an error, F.STR would be replaced by the two records that did arrive and
// the command would end with 0. Status 3 rather than 4 says that the reading failed, not that the
// listing was wrong.
TEST(strtool_faults, a_read_error_on_the_listing_is_not_its_end) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    const auto r =
        test::run_inproc(dir, {"import", "F.STR"}, "", [](platform::host& os) { os.ops().read = two_records_then_reset; });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: cannot read the listing from standard input: " + platform::reason(ECONNRESET) +
                         "; F.STR is unchanged\n");
    EXPECT_EQ(dir.read("F.STR"), F);
    EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
}

// Standard error written while import's temporary file is still there is
// marked, so a test sees a message that came before the clean-up.
ssize_t write_marking_litter(int fd, const void* from, std::size_t n) {
    // The search uses the system calls directly and not the host, so it adds nothing to the host's
    // counts and cannot be hit by the fault under test. "." is the test's folder because the child
    // has changed into it.
    if (fd == 2) {
        bool litter = false;
        if (DIR* d = ::opendir(".")) {
            while (const dirent* e = ::readdir(d)) litter = litter || std::strncmp(e->d_name, ".strtool-", 9) == 0;
            ::closedir(d);
        }
        // The mark goes out just before the message itself, so a message written too early reads
        // "[litter] strtool: ..." and no longer equals the expected text.
        if (litter && ::write(2, "[litter] ", 9) != 9) return -1;
    }
    return ::write(fd, from, n);
}

// One way for an import to fail: either call number nth of the given kind fails with error, or,
// with nth 0, the input itself is at fault and kind and error have no effect.
struct import_fault {
    const char* name;
    std::string input;
    platform::host_call kind;
    std::int64_t nth;  // 0: no fault
    int error;
    int status;
    // The whole message, or just its beginning when it ends in "...", for a message whose middle
    // the test does not spell out.
    std::string err;
    bool in_place;  // F.STR is the new file afterwards
};

// Every way an import fails once its temporary file exists: the file is gone
// before the message, and the message says whether F.STR changed.
TEST(strtool_import, cleans_up_before_it_reports) {
    using hc = platform::host_call;
    const std::string input = "#length 12\n1\tuno\n4\tcuatro\n";
    const std::string unchanged = "; F.STR is unchanged\n";
    // nth counts calls of one kind over the whole run, so the order of calls inside the import
    // decides what a case hits: sync 1 is the new file and sync 2 its folder, and a pread added or
    // dropped earlier moves the fault of "read_back" elsewhere. In "too_long" a record of 12 bytes
    // holds 11 of text and the line offers 13. In "bad_line" the third line has no tab.
    const import_fault cases[] = {
        {"lookup", input, hc::lstat, 1, EACCES, 3, "strtool: cannot look up F.STR: " + platform::reason(EACCES) + unchanged,
         false},
        {"header", input, hc::write, 1, ENOSPC, 3, "strtool: could not write F.STR: " + platform::reason(ENOSPC) + unchanged,
         false},
        {"record", input, hc::pwrite, 1, ENOSPC, 3,
         "strtool: could not write F.STR: " + platform::reason(ENOSPC) + unchanged, false},
        {"read_back", input, hc::pread, 8, EIO, 3, "strtool: could not write F.STR: " + platform::reason(EIO) + unchanged,
         false},
        {"mode", input, hc::chmod, 1, EPERM, 3,
         "strtool: cannot give the new F.STR the owner, group and mode of the old one (" + platform::reason(EPERM) + ")" +
             unchanged,
         false},
        {"file_sync", input, hc::sync, 1, EIO, 3,
         "strtool: could not put the new F.STR in place (" + platform::reason(EIO) + ")" + unchanged, false},
        {"rename", input, hc::rename, 1, EXDEV, 3,
         "strtool: could not put the new F.STR in place (" + platform::reason(EXDEV) + ")" + unchanged, false},
        {"folder_sync", input, hc::sync, 2, EIO, 3,
         "strtool: the new F.STR is in place, but its folder could not be written out (" + platform::reason(EIO) +
             "); a power cut may bring the old F.STR back\n",
         true},
        {"bad_line", "#length 12\n1\tuno\nfour\n", hc::open, 0, 0, 4,
         "strtool: listing line 3: expected \"N<TAB>text\"...", false},
        {"too_long", "#length 12\n1\tuno\n2\t0123456789abc\n", hc::open, 0, 0, 4,
         "strtool: listing line 3: the text is longer than the 11 bytes a record holds" + unchanged, false},
    };
    // The calls counted independently of any sweep: two syncs, the file's
    // then its folder's, so a dropped one shows.
    {
        test::temp_dir dir;
        dir.write("F.STR", F);
        const auto clean = test::run_inproc(dir, {"import", "F.STR"}, input);
        ASSERT_EQ(clean.status, 0) << clean.err;
        EXPECT_EQ(clean.calls[static_cast<std::size_t>(hc::sync)], 2);
        // One rename is what swaps the new file in, so a reader of F.STR finds either the old file
        // or the new one and no mixture.
        EXPECT_EQ(clean.calls[static_cast<std::size_t>(hc::rename)], 1);
    }
    // Built without strtool, so the expected bytes do not depend on the code under test. The
    // listing names records 1 and 4, and the two between them must exist and be empty.
    const std::string done = string_file(12, {"uno", "", "", "cuatro"});
    for (const import_fault& c : cases) {
        test::temp_dir dir;
        dir.write("F.STR", F);
        const auto r = test::run_inproc(dir, {"import", "F.STR"}, c.input, [&](platform::host& os) {
            // With the marking write in place, the plain comparison of the message below also
            // checks that the temporary file was removed first.
            os.ops().write = write_marking_litter;
            if (c.nth > 0) os.fail_call(c.kind, c.nth, c.error);
        });
        EXPECT_EQ(r.status, c.status) << c.name;
        // The dots are cut off and the rest must begin the message; its end is checked apart, so
        // the promise that F.STR is unchanged is not skipped for this case.
        if (c.err.ends_with("...")) {
            EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << ": " << r.err;
            EXPECT_TRUE(r.err.ends_with(unchanged)) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        EXPECT_EQ(dir.read("F.STR"), c.in_place ? done : F) << c.name;
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty()) << c.name << ": nothing left behind";
    }
}

// The same for every host call failed at its nth use: no message of a
// failed import is written before its temporary file is gone.
TEST(strtool_import, no_message_comes_before_the_clean_up) {
    const std::string input = "#length 12\n1\tuno\n4\tcuatro\n";
    test::temp_dir clean_dir;
    clean_dir.write("F.STR", F);
    const auto clean = test::run_inproc(clean_dir, {"import", "F.STR"}, input);
    ASSERT_EQ(clean.status, 0) << clean.err;
    for (int k = 0; k < static_cast<int>(platform::host_call::count_); ++k) {
        for (std::int64_t nth = 1; nth <= clean.calls[static_cast<std::size_t>(k)] && nth <= 12; ++nth) {
            test::temp_dir dir;
            dir.write("F.STR", F);
            const auto r = test::run_inproc(dir, {"import", "F.STR"}, input, [&](platform::host& os) {
                os.ops().write = write_marking_litter;
                os.fail_call(static_cast<platform::host_call>(k), nth, EIO);
            });
            const std::string where = std::string(kind_name(k)) + " #" + std::to_string(nth);
            EXPECT_EQ(r.err.find("[litter]"), std::string::npos) << where << ": " << r.err;
            EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty()) << where;
        }
    }
}

// A name found by scanning its folder: when the scan cannot read the
// folder, every command names the file as written and gives the reason,
// and none makes a twin of the file it could not see.
TEST(strtool_faults, a_failed_lookup_is_named_with_its_reason) {
    const std::string why = platform::reason(EACCES);
    // The wording differs with the use: commands that read say "cannot open", put adds "for
    // writing", and import speaks of the lookup and of the file being unchanged.
    const struct {
        std::vector<std::string> args;
        std::string input, err;
    } cases[] = {
        {{"list", "f.str"}, "", "strtool: cannot open f.str: " + why + "\n"},
        {{"get", "f.str", "1"}, "", "strtool: cannot open f.str: " + why + "\n"},
        {{"count", "f.str"}, "", "strtool: cannot open f.str: " + why + "\n"},
        {{"random", "f.str"}, "", "strtool: cannot open f.str: " + why + "\n"},
        {{"export", "f.str"}, "", "strtool: cannot open f.str: " + why + "\n"},
        {{"put", "f.str", "1", "x"}, "", "strtool: cannot open f.str for writing: " + why + "\n"},
        {{"import", "f.str"}, "#length 10\n1\tx\n", "strtool: cannot look up f.str: " + why + "; f.str is unchanged\n"},
    };
    for (const auto& c : cases) {
        test::temp_dir dir;
        dir.write("F.STR", F);
        const auto r = test::run_inproc(dir, c.args, c.input,
                                        [](platform::host& os) { os.fail_call(platform::host_call::opendir, 1, EACCES); });
        EXPECT_EQ(r.status, 3) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(dir.read("F.STR"), F) << c.args[0];
        // A newly made f.str would be a name other than F.STR and so would show up here, as would
        // a leftover temporary file.
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty()) << c.args[0] << ": no twin, no litter";
    }
}

// The error must come from the write itself. The second, clean run on the same file counts the
// reads, as a check made by reading the record back would add to them.
TEST(strtool_faults, put_reports_a_failed_write_without_reading_the_file_back) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    const auto r = test::run_inproc(dir, {"put", "F.STR", "2", "two"}, "",
                                    [](platform::host& os) { os.fail_call(platform::host_call::pwrite, 1, ENOSPC); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: could not write record 2 of F.STR: " + platform::reason(ENOSPC) + "\n");
    // Also needed for the run below, which starts from the same file as the failed one did.
    EXPECT_EQ(dir.read("F.STR"), F);
    const auto clean = test::run_inproc(dir, {"put", "F.STR", "2", "two"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.calls[static_cast<std::size_t>(platform::host_call::pread)], 4)
        << "the header at binding and again under the lock: no record is read back";
}

TEST(strtool_faults, writes_to_standard_output_are_checked) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    // Three different sources of output: a listing, a numbered list and a line that involves no
    // string file. Each must notice that its very first write failed.
    for (const auto& args : std::vector<std::vector<std::string>>{{"export", "F.STR"}, {"list", "F.STR"}, {"--version"}}) {
        const auto r = test::run_inproc(dir, args, "",
                                        [](platform::host& os) { os.fail_call(platform::host_call::write, 1, ENOSPC); });
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_EQ(r.err, "strtool: cannot write standard output: " + platform::reason(ENOSPC) + "\n") << args[0];
    }
    // The same with the real program and a real device: every write to /dev/full fails with
    // ENOSPC. Not every system has it, so the check depends on its being there.
    if (std::filesystem::exists("/dev/full")) {
        const auto full = test::run("/bin/sh", {"-c", std::string(STRTOOL_BIN) + " export F.STR > /dev/full"}, dir.path());
        EXPECT_EQ(full.status, 3);
        EXPECT_EQ(full.err, "strtool: cannot write standard output: " + platform::reason(ENOSPC) + "\n");
    }
    // A standard output closed before the start loses what is written: that
    // is told, as a write to the closed descriptor would be, and the file is
    // left as it was. A command that writes nothing there is not hindered.
    dir.write("T.STR", F);
    // A null err means that standard error must stay empty. The put works on T.STR, so that F.STR
    // can be compared with its original bytes after the loop.
    const struct {
        const char* command;
        int status;
        const char* err;
    } closed[] = {
        {"export F.STR", 3, "strtool: cannot write standard output: "},
        {"--version", 3, "strtool: cannot write standard output: "},
        {"check --bind 4=F.STR", 3, "strtool check: cannot write standard output: "},
        {"put T.STR 2 two", 0, nullptr},
    };
    for (const auto& c : closed) {
        // The shell closes descriptor 1 and then becomes strtool. Since open hands out the lowest
        // free number, the first file opened could become descriptor 1 and receive what was meant
        // for standard output; the comparison of F.STR at the end would show that.
        const auto r = test::run("/bin/sh", {"-c", std::string("exec ") + STRTOOL_BIN + " " + c.command + " >&-"}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.command << ": " << r.err;
        if (c.err) EXPECT_NE(r.err.find(c.err + platform::reason(EBADF) + "\n"), std::string::npos) << c.command << ": " << r.err;
        else EXPECT_EQ(r.err, "") << c.command;
    }
    EXPECT_EQ(dir.read("F.STR"), F);
}

// A file-size limit (ulimit -f) is a write that fails, as a full disk is:
// the command says so and ends with 3, and is not ended half-way by SIGXFSZ.
TEST(strtool_faults, a_file_size_limit_is_a_failed_write_not_a_signal) {
    test::temp_dir dir;
    std::vector<std::string> texts;
    for (int i = 1; i <= 300; ++i) texts.push_back("text number " + std::to_string(i));
    const std::string big = string_file(40, texts);  // 12,003 bytes
    dir.write("BIG.STR", big);
    // Each command has to pass the limit. The export writes 300 lines of at least 13 bytes, so
    // 3,900 or more, and record 1000 starts at 3 + 999 * 40 = 39,963. BIG.STR itself is already
    // larger than the limit, which does not hinder reading it.
    const struct {
        const char* command;  // run by sh in dir after "ulimit -f 2" (1 or 2 KB)
        const char* message;
    } cases[] = {
        {"export BIG.STR > out.txt", "strtool: cannot write standard output: "},
        {"put BIG.STR 1000 far", "strtool: could not write record 1000 of BIG.STR: "},
        {"check --bind 4=BIG.STR --write-baseline base.json", "strtool check: cannot write base.json: "},
    };
    for (const auto& c : cases) {
        const auto r =
            test::run("/bin/sh", {"-c", std::string("ulimit -f 2; exec ") + STRTOOL_BIN + " " + c.command}, dir.path());
        // If SIGXFSZ kept its default action the process would be killed, and neither this status
        // nor the message would appear.
        EXPECT_EQ(r.status, 3) << c.command << ": " << r.err;
        EXPECT_EQ(r.err, c.message + platform::reason(EFBIG) + "\n") << c.command;
        // The failed put must not have extended the file on its way to record 1000.
        EXPECT_EQ(dir.read("BIG.STR"), big) << c.command;
        EXPECT_FALSE(dir.exists("base.json")) << c.command;
    }
}

TEST(strtool_faults, a_directory_as_standard_input_is_a_read_error) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    const auto r = test::run("/bin/sh", {"-c", std::string(STRTOOL_BIN) + " import F.STR < ."}, dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: cannot read the listing from standard input: " + platform::reason(EISDIR) +
                         "; F.STR is unchanged\n");
    EXPECT_EQ(dir.read("F.STR"), F);
}

// A rename onto a symbolic link replaces the link and not the file behind it, so the import has to
// follow the links first and put the new file next to the final target.
TEST(strtool_import, writes_through_symlinks_and_refuses_directories) {
    test::temp_dir dir;
    dir.make_dir("real");
    dir.write("real/G.STR", F);
    std::filesystem::create_symlink("real/G.STR", dir / "L.STR");
    std::filesystem::create_symlink("L.STR", dir / "LL.STR");
    std::filesystem::create_symlink("real", dir / "D.STR");
    std::filesystem::create_symlink("real/NEW.STR", dir / "DANGLING.STR");

    // LL.STR leads to L.STR and that to real/G.STR. Both links must survive and the file at the
    // end of the chain must have the new records.
    auto r = test::run_strtool(dir, {"import", "LL.STR"}, "#length 10\n1\tlinked\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "LL.STR"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "L.STR"));
    EXPECT_EQ(dir.read("real/G.STR"), string_file(10, {"linked"}));

    r = test::run_strtool(dir, {"import", "D.STR"}, "#length 10\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: D.STR is a directory; D.STR is unchanged\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "D.STR"));

    // The target does not exist yet, so this import creates real/NEW.STR through the link rather
    // than replacing the link with a file.
    r = test::run_strtool(dir, {"import", "DANGLING.STR"}, "#length 10\n1\tnew\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("real/NEW.STR"), string_file(10, {"new"}));
    EXPECT_EQ(test::other_names(dir, {"real", "L.STR", "LL.STR", "D.STR", "DANGLING.STR"}).size(), 0u);
}

// The import puts a new file under the name F.STR. Another hard link would go on naming the old
// one, and the two names would part without notice, so the import refuses.
TEST(strtool_import, refuses_a_file_with_hard_links) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    std::filesystem::create_hard_link(dir / "F.STR", dir / "SAME.STR");
    const auto r = test::run_strtool(dir, {"import", "F.STR"}, "#length 10\n1\tx\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: F.STR has 2 hard links, which would keep the old records; F.STR is unchanged\n");
    EXPECT_EQ(dir.read("SAME.STR"), F);
    EXPECT_EQ(dir.read("F.STR"), F);
}

// The same input as endless_yes, but through a real pipe. The shell waits for yes, which ends when
// strtool has exited and the pipe has no reader left; the status is that of the last command in
// the pipeline.
TEST(strtool_import, yes_into_import_stops_at_line_1) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    const auto r = test::run("/bin/sh", {"-c", std::string("yes | ") + STRTOOL_BIN + " import F.STR"}, dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "strtool: listing line 1: expected \"#length L\" with L from 1 to 255; F.STR is unchanged\n");
    EXPECT_EQ(dir.read("F.STR"), F);
}

TEST(strtool_import, refuses_a_listing_with_cr_lf_line_ends) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    // The first listing has the CR on the "#length" line already, the second on a record line
    // after a good first line, so both places must make the check and give the right number.
    for (const auto& [input, line] : {std::pair{"#length 10\r\n1\tx\r\n", "1"}, std::pair{"#length 10\n1\tx\r\n", "2"}}) {
        const auto r = test::run_strtool(dir, {"import", "F.STR"}, input);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, std::string("strtool: listing line ") + line +
                             ": the line ends with a carriage return (CR); a listing has LF line ends only; F.STR is "
                             "unchanged\n");
        EXPECT_EQ(dir.read("F.STR"), F);
    }
    // So a text ending in CR cannot be exported: the import would refuse it.
    dir.write("CR.STR", string_file(10, {"ok", "cr\r"}));
    // Record 1 could be shown, but the output has to be empty: the export must find the bad record
    // before it writes anything, or a cut-off listing would look complete.
    const auto r = test::run_strtool(dir, {"export", "CR.STR"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "strtool: record 2 ends with a carriage return; a listing cannot show it\n");
}

// As root the owner is kept; a user who cannot give the file its owner back
// is refused, and the file stays as it was.
TEST(strtool_import, keeps_the_owner_or_refuses) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    // A new file made by root would belong to root, so an owner, group and mode unlike the
    // defaults show that they were really carried over.
    ASSERT_EQ(::chown((dir / "F.STR").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "F.STR").c_str(), 0640), 0);
    auto r = test::run_strtool(dir, {"import", "F.STR"}, "#length 10\n1\tkept\n");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::stat((dir / "F.STR").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mask drops the file type, which st_mode holds beside the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Owned by root, writable by all, in a folder everyone may write to.
    const std::string kept = string_file(10, {"kept"});
    ASSERT_EQ(::chown((dir / "F.STR").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((dir / "F.STR").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    // This user may read and write F.STR and may create and rename files in the folder, so the one
    // step left to fail is giving the new file to root. The program runs from a copy inside dir,
    // which the last check therefore has to allow for.
    r = test::run(test::copy_into(dir, STRTOOL_BIN), {"import", "F.STR"}, dir.path(), "#length 10\n1\tx\n", 65534);
    if (r.status == test::CANNOT_DROP) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: cannot give the new F.STR the owner, group and mode of the old one (" +
                         platform::reason(EPERM) + "); F.STR is unchanged\n");
    EXPECT_EQ(dir.read("F.STR"), kept);
    EXPECT_EQ(test::other_names(dir, {"F.STR", "run-strtool"}).size(), 0u);
}

// The import is held in its middle by a pipe that stays open: it has been given a good beginning
// but no end of input, so it waits with its temporary file on disk until the signal comes.
TEST(strtool_import, a_signal_removes_the_temporary_file) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        test::temp_dir dir;
        dir.write("F.STR", F);
        // The parent keeps the writing end and closes it after the child is gone. The child closes
        // its own copy, or it would count as a writer to the pipe it reads from.
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            test::limit_child();
            ::dup2(in[0], 0);
            ::close(in[1]);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            // A shell in a test runner may start us with these ignored.
            ::signal(sig, SIG_DFL);
            ::execl(STRTOOL_BIN, STRTOOL_BIN, "import", "F.STR", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        const std::string head = "#length 10\n1\tx\n";
        ASSERT_EQ(::write(in[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // Wait for the temporary file, then stop the import in its middle.
        for (int k = 0; k < 2500 && test::other_names(dir, {"F.STR"}).empty(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The wait above gives up after 2500 turns of 2 ms, about 5 seconds. Without this check,
        // an import that had not yet made its file would pass the test of the clean-up for
        // nothing.
        EXPECT_EQ(test::other_names(dir, {"F.STR"}).size(), 1u) << sig;
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(in[1]);
        // Cleaning up and then exiting with an ordinary status would hide the cause from the
        // parent process, so the child must still die of the signal itself.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": the signal still ends it";
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty()) << sig;
        EXPECT_EQ(dir.read("F.STR"), F) << sig;
    }
}

TEST(strtool_put, waits_for_the_writers_lock) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    // flock belongs to this opening of the file, so it keeps out a put that opens the file for
    // itself. An exclusive lock can be taken on a descriptor opened for reading.
    const int held = ::open((dir / "F.STR").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    test::run_result r;
    // The put blocks until the lock is released, so it needs its own thread. r belongs to that
    // thread until join.
    std::thread put([&] { r = test::run_strtool(dir, {"put", "F.STR", "6", "six"}); });
    // If the put is slow to start, the check below passes without proving anything. The delay can
    // thus miss an error on a busy machine but not report a false one.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(dir.read("F.STR"), F) << "nothing written while another writer holds the lock";
    ::flock(held, LOCK_UN);
    ::close(held);
    put.join();
    EXPECT_EQ(r.status, 0) << r.err;
    // Records 4 and 5 were not named by anyone and must come out empty, not missing.
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"one", "", "three", "", "", "six"}));
}

// Even k write records 2, 4, 6 and 8, odd k write 41, 43, 45 and 47. A writer that worked from a
// file size read before another one grew the file could blank or cut off the other's record, so
// each put has to look at the size under the lock.
TEST(strtool_put, concurrent_puts_keep_every_record) {
    test::temp_dir dir;
    dir.write("F.STR", string_file(10, {"one"}));
    std::vector<std::thread> puts;
    // Sized before the threads start, so each writes to its own element and the vector does not
    // move under them.
    std::vector<test::run_result> results(8);
    for (int k = 0; k < 8; ++k)
        puts.emplace_back([&, k] {
            // Half of them grow the file far past the others.
            const int rec = k % 2 ? 40 + k : 2 + k;
            results[static_cast<std::size_t>(k)] =
                test::run_strtool(dir, {"put", "F.STR", std::to_string(rec), "r" + std::to_string(rec)});
        });
    for (auto& t : puts) t.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    test::store_fixture f;
    f.dir.write("F.STR", dir.read("F.STR"));
    ASSERT_EQ(f.bind(1, "F.STR"), 0);
    // The same rule as in the threads gives the record number, and the text holds that number, so
    // a record that landed in the wrong place shows as well as one that was lost.
    for (int k = 0; k < 8; ++k) {
        const int rec = k % 2 ? 40 + k : 2 + k;
        EXPECT_EQ(f.store.fetch_string(1, static_cast<std::int16_t>(rec)), "r" + std::to_string(rec)) << rec;
    }
    EXPECT_STREQ(f.store.fetch_string(1, 1), "one");
}

TEST(strtool, more_than_32767_records_never_show_under_a_wrong_number) {
    test::temp_dir dir;
    // Element i is record i + 1, so the marked texts are records 1, 32767, 32768 and 65537. The
    // last two do not fit a signed 16-bit number; cut to 16 bits, 65537 becomes 1 and would show
    // the first record's text.
    std::vector<std::string> texts(70000);
    texts[0] = "first";
    texts[32766] = "last addressable";
    texts[32767] = "past the store";
    texts[65536] = "wraps to 1 in 16 bits";
    dir.write("BIG.STR", string_file(30, texts));

    const auto count = test::run_strtool(dir, {"count", "BIG.STR"});
    EXPECT_EQ(count.out, "70000\n");
    const auto list = test::run_strtool(dir, {"list", "BIG.STR"});
    EXPECT_EQ(list.status, 0);
    // The list counts beyond the 16-bit range, so the records around the limit must follow each
    // other with their true numbers and their own texts.
    EXPECT_NE(list.out.find("\n32767> last addressable\n32768> past the store\n32769>\n"), std::string::npos);
    EXPECT_NE(list.out.find("\n65537> wraps to 1 in 16 bits\n"), std::string::npos);
    EXPECT_TRUE(list.out.ends_with("\n70000>\n"));

    const auto exported = test::run_strtool(dir, {"export", "BIG.STR"});
    EXPECT_EQ(exported.status, 4);
    // The refusal has to come before the first line is written, or the reader would be left with a
    // listing that just stops at some record.
    EXPECT_EQ(exported.out, "");
    EXPECT_EQ(exported.err, "strtool: BIG.STR has 70000 records; a listing reaches records 1 to 32767 only, as "
                            "record numbers are 16-bit\n");
    EXPECT_EQ(test::run_strtool(dir, {"random", "BIG.STR"}).status, 4);
    EXPECT_EQ(test::run_strtool(dir, {"get", "BIG.STR", "32767"}).out, "last addressable\n");

    // Up to the limit, what export writes import takes back.
    texts.resize(32767);
    // Exactly the largest number of records a listing may hold, so this would catch a limit that
    // is one too low.
    dir.write("MAX.STR", string_file(30, texts));
    const auto full = test::run_strtool(dir, {"export", "MAX.STR"});
    ASSERT_EQ(full.status, 0) << full.err;
    // COPY.STR does not exist yet, so its record length of 30 can come from the listing alone. The
    // comparison of the bytes below covers the header too.
    const auto back = test::run_strtool(dir, {"import", "COPY.STR"}, full.out);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(dir.read("COPY.STR"), dir.read("MAX.STR"));
}

TEST(strtool, version_and_help_name_the_version) {
    test::temp_dir dir;
    const auto v = test::run_strtool(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "strtool " VORDAX_VERSION "\n");
    EXPECT_NE(test::run_strtool(dir, {"--help"}).out.find("strtool " VORDAX_VERSION "\n"), std::string::npos);
    // The folder is empty, so a status of 2 has to come from the seed that is not a number, and
    // not from the missing F.STR.
    EXPECT_EQ(test::run_strtool(dir, {"--seed", "x", "random", "F.STR"}).status, 2);
}

}  // namespace
