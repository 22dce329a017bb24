// String files under attack from below the store: replaced under a
// binding, failing or short reads, failed length queries, full disks,
// FIFOs and devices, huge sparse files, tight memory, closed standard
// streams and interrupted calls. Programs that could hang or run away run
// in child processes under a time and memory limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "report/program.h"
#include "tests/store_fixture.h"
#include "tests/strtool_inproc.h"
#include "tests/test_util.h"
#include "vordax/string_store.h"

namespace {

using platform::host_call;
using string_store::store_error;
using test::string_file;

using test::SANITIZED;

// The two endings exclude each other: a child that returns 3 gives status 3 and signal 0, and one
// ended by the alarm gives status -1 and signal SIGALRM.
struct limited_result {
    int status = -1;  // exit status, -1 when killed
    int signal = 0;   // the signal that ended it
    std::string out, err;
};

constexpr rlim_t MIB = 1024 * 1024;

// Runs fn in a child process under a time limit (SIGALRM ends a child that
// hangs), an address-space limit when as_limit is given, and a cap on what
// it may write; its standard streams are scratch files.
limited_result in_child(const std::function<int()>& fn, rlim_t as_limit = 0, unsigned seconds = 20,
                        const std::string& input = "") {
    // Files rather than pipes take the output, so a child that prints a lot cannot block on a full
    // pipe while the parent only waits for it.
    const int in = test::scratch_file(input), out = test::scratch_file(""), err = test::scratch_file("");
    // Output still buffered here would be copied into the child by fork and printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Passing this limit raises SIGXFSZ, so a child that writes without end is stopped at 16
        // MiB per file instead of filling the disk.
        const rlimit fsize{16 * MIB, 16 * MIB};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        // Sanitized builds reserve a very large address range at startup, so they run without this
        // limit.
        if (as_limit != 0 && !SANITIZED) {
            const rlimit as{as_limit, as_limit};
            ::setrlimit(RLIMIT_AS, &as);
        }
        ::alarm(seconds);
        // What fn changes in memory stays in the child. Only its return value, as the exit status,
        // its output and the files it touched reach the parent, so tests pack their findings into
        // that number.
        const int status = fn();
        // _exit skips the flushing of stdio and the exit handlers. The flush is therefore done by
        // hand, and the handlers inherited from the test program do not run in the child.
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(in);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    limited_result r;
    // Exactly one of these two applies once waitpid has returned for a child that ended, and the
    // other field keeps its default.
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    r.out = test::slurp(out);
    r.err = test::slurp(err);
    return r;
}

// A program run the same way, in dir.
limited_result run_limited(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                           rlim_t as_limit = 0, unsigned seconds = 20) {
    // The alarm, the resource limits and the redirected streams all survive execv, so the program
    // that replaces the child runs under them too.
    return in_child(
        [&] {
            // 126 stands for a failed chdir and 127 for a failed execv, which keeps both apart
            // from the statuses 0 and 3 that the tests expect of a program.
            if (::chdir(dir.c_str()) != 0) return 126;
            std::vector<char*> argv;
            // execv takes pointers to non-const char but does not change the strings, hence the
            // casts. The strings must live until the call, which holds because program and args
            // outlast the lambda.
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            // Reached only when execv fails, since on success it does not return.
            return 127;
        },
        as_limit, seconds);
}

// A file of the given length made of a hole after a header for 1-byte
// records; false when the file system cannot hold it.
bool sparse_file(const std::string& path, off_t length) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // ftruncate beyond the end extends the file with a hole that reads as zeros, so a file of
    // several GiB takes almost no disk space and is made at once.
    const bool ok = ::write(fd, "\xFF\xFF\x01", 3) == 3 && ::ftruncate(fd, length) == 0;
    ::close(fd);
    return ok;
}

// Puts path's new bytes in place as an import does: a new file renamed
// over the old one.
void replace_file(const test::temp_dir& dir, const std::string& name, const std::string& bytes) {
    dir.write(name + ".new", bytes);
    // The rename gives the path a new inode. A descriptor opened before it still reads the old
    // bytes, and only a new open of the path sees the new ones.
    ASSERT_EQ(::rename((dir / (name + ".new")).c_str(), (dir / name).c_str()), 0);
}

