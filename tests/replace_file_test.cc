// import's replacement of a file (platform/replace_file) as real processes
// meet it: every signal that ends a process, a file-size limit, a standard
// error nobody reads, a caller that ignores SIGHUP, the umask, the syncs,
// and a file system that keeps no locks.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/stop_signals.h"
#include "tests/store_fixture.h"
#include "tests/strtool_inproc.h"

namespace {

using test::string_file;

const std::string F = string_file(10, {"one", "", "three"});
const std::string LISTING_HEAD = "#length 10\n1\tx\n";

struct child_setup {
    int ignored = 0;                      // a signal the caller ignores, or 0
    rlim_t file_size = RLIM_INFINITY;     // RLIMIT_FSIZE
    bool unread_stderr = false;           // standard error a pipe nobody reads
    mode_t umask = 022;
};

// strtool import F.STR in dir, its standard input a pipe the caller feeds
// (returned in feed), every signal at its default action otherwise.
pid_t start_import(const test::temp_dir& dir, const child_setup& setup, int& feed) {
    int in[2], err[2] = {-1, -1};
    if (::pipe(in) != 0 || (setup.unread_stderr && ::pipe(err) != 0)) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::limit_child();
        ::dup2(in[0], 0);
        ::close(in[1]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        if (setup.unread_stderr) {
            ::close(err[0]);  // nobody reads: a write gets SIGPIPE
            ::dup2(err[1], 2);
        } else {
            ::dup2(null, 2);
        }
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setup.ignored) ::signal(setup.ignored, SIG_IGN);
        const rlimit size{setup.file_size, setup.file_size};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::umask(setup.umask);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(STRTOOL_BIN, STRTOOL_BIN, "import", "F.STR", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    if (setup.unread_stderr) {
        ::close(err[0]);
        ::close(err[1]);
    }
    feed = in[1];
    return pid;
}

bool write_all(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Waits until import's temporary file is there.
bool temp_file_appears(const test::temp_dir& dir) {
    for (int k = 0; k < 2500; ++k) {
        if (!test::other_names(dir, {"F.STR"}).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Sent by another process, every signal that ends a process by default
// ends the import and leaves no temporary file; SIGXFSZ is ignored.
TEST(import_signals, every_stop_signal_removes_the_temporary_file_and_still_ends_it) {
    std::vector<int> signals(std::begin(platform::FIXED_STOP_SIGNALS), std::end(platform::FIXED_STOP_SIGNALS));
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGRTMAX);
    for (int sig : signals) {
        // Under AddressSanitizer these are its own, not the default action.
        if (test::SANITIZED && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)) continue;
        SCOPED_TRACE("signal " + std::to_string(sig));
        test::temp_dir dir;
        dir.write("F.STR", F);
        int feed = -1;
        const pid_t pid = start_import(dir, {}, feed);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(write_all(feed, LISTING_HEAD));
        ASSERT_TRUE(temp_file_appears(dir));
        ::kill(pid, sig);
        int status = 0;
        if (sig == SIGXFSZ) {
            // strtool ignores it: a size limit shows as a write that fails
            // (strtool_faults.a_file_size_limit_is_a_failed_write_not_a_signal).
            ASSERT_TRUE(write_all(feed, "3\tz\n"));
            ::close(feed);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
            EXPECT_EQ(dir.read("F.STR"), string_file(10, {"x", "", "z"}));
            EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
            continue;
        }
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(feed);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << std::hex << status;
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
        EXPECT_EQ(dir.read("F.STR"), F);
    }
}

// The signals the system sends by itself: a file-size limit met while the
// temporary file grows, and a message to a standard error that nobody reads
// (the message comes while the temporary file is still there).
TEST(import_signals, a_size_limit_or_an_unread_standard_error_leaves_no_temporary_file) {
    struct system_case {
        const char* name;
        child_setup setup;
        std::string listing;
    };
    std::string long_listing = "#length 100\n";
    for (int k = 1; k <= 200; ++k) long_listing += std::to_string(k) + "\ttext " + std::to_string(k) + "\n";
    const system_case cases[] = {
        {"ulimit -f", {.file_size = 4096}, long_listing},
        {"unread stderr", {.unread_stderr = true}, LISTING_HEAD + "2\tthis line has no end\n0\tbad\n"},
    };
    for (const system_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        dir.write("F.STR", F);
        int feed = -1;
        const pid_t pid = start_import(dir, c.setup, feed);
        ASSERT_GT(pid, 0);
        write_all(feed, c.listing);
        ::close(feed);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_NE(status, 0);
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
        EXPECT_EQ(dir.read("F.STR"), F);
    }
}

TEST(import_signals, a_sighup_the_caller_ignores_stays_ignored) {
    test::temp_dir dir;
    dir.write("F.STR", F);
    int feed = -1;
    const pid_t pid = start_import(dir, {.ignored = SIGHUP}, feed);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(write_all(feed, LISTING_HEAD));
    ASSERT_TRUE(temp_file_appears(dir));
    ::kill(pid, SIGHUP);
    ASSERT_TRUE(write_all(feed, "3\tz\n"));
    ::close(feed);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    EXPECT_EQ(dir.read("F.STR"), string_file(10, {"x", "", "z"}));
    EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
}

TEST(import_files, a_new_file_gets_mode_644_under_umask_022_and_an_old_one_keeps_its_own) {
    for (const char* old_mode : {"", "0600", "0644"}) {
        SCOPED_TRACE(std::string("old mode ") + (*old_mode ? old_mode : "none"));
        test::temp_dir dir;
        if (*old_mode) {
            dir.write("F.STR", F);
            ASSERT_EQ(::chmod((dir / "F.STR").c_str(), static_cast<mode_t>(std::stoi(old_mode, nullptr, 8))), 0);
        }
        int feed = -1;
        const pid_t pid = start_import(dir, {.umask = 022}, feed);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(write_all(feed, LISTING_HEAD));
        ::close(feed);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat st{};
        ASSERT_EQ(::stat((dir / "F.STR").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, *old_mode ? static_cast<mode_t>(std::stoi(old_mode, nullptr, 8)) : 0644u);
    }
}

// The child's count of its syncs; a sync of the wrong kind, or one more
// than two, ends it with status 98 (it runs in a child of the test).
int syncs_made = 0;

int checked_fsync(int fd) {
    struct stat st{};
    ::fstat(fd, &st);
    ++syncs_made;
    const bool expected = syncs_made == 1 ? S_ISREG(st.st_mode) : syncs_made == 2 && S_ISDIR(st.st_mode);
    if (!expected) ::_exit(98);
    return ::fsync(fd);
}

// Two syncs, counted here rather than taken from a clean run: the new file
// before the rename, then its folder after it. Either failing is status 3;
// before the rename nothing has changed, after it the new file is whole.
TEST(import_files, the_file_and_then_its_folder_are_synced_and_either_failing_is_status_3) {
    const std::string listing = "#length 12\n1\tuno\n4\tcuatro\n";
    const std::string imported = string_file(12, {"uno", "", "", "cuatro"});
    for (int nth = 0; nth <= 2; ++nth) {
        SCOPED_TRACE(nth == 0 ? std::string("no failure") : "fsync #" + std::to_string(nth) + " fails");
        test::temp_dir dir;
        dir.write("F.STR", F);
        const auto r = test::run_inproc(dir, {"import", "F.STR"}, listing, [&](platform::host& os) {
            os.ops().fsync = checked_fsync;
            if (nth > 0) os.fail_call(platform::host_call::sync, nth, EIO);
        });
        EXPECT_EQ(r.calls[static_cast<std::size_t>(platform::host_call::sync)], nth == 1 ? 1 : 2);
        EXPECT_EQ(r.status, nth == 0 ? 0 : 3) << r.err;
        if (nth > 0) {
            EXPECT_NE(r.err.find("F.STR"), std::string::npos) << r.err;
        }
        EXPECT_EQ(dir.read("F.STR"), nth == 1 ? F : imported);
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
    }
}

// One policy for every writer: where the file system keeps no locks, write
// unlocked (as put and the report's append do), rather than refuse.
TEST(import_files, a_file_system_without_locks_is_imported_unlocked) {
    for (int error : {ENOLCK, EOPNOTSUPP}) {
        SCOPED_TRACE(platform::reason(error));
        test::temp_dir dir;
        dir.write("F.STR", F);
        static int lock_error;
        lock_error = error;
        const auto r = test::run_inproc(dir, {"import", "F.STR"}, LISTING_HEAD, [](platform::host& os) {
            os.ops().flock = [](int, int) {
                errno = lock_error;
                return -1;
            };
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("F.STR"), string_file(10, {"x"}));
        EXPECT_TRUE(test::other_names(dir, {"F.STR"}).empty());
    }
}

}  // namespace
