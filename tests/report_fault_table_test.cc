// Every host call of the report's own steps (STR_MOD.CFG, the source, the
// report and its spool, the console), failed one at a time: never a crash,
// never status 0 with a report that differs, nothing appended on a failure,
// and the message names the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "report/program.h"
#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

using platform::host_call;

// The call to fail: the nth call of kind on the file whose name holds target.
struct fault_plan {
    // Part of a path to look for, or a marker: "<spool>" is known by its open flags or its name,
    // and "<console>" matches no path at all.
    const char* target = "";
    host_call kind = host_call::open;
    // Counted from 1: seen is raised before the comparison, so the default 0 is never met and a
    // default plan lets every call through.
    int nth = 0;
    int error = EIO;
    int seen = 0;
    int fd = -1;  // the target's descriptor once open
};
// Shared by the lambdas in faulty_ops, which capture nothing. A new value is assigned before each
// run, since seen and fd would otherwise carry over from the last one.
fault_plan plan;

// The order of the tests matters: ++plan.seen runs only when kind and descriptor both fit, so
// other calls do not count. With nth 2 the first fitting call passes at seen 1, the second fails,
// and the third passes again at seen 3.
bool fail_now(host_call kind, int fd) {
    if (kind != plan.kind || fd != plan.fd || ++plan.seen != plan.nth) return false;
    errno = plan.error;
    return true;
}

bool names_target(const char* path, int flags) {
    const std::string name = path;
    // O_TMPFILE includes the O_DIRECTORY bit on Linux, so the full mask is compared; a test for
    // any common bit would take an opened folder for the spool.
    if (std::string(plan.target) == "<spool>") return (flags & O_TMPFILE) == O_TMPFILE || name.find(".vordax-spool") != std::string::npos;
    return std::string(plan.target) != "<console>" && name.find(plan.target) != std::string::npos;
}

platform::host_ops faulty_ops() {
    platform::host_ops ops = platform::system_ops();
    ops.open = [](const char* path, int flags, mode_t mode) -> int {
        // No descriptor exists yet, so open is counted here by name and not in fail_now.
        if (plan.kind == host_call::open && names_target(path, flags) && ++plan.seen == plan.nth) {
            errno = plan.error;
            return -1;
        }
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 && names_target(path, flags)) plan.fd = fd;
        return fd;
    };
    ops.read = [](int fd, void* into, std::size_t n) -> ssize_t {
        return fail_now(host_call::read, fd) ? -1 : ::read(fd, into, n);
    };
    ops.write = [](int fd, const void* from, std::size_t n) -> ssize_t {
        return fail_now(host_call::write, fd) ? -1 : ::write(fd, from, n);
    };
    ops.pread = [](int fd, void* into, std::size_t n, off_t at) -> ssize_t {
        return fail_now(host_call::pread, fd) ? -1 : ::pread(fd, into, n, at);
    };
    ops.flock = [](int fd, int op) -> int { return fail_now(host_call::lock, fd) ? -1 : ::flock(fd, op); };
    ops.fstat = [](int fd, struct stat* st) -> int { return fail_now(host_call::fstat, fd) ? -1 : ::fstat(fd, st); };
    ops.ftruncate = [](int fd, off_t n) -> int { return fail_now(host_call::truncate, fd) ? -1 : ::ftruncate(fd, n); };
    ops.dup_above = [](int fd, int floor) -> int {
        return fail_now(host_call::dup, fd) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    };
    ops.close = [](int fd) -> int {
        // Asked before the descriptor is forgotten, because fail_now compares it with plan.fd. The
        // real close follows in either case, so a close reported as failed leaves no descriptor
        // open in the test process.
        const bool fail = fail_now(host_call::close, fd);
        if (fd == plan.fd && fd != 1) plan.fd = -1;  // the number may go to another file next
        ::close(fd);
        return fail ? -1 : 0;
    };
    return ops;
}

// One row of the table. Each kind is crossed with each error and with nth 1 to 4, so the
// STR_DUPE.RPT row alone, with 7 kinds and 4 errors, makes 112 runs.
struct step {
    const char* target;
    std::vector<host_call> kinds;
    std::vector<int> errors;
};