// Text k lands at index k - 1, so numbered("old", 6) puts "old 3" at index 2, the text of record
// 3.
std::vector<std::string> numbered(const std::string& stem, int n) {
    std::vector<std::string> texts;
    for (int k = 1; k <= n; ++k) texts.push_back(stem + " " + std::to_string(k));
    return texts;
}

class string_file_faults : public testing::Test, protected test::store_fixture {};

// --- Another file under the path ---------------------------------------

TEST_F(string_file_faults, a_fetch_learns_the_geometry_of_a_file_renamed_into_place) {
    dir.write("F.STR", string_file(20, numbered("old", 6)));
    ASSERT_EQ(bind(2, "F.STR", 1), 0);
    EXPECT_STREQ(store.fetch_string(2, 3), "old 3");
    replace_file(dir, "F.STR", string_file(10, numbered("replaced", 8)));
    // At 10 bytes a record, record 3 starts at 3 + 2 * 10 = 23; with the old length of 20 the
    // fetch would start at 43, inside the wrong text. "replaced 3" also fills its 10 bytes
    // completely, so the file holds no NUL to end it.
    EXPECT_STREQ(store.fetch_string(2, 3), "replaced 3");
    EXPECT_EQ(store.record_length(2), 10);
    EXPECT_EQ(store.record_count(2), 8);
}

TEST_F(string_file_faults, a_header_rewritten_in_place_is_learned_again) {
    dir.write("F.STR", string_file(20, numbered("old", 6)));
    ASSERT_EQ(bind(3, "F.STR"), 0);
    // Truncating and writing through the same path keeps the inode, unlike a rename. The new
    // record length can then be learned only from the file's contents, not from a change of
    // identity.
    const int fd = ::open((dir / "F.STR").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const std::string bytes = string_file(10, numbered("rw", 9));
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    EXPECT_STREQ(store.fetch_string(3, 3), "rw 3");
}

TEST_F(string_file_faults, a_write_uses_the_geometry_of_the_file_it_writes) {
    dir.write("F.STR", string_file(20, numbered("old", 4)));
    ASSERT_EQ(bind(1, "F.STR", 1), 0);
    const std::string imported = string_file(10, numbered("imp", 6));
    replace_file(dir, "F.STR", imported);
    // Record 2 of the new file starts at byte 13. The length of 20 learned at binding would put
    // the text at byte 23, over record 3.
    ASSERT_TRUE(store.store_string(1, 2, "put 2"));
    std::vector<std::string> expect = numbered("imp", 6);
    expect[1] = "put 2";
    EXPECT_EQ(dir.read("F.STR"), string_file(10, expect));
}

// The lock of a put is where an import's rename lands: this one renames a
// file of another record length into place just before the put locks.
std::string g_dir;
// Only a request for an exclusive lock sets off the rename, and only the first one in the process,
// because done is static. The lock itself is then taken on fd, which still refers to the file that
// was just replaced, so the put has to notice that the path now leads elsewhere.
int flock_after_an_import(int fd, int op) {
    static bool done = false;
    if (!done && (op & LOCK_EX)) {
        done = true;
        const std::string from = g_dir + "/F.STR.new", to = g_dir + "/F.STR";
        if (::rename(from.c_str(), to.c_str()) != 0) return -1;
    }
    return ::flock(fd, op);
}

TEST(string_file_race, strtool_put_after_an_import_changed_the_record_length) {
    test::temp_dir dir;
    dir.write("F.STR", string_file(100, numbered("old", 5)));
    dir.write("F.STR.new", string_file(50, numbered("imp", 10)));
    // The hook gets only a descriptor and an operation, so the directory has to reach it through a
    // global.
    g_dir = dir.path();
    const auto r = test::run_inproc(dir, {"put", "F.STR", "3", "put 3"}, "",
                                    [](platform::host& os) { os.ops().flock = flock_after_an_import; });
    EXPECT_EQ(r.status, 0) << r.err;
    // Record 3 of the imported file starts at 3 + 2 * 50 = 103. The old length of 100 would give
    // 203, which is record 5 of the new file.
    std::vector<std::string> expect = numbered("imp", 10);
    expect[2] = "put 3";
    EXPECT_EQ(dir.read("F.STR"), string_file(50, expect)) << "no record of the imported file is overwritten";
}

TEST(string_file_c_interface, fetch_string_follows_a_file_replaced_with_another_record_length) {
    test::temp_dir dir;
    dir.write("C.STR", string_file(40, numbered("first", 6)));
    ASSERT_EQ(open_string_file(5, dir.path().c_str(), "C.STR", 0), 0);
    EXPECT_STREQ(fetch_string(5, 3), "first 3");
    replace_file(dir, "C.STR", string_file(12, numbered("replaced", 7)));
    EXPECT_STREQ(fetch_string(5, 3), "replaced 3");
    // These functions take no store, so their bindings are shared by the whole process; closing
    // them here keeps file number 5 from staying bound for later tests.
    close_string_files();
}

// --- Writes that fail ---------------------------------------------------

TEST(string_file_write_faults, a_put_that_fails_while_padding_leaves_the_file_as_it_was) {
    const std::string ten = string_file(10, numbered("t", 10));
    // The file has 10 records, so record 200 needs 189 empty ones, 11 to 199, before it. With one
    // pwrite per record, the 190th is the text itself, and the smaller numbers fail at the start
    // of the padding or within it.
    for (const std::int64_t nth : {1, 2, 49, 190}) {
        test::temp_dir dir;
        dir.write("F.STR", ten);
        const auto r = test::run_inproc(dir, {"put", "F.STR", "200", "t200"}, "", [nth](platform::host& os) {
            os.fail_call(host_call::pwrite, nth, ENOSPC);
        });
        EXPECT_EQ(r.status, 3) << nth;
        EXPECT_EQ(r.err, "strtool: could not write record 200 of F.STR: " + platform::reason(ENOSPC) + "\n") << nth;
        EXPECT_EQ(dir.read("F.STR"), ten) << "write #" << nth << ": cut back to its length before the put";
    }
}

TEST_F(string_file_faults, a_failed_write_through_the_store_says_so_and_keeps_the_count) {
    const std::string ten = string_file(10, numbered("t", 10));
    dir.write("F.STR", ten);
    ASSERT_EQ(bind(2, "F.STR", 1), 0);
    // Record 100 needs 89 empty records before it, so the 30th write fails in the middle of the
    // padding, when the file has already grown.
    os.fail_call(host_call::pwrite, 30, ENOSPC);
    EXPECT_FALSE(store.store_string(2, 100, "x"));
    EXPECT_EQ(store.error().kind, store_error::cannot_write);
    EXPECT_EQ(store.error().system, ENOSPC);
    EXPECT_EQ(store.record_count(2), 10);
    EXPECT_EQ(dir.read("F.STR"), ten);
    // The fault hits a single call, so this write goes through, adding an empty record 11 on the
    // way, and its success clears the error.
    EXPECT_TRUE(store.store_string(2, 12, "twelve"));
    EXPECT_FALSE(store.error());
}

// --- Reads that fail: not the same as a missing text --------------------

TEST_F(string_file_faults, a_failed_read_is_told_from_a_missing_text) {
    dir.write("F.STR", string_file(10, {"one", "", "three"}));
    ASSERT_EQ(bind(4, "F.STR", 1), 0);
    EXPECT_STREQ(store.fetch_string(4, 2), "");
    EXPECT_FALSE(store.error()) << "an empty record is simply missing";
    EXPECT_STREQ(store.fetch_string(4, 9), "");
    EXPECT_FALSE(store.error()) << "so is one past the end";
    // Failures of open and of fstat are both reported as cannot_open; only a failed read of the
    // bytes is cannot_read.
    const struct {
        host_call kind;
        store_error::kind_t expect;
    } cases[] = {{host_call::open, store_error::cannot_open},
                 {host_call::fstat, store_error::cannot_open},
                 {host_call::pread, store_error::cannot_read}};
    for (const auto& c : cases) {
        // The count starts when the fault is set, so 1 means the next call of that kind, whatever
        // the binding and earlier fetches have used.
        os.fail_call(c.kind, 1, EIO);
        EXPECT_STREQ(store.fetch_string(4, 1), "") << static_cast<int>(c.kind);
        EXPECT_EQ(store.error().kind, c.expect) << static_cast<int>(c.kind);
        EXPECT_EQ(store.error().system, EIO) << static_cast<int>(c.kind);
        EXPECT_STREQ(store.fetch_string(4, 1), "one") << "the next fetch reads again";
    }
}

TEST(string_file_c_interface, errno_tells_a_read_error_from_a_missing_text) {
    test::temp_dir dir;
    dir.write("E.STR", string_file(10, {"one", ""}));
    ASSERT_EQ(open_string_file(6, dir.path().c_str(), "E.STR", 0), 0);
    // A stale value is planted first, to show that a fetch of an empty record sets errno to 0
    // itself and does not just leave it alone.
    errno = EBADF;
    EXPECT_STREQ(fetch_string(6, 2), "");
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(::chmod((dir / "E.STR").c_str(), 0), 0);
    // Root may open a file whatever its mode, so the EACCES check makes sense only for other
    // users.
    if (::geteuid() != 0) {
        EXPECT_STREQ(fetch_string(6, 1), "");
        EXPECT_EQ(errno, EACCES);
    }
    ::unlink((dir / "E.STR").c_str());
    EXPECT_STREQ(fetch_string(6, 1), "");
    EXPECT_EQ(errno, ENOENT) << "a bound file that no longer opens cannot be read";
    close_string_files();
}

// vordax in a child process whose host fails the nth call of a kind on the
// string file.
struct string_fault {
    // nth counts from 1. fd follows the string file's open descriptor and is -1 while there is
    // none. seen counts the matching calls so far.
    host_call kind;
    int nth;
    int fd = -1;
    int seen = 0;
};
string_fault g_fault;

bool fail_string_call(host_call kind, int fd) {
    // The order of the tests matters: seen grows only for the right kind on the right descriptor.
    // With nth 2, the first such call passes, the second fails with EIO, and later ones pass
    // because seen has moved beyond nth.
    if (kind != g_fault.kind || fd != g_fault.fd || ++g_fault.seen != g_fault.nth) return false;
    errno = EIO;
    return true;
}

platform::host_ops string_file_faulty_ops() {
    platform::host_ops ops = platform::system_ops();
    ops.open = [](const char* path, int flags, mode_t mode) -> int {
        const bool target = std::string(path).find("MODS.STR") != std::string::npos;
        // An open has no descriptor to match yet, so it is recognised by its path and counted here
        // instead of in fail_string_call.
        if (target && g_fault.kind == host_call::open && ++g_fault.seen == g_fault.nth) {
            errno = EIO;
            return -1;
        }
        const int fd = ::open(path, flags, mode);
        // Remembered only for a successful open, so that fstat and pread calls on the string file
        // can be told from those on other files.
        if (target && fd >= 0) g_fault.fd = fd;
        return fd;
    };
    // A descriptor number is the string file's only while it is open: the
    // report may get the same number next.
    ops.close = [](int fd) -> int {
        if (fd == g_fault.fd) g_fault.fd = -1;
        return ::close(fd);
    };
    ops.fstat = [](int fd, struct stat* st) -> int { return fail_string_call(host_call::fstat, fd) ? -1 : ::fstat(fd, st); };
    ops.pread = [](int fd, void* into, std::size_t n, off_t at) -> ssize_t {
        return fail_string_call(host_call::pread, fd) ? -1 : ::pread(fd, into, n, at);
    };
    return ops;
}

TEST(string_file_vordax, a_read_error_on_the_string_file_ends_the_run_with_status_3) {
    const std::string strings = string_file(100, {"one", "two", "three"});
    // The file has three records, so the second call asks for a text that is merely missing,
    // between two that exist. The run must tell a read error from that case.
    const std::string source = "a = get_stringx(4,1);\r\nb = get_stringx(4,7);\r\nc = get_stringx(4,3);\r\n";
    // The binding makes open #1, fstat #1 and preads #1 and #2; a fetch
    // comes after them.
    const struct {
        host_call kind;
        int nth;
    } cases[] = {{host_call::open, 2}, {host_call::open, 3}, {host_call::fstat, 2}, {host_call::pread, 3}, {host_call::pread, 4}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(static_cast<int>(c.kind)) + " #" + std::to_string(c.nth);
        test::temp_dir dir;
        dir.write("BBS.C", source);
        dir.write("MODS.STR", strings);
        dir.write("STR_DUPE.RPT", "earlier\r\n");
        const auto r = in_child([&] {
            if (::chdir(dir.path().c_str()) != 0) return 126;
            // Set after the fork, so each case starts with seen at 0 and no descriptor, and the
            // parent's copy is never touched.
            g_fault = string_fault{c.kind, c.nth};
            platform::host os(string_file_faulty_ops());
            const char* argv[] = {"vordax"};
            return report::run_program(os, 1, argv);
        });
        EXPECT_EQ(r.status, 3) << what;
        // The console writes each LF as CR LF.
        const std::string tail = "ERROR!\r\r\n\r\r\n  Could not read MODS.STR file\r\r\n";
        // The size is checked first because the subtraction is unsigned and would wrap for an
        // output shorter than the tail. Only the end is compared, so whatever the program prints
        // before the error does not matter.
        EXPECT_TRUE(r.out.size() >= tail.size() && r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
            << what << ": " << r.out;
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), "earlier\r\n") << what << ": nothing appended";
        EXPECT_EQ(dir.read("MODS.STR"), strings) << what;
    }
}