// Texts 1 to 3 exist, so of the two calls in the generated source the one for 2 finds a string and
// the one for 9 does not.
const std::string STRINGS = test::string_file(100, {"one", "two", "three"});

class report_faults : public testing::Test {
protected:
    // One in-process run; its console goes to a memory file.
    int run(std::string& console) {
        // The run's console is descriptor 1 itself, so the real one is kept aside and put back
        // before the test prints anything more.
        const int saved = ::dup(1);
        const int out = test::capture_file();
        ::dup2(out, 1);
        int status;
        {
            platform::host os(faulty_ops());
            const char* argv[] = {"vordax"};
            status = report::run_program(os, 1, argv);
        }
        ::dup2(saved, 1);
        ::close(saved);
        console = test::captured(out);
        return status;
    }
    // A run that succeeds adds to the report, so all four files are written anew for each run; the
    // "earlier" line is what must remain alone after a failed one.
    void fresh_files() {
        dir.write("STR_MOD.CFG", "\r\n\r\nsrc\\\r\n");
        dir.write("MODS.STR", STRINGS);
        dir.write("STR_DUPE.RPT", "earlier\r\n");
        dir.write("src/BBS.C", source);
    }
    // Of the 4000 source lines, 1333 ask for text 2 and 2667 for the missing text 9. The working
    // folder is changed because the program is given no path to its files.
    void SetUp() override {
        dir.make_dir("src");
        // Enough missing lines that the section outgrows the buffer and spills.
        for (int k = 1; k <= 4000; ++k) source += k % 3 == 0 ? "get_stringx(4,2)\r\n" : "get_stringx(4,9)\r\n";
        char* cwd = ::getcwd(nullptr, 0);
        home = cwd;
        std::free(cwd);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(home.c_str()), 0); }

    test::temp_dir dir;
    std::string home, source;
};

TEST_F(report_faults, no_failed_call_passes_for_success_or_loses_the_report) {
    fresh_files();
    // A plan that fails nothing: this run gives the report that later successful runs must match
    // byte for byte.
    plan = fault_plan{};
    std::string console;
    ASSERT_EQ(run(console), 0);
    const std::string clean_report = dir.read("STR_DUPE.RPT");
    // A shorter section might never touch the spool, and the spool rows would then pass without
    // failing a call.
    ASSERT_GT(clean_report.size(), 128u * 1024);

    const step steps[] = {
        {"STR_MOD.CFG", {host_call::open, host_call::read, host_call::fstat, host_call::close}, {EIO}},
        {"BBS.C", {host_call::open, host_call::read, host_call::fstat, host_call::close}, {EIO}},
        // ENOLCK, EOPNOTSUPP: a file system without locks still gets its section.
        {"STR_DUPE.RPT", {host_call::open, host_call::write, host_call::lock, host_call::fstat, host_call::truncate, host_call::close, host_call::dup},
         {EIO, ENOSPC, ENOLCK, EOPNOTSUPP}},
        {"<spool>", {host_call::open, host_call::write, host_call::pread}, {EIO, ENOSPC}},
        {"<console>", {host_call::write}, {EPIPE, ENOSPC}},
    };
    for (const step& s : steps) {
        for (host_call kind : s.kinds) {
            for (int error : s.errors) {
                for (int nth = 1; nth <= 4; ++nth) {
                    const std::string what = std::string(s.target) + " call " + std::to_string(static_cast<int>(kind)) +
                                             " #" + std::to_string(nth) + " errno " + std::to_string(error);
                    fresh_files();
                    plan = fault_plan{s.target, kind, nth, error};
                    // The console is not opened by name, so its descriptor is set by hand; the
                    // close lambda leaves 1 in place for the same reason.
                    if (std::string(s.target) == "<console>") plan.fd = 1;
                    const int status = run(console);
                    // seen keeps rising after the fault, so >= tells that the nth call was made;
                    // it stays below nth when the run makes fewer such calls.
                    const bool failed_a_call = plan.seen >= nth;
                    const std::string report = dir.read("STR_DUPE.RPT");
                    EXPECT_EQ(dir.read("MODS.STR"), STRINGS) << what;
                    if (kind == host_call::lock && (error == ENOLCK || error == EOPNOTSUPP)) {
                        EXPECT_EQ(status, 0) << what;
                    }
                    // Status 0 covers both a fault that was never reached and one the program
                    // could do without; in either case the report must be the clean one.
                    if (status == 0) {
                        EXPECT_TRUE(report == clean_report) << what << ": " << report.size() << " bytes";
                        continue;
                    }
                    EXPECT_TRUE(failed_a_call) << what;
                    EXPECT_NE(std::string(s.target), "<console>") << what << ": the console never fails a run";
                    const std::string named = std::string(s.target) == "<spool>" ? "STR_DUPE.RPT" : s.target;
                    EXPECT_NE(console.find(named), std::string::npos) << what << ": " << console.substr(0, 300);
                    // Whatever failed, a failed run has added nothing: not even a
                    // close that fails once the section is written.
                    EXPECT_TRUE(report == "earlier\r\n") << what << ", status " << status << ", " << report.size()
                                                           << " bytes: " << console.substr(console.size() > 200 ? console.size() - 200 : 0);
                }
            }
        }
    }
}