// --- Short reads --------------------------------------------------------

ssize_t one_byte_pread(int fd, void* into, std::size_t n, off_t at) { return ::pread(fd, into, n > 0 ? 1 : 0, at); }

// A pread that returns one byte at a time is a legal short read. Each command runs once with the
// normal call to get the expected output, and then must print the same with the short one.
TEST(string_file_short_reads, are_read_again_until_the_bytes_are_there) {
    const std::string f = string_file(10, {"one", "", "three"});
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"export", "F.STR"}, {"list", "F.STR"}, {"get", "F.STR", "3"}, {"count", "F.STR"}}) {
        test::temp_dir dir;
        dir.write("F.STR", f);
        const auto clean = test::run_inproc(dir, args);
        ASSERT_EQ(clean.status, 0) << args[0];
        const auto r = test::run_inproc(dir, args, "", [](platform::host& os) { os.ops().pread = one_byte_pread; });
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_EQ(r.out, clean.out) << args[0];
    }
    test::temp_dir dir;
    dir.write("F.STR", f);
    // Record 5 belongs at 3 + 4 * 10 = 43, with an empty record 4 before it. Taking a one-byte
    // read for the whole header or for the end of the file would move the text or lose records.
    const auto put = test::run_inproc(dir, {"put", "F.STR", "5", "five"}, "",
                                      [](platform::host& os) { os.ops().pread = one_byte_pread; });
    EXPECT_EQ(put.status, 0);
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"one", "", "three", "", "five"})) << "written at the right offsets";
}

// --- Failed length queries ----------------------------------------------

TEST(string_file_length_faults, a_failed_length_query_fails_a_writable_binding) {
    // Both fstat and seek can yield a length, so both are tried. If the binding makes fewer than
    // nth calls of a kind, no fault occurs and the success branch applies.
    for (const host_call kind : {host_call::fstat, host_call::seek}) {
        for (int nth = 1; nth <= 4; ++nth) {
            test::store_fixture f;
            f.dir.write("EMPTY.STR", "");
            f.os.fail_call(kind, nth, EIO);
            const std::string what = std::to_string(static_cast<int>(kind)) + " #" + std::to_string(nth);
            if (f.bind(1, "EMPTY.STR", 1) == 0) {
                EXPECT_EQ(f.store.record_length(1), 100) << what << ": a new file has 100-byte records";
                EXPECT_EQ(f.dir.read("EMPTY.STR"), std::string("\xFF\xFF\x64", 3)) << what;
            } else {
                EXPECT_TRUE(f.store.error()) << what;
                // A failed binding may leave the file empty or with a complete header (0x64 is
                // 100), but not with part of a header.
                const std::string left = f.dir.read("EMPTY.STR");
                EXPECT_TRUE(left.empty() || left == std::string("\xFF\xFF\x64", 3)) << what;
            }
        }
    }
}