// A case-insensitive lookup that could not read a folder has not found out
// that the name is missing: the run stops (3) and creates nothing, neither
// while binding the string file nor at a fetch.
TEST(report_lookups, a_folder_that_cannot_be_read_is_an_error_not_a_missing_file) {
    const std::string strings = test::string_file(100, {"one", "two", "three"});
    struct fault {
        const char* name;
        host_call kind;
        int nth, error;
    } const faults[] = {
        {"readdir at binding", host_call::readdir, 1, EMFILE},
        {"readdir at binding", host_call::readdir, 1, EIO},
        {"opendir at binding", host_call::opendir, 1, EMFILE},
        {"opendir at binding", host_call::opendir, 1, EIO},
        // The first lookups bind the file; later ones are the fetches'.
        {"readdir at a fetch", host_call::readdir, 12, EIO},
        {"opendir at a fetch", host_call::opendir, 4, EMFILE},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(std::string(f.name) + " #" + std::to_string(f.nth) + " errno " + std::to_string(f.error));
        test::temp_dir dir;
        dir.make_dir("strings");
        // The folder holds mods.str while the program asks for MODS.STR, so on a case-sensitive
        // file system the name is found only by listing the folder, which is where opendir and
        // readdir come in.
        dir.write("strings/mods.str", strings);
        dir.write("STR_MOD.CFG", "\r\nstrings\\\r\n\r\n");
        dir.write("BBS.C", "a = get_stringx(4,1);\r\nb = get_stringx(4,2);\r\nc = get_stringx(4,3);\r\n");
        dir.write("STR_DUPE.RPT", "earlier\r\n");
        char* cwd = ::getcwd(nullptr, 0);
        const std::string home = cwd;
        std::free(cwd);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        const int saved = ::dup(1);
        const int out = test::capture_file();
        ::dup2(out, 1);
        int status;
        std::int64_t calls;
        {
            platform::host os;
            os.fail_call(f.kind, f.nth, f.error);
            const char* argv[] = {"vordax"};
            status = report::run_program(os, 1, argv);
            calls = os.calls(f.kind);
        }
        ::dup2(saved, 1);
        ::close(saved);
        const std::string console = test::captured(out);
        // Go back before the checks on the outcome: a failed ASSERT leaves the test at once, and
        // the temporary folder must not still be the working one then.
        ASSERT_EQ(::chdir(home.c_str()), 0);
        ASSERT_GE(calls, f.nth) << "the fault was reached";
        EXPECT_EQ(status, 3);
        EXPECT_TRUE(console.ends_with("ERROR!\r\r\n\r\r\n  Could not read strings\\MODS.STR file\r\r\n")) << console;
        EXPECT_FALSE(dir.exists("strings/MODS.STR")) << "no twin beside mods.str";
        EXPECT_EQ(dir.read("strings/mods.str"), strings);
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), "earlier\r\n");
    }
}

}  // namespace