// Counts the draws and always returns 0, which picks the first record, so a successful pick has a
// known text.
class counting_random : public platform::random_source {
public:
    int draws = 0;
    std::int16_t next() override {
        ++draws;
        return 0;
    }
};

TEST(string_file_length_faults, a_pick_whose_length_fails_draws_nothing_and_keeps_the_count) {
    for (const host_call kind : {host_call::fstat, host_call::seek}) {
        for (int nth = 1; nth <= 3; ++nth) {
            test::temp_dir dir;
            dir.write("R.STR", string_file(10, {"one", "two", "three"}));
            platform::host os;
            platform::path_lookup paths{os};
            platform::binary_files files{paths};
            // The parts are put together by hand instead of through store_fixture, because the kit
            // there brings its own random source and this test has to count the draws.
            counting_random random;
            string_store::store s(files, random);
            ASSERT_EQ(s.open_string_file(2, dir.path().c_str(), "R.STR", 0), 0);
            os.fail_call(kind, nth, EIO);
            const std::string what = std::to_string(static_cast<int>(kind)) + " #" + std::to_string(nth);
            const std::string text = s.pick_random_string(2);
            // Whether the fault lands inside the pick depends on how many calls of this kind it
            // makes, so both outcomes are accepted. They must be consistent, though: an error goes
            // with no draw, so the random sequence does not move on, and a text goes with exactly
            // one.
            if (text.empty()) {
                EXPECT_TRUE(s.error()) << what;
                EXPECT_EQ(random.draws, 0) << what;
            } else {
                EXPECT_EQ(text, "one") << what;
                EXPECT_EQ(random.draws, 1) << what;
            }
            EXPECT_EQ(s.record_count(2), 3) << what;
            EXPECT_STREQ(s.fetch_string(2, 3), "three") << what << ": later fetches still find their texts";
        }
    }
}

// --- Not a regular file -------------------------------------------------

TEST(string_file_kinds, a_fifo_or_device_is_refused_without_blocking) {
    test::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "P.STR").c_str(), 0644), 0);
    const auto r = in_child(
        [&] {
            test::store_fixture f;
            // Counts the failed checks, at most 8 for two paths, two modes and two checks each. It
            // becomes the exit status, so 0 means that all of them held.
            int bad = 0;
            for (const char* path : {"P.STR", "/dev/null"}) {
                for (std::int16_t writable : {0, 1}) {
                    const std::string full = path[0] == '/' ? path : dir / path;
                    // The name is already a full path, so no directory is given.
                    if (f.store.open_string_file(2, nullptr, full.c_str(), writable) != -1) ++bad;
                    if (f.store.error().kind != store_error::not_regular) ++bad;
                }
            }
            return bad;
        },
        0, 10);
    EXPECT_EQ(r.signal, 0) << "no open waits for a writer";
    EXPECT_EQ(r.status, 0);
}

TEST(string_file_kinds, strtool_refuses_a_fifo_for_every_command) {
    test::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "P.STR").c_str(), 0644), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{"list", "P.STR"},
                                                                 {"get", "P.STR", "1"},
                                                                 {"put", "P.STR", "1", "x"},
                                                                 {"count", "P.STR"},
                                                                 {"random", "P.STR"},
                                                                 {"export", "P.STR"}}) {
        // The built program runs in its own process, so a command that blocks on the FIFO is ended
        // by the alarm after 10 seconds and shows up as a signal, not as a test run that never
        // ends.
        const auto r = run_limited(STRTOOL_BIN, args, dir.path(), 0, 10);
        EXPECT_EQ(r.signal, 0) << args[0] << ": it must not wait on the FIFO";
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_EQ(r.err, "strtool: P.STR is not a regular file\n") << args[0];
    }
    // Reading /dev/zero never reaches an end, so a count that looked for one by reading would run
    // until the time limit.
    const auto dev = run_limited(STRTOOL_BIN, {"count", "/dev/zero"}, dir.path(), 0, 10);
    EXPECT_EQ(dev.status, 3);
    EXPECT_EQ(dev.err, "strtool: /dev/zero is not a regular file\n");
}

TEST(string_file_kinds, vordax_with_a_fifo_as_the_string_file_does_not_hang) {
    test::temp_dir dir;
    dir.write("BBS.C", "a = get_stringx(4,1);\r\n");
    ASSERT_EQ(::mkfifo((dir / "MODS.STR").c_str(), 0644), 0);
    const auto r = run_limited(VORDAX_BIN, {}, dir.path(), 0, 10);
    EXPECT_EQ(r.signal, 0);
    // A FIFO in place of the string file does not count as a read error: the run ends with 0,
    // where a failing read ends it with 3.
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "MODS.STR").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
}

// --- Big files and little memory ----------------------------------------

TEST(string_file_big, count_goes_past_2_gib) {
    test::temp_dir dir;
    // The LL suffix makes the product 64-bit; as an int it would overflow.
    const off_t length = 5LL * 1024 * 1024 * 1024;
    if (!sparse_file(dir / "BIG.STR", length)) GTEST_SKIP() << "no sparse 5 GiB file here";
    const auto r = run_limited(STRTOOL_BIN, {"count", "BIG.STR"}, dir.path(), 256 * MIB, 20);
    EXPECT_EQ(r.status, 0) << r.err;
    // Records are 1 byte long, so the count is the length less the 3-byte header, 5368709117,
    // which does not fit in 32 bits. The 256 MiB limit also rules out counting by loading the
    // whole file.
    EXPECT_EQ(r.out, std::to_string(length - 3) + "\n");
}

TEST(string_file_big, list_out_of_memory_is_an_error_with_a_status) {
    test::temp_dir dir;
    if (SANITIZED) GTEST_SKIP() << "needs an address-space limit";
    if (!sparse_file(dir / "BIG.STR", 3LL * 1024 * 1024 * 1024)) GTEST_SKIP() << "no sparse 3 GiB file here";
    // The file is six times the address-space limit, so it cannot be held in memory whole. The
    // program must turn the failed allocation into its message and status 3; an uncaught bad_alloc
    // would abort it and show as a signal.
    const auto r = run_limited(STRTOOL_BIN, {"list", "BIG.STR"}, dir.path(), 512 * MIB, 20);
    EXPECT_EQ(r.signal, 0) << "no abort";
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: not enough memory to read BIG.STR\n");
}

// Throws only for standard input, where the import text comes from, so reads from other
// descriptors still work.
ssize_t read_runs_out_of_memory(int fd, void* into, std::size_t n) {
    if (fd == 0) throw std::bad_alloc();
    return ::read(fd, into, n);
}

TEST(string_file_big, strtool_catches_running_out_of_memory_anywhere) {
    test::temp_dir dir;
    dir.write("F.STR", string_file(10, {"one"}));
    // The exception starts inside a read, not at an allocation made by the import code itself, so
    // it has to pass through the whole command. On the way the temporary file must be removed and
    // F.STR left alone.
    const auto r = test::run_inproc(dir, {"import", "F.STR"}, "#length 10\n",
                                    [](platform::host& os) { os.ops().read = read_runs_out_of_memory; });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "strtool: out of memory\n");
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"one"}));
    EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty()) << "the temporary file is gone";
}

TEST(string_file_big, string_count_is_clamped_to_the_reachable_records) {
    test::temp_dir dir;
    dir.write("W.STR", string_file(1, std::vector<std::string>(40000, "")));
    ASSERT_EQ(open_string_file(3, dir.path().c_str(), "W.STR", 0), 0);
    EXPECT_EQ(string_count(3), 32767);
    close_string_files();
    test::store_fixture f;
    f.dir.write("W.STR", string_file(1, std::vector<std::string>(40000, "")));
    ASSERT_EQ(f.bind(1, "W.STR"), 0);
    // 32767 is the highest record number a 16-bit signed value can hold. string_count stops there,
    // while record_count gives all 40000 records in the file.
    EXPECT_EQ(f.store.string_count(1), 32767);
    EXPECT_EQ(f.store.record_count(1), 40000);
}

// --- Descriptors and interrupted calls ----------------------------------

TEST(string_file_descriptors, standard_error_and_output_are_never_handed_out) {
    test::temp_dir dir;
    dir.write("F.STR", string_file(10, {"one"}));
    for (const std::vector<int>& closed : {std::vector<int>{2}, std::vector<int>{1, 2}}) {
        const auto r = in_child([&] {
            // open returns the lowest free number, so after this a plain open could return 1 or 2
            // for a string file, and anything printed to standard output or error would then be
            // written into it.
            for (int fd : closed) ::close(fd);
            // Each check sets its own bit, so the exit status names the ones that failed: 12, for
            // example, would mean a wrong text (4) and a closed number in use again (8).
            int bad = 0;
            platform::host os;
            const int fd = os.open((dir / "F.STR").c_str(), O_RDONLY);
            if (fd <= 2) bad |= 1;
            test::store_fixture f;
            if (f.store.open_string_file(0, dir.path().c_str(), "F.STR", 1) != 0) bad |= 2;  // file 0 stays open
            if (std::string(f.store.fetch_string(0, 1)) != "one") bad |= 4;
            // F_GETFD fails on a number that is not open, so any other result means something took
            // the place of a closed stream. File 0 is still held open at this point, which makes
            // the check count for its descriptor too.
            for (int c : closed)
                if (::fcntl(c, F_GETFD) != -1) bad |= 8;  // still closed: nothing landed there
            return bad;
        });
        EXPECT_EQ(r.status, 0) << closed.size() << " closed";
    }
}

// Counts the calls to both hooks below since the last reset. Only the first call after a reset is
// interrupted, so a test sets it back to 0 before each operation it wants interrupted.
int g_interrupts = 0;
ssize_t interrupted_read(int fd, void* into, std::size_t n) {
    if (g_interrupts++ == 0) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, into, n);
}
ssize_t interrupted_pread(int fd, void* into, std::size_t n, off_t at) {
    if (g_interrupts++ == 0) {
        errno = EINTR;
        return -1;
    }
    return ::pread(fd, into, n, at);
}

TEST(string_file_descriptors, one_interrupted_read_is_read_again) {
    test::temp_dir dir;
    dir.write("F.STR", string_file(10, {"one"}));
    platform::host os;
    os.ops().read = interrupted_read;
    os.ops().pread = interrupted_pread;
    const int fd = os.open((dir / "F.STR").c_str(), O_RDONLY);
    ASSERT_GE(fd, 3);
    char buf[3];
    g_interrupts = 0;
    EXPECT_EQ(os.read(fd, buf, 3), 3);
    // One interrupted call and one that succeeds make 2; a higher number would mean needless
    // reads.
    EXPECT_EQ(g_interrupts, 2);
    g_interrupts = 0;
    // Offset 3 is the first byte after the header, so the three bytes are the start of record 1.
    EXPECT_EQ(os.pread(fd, buf, 3, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    EXPECT_EQ(g_interrupts, 2);
    os.close(fd);
    // And through strtool's standard input.
    g_interrupts = 0;
    // The first read through the hook is interrupted, so the import succeeds only if that read is
    // tried again; the new text in F.STR shows that the whole input arrived.
    const auto r = test::run_inproc(dir, {"import", "F.STR"}, "#length 10\n1\tuno\n",
                                    [](platform::host& h) { h.ops().read = interrupted_read; });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"uno"}));
}

}  // namespace
