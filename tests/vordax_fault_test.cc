// vordax the way real machines treat it: closed standard streams, a console
// that goes away or fills up, runs side by side, a run stopped half-way, the
// report as its own source, endless lines, big counts.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/stop_signals.h"

#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

using test::BANNER;
using test::dos_text;
const std::string RULE = std::string(53, '-') + "\n";
const std::string STRINGS = test::string_file(100, {"one", "two", "three", "four", "five", "", "", "", "", "", "", "twelve"});

// Runs a shell command line in dir; $V is the program.
test::run_result shell(const test::temp_dir& dir, const std::string& program, const std::string& line) {
    return test::run("/bin/sh", {"-c", "V=" + program + "; " + line}, dir.path());
}

std::string section(const std::string& source_name, const std::string& body) {
    return dos_text("File opened for compare: " + source_name + "\n" + body);
}

const std::string SMALL_SOURCE = "a = get_stringx(4,5);\r\nb = get_stringx(0,12);\r\nc = get_stringx(4,7);\r\n";

// The report of SMALL_SOURCE for N = 4 and N = 0.
std::string small_report(int n) {
    if (n == 4)
        return section("BBS.C", "No string in MODS.STR for get_stringx(4,7) in C line 3.\nTotal Lines without strings: 1\n" +
                                    RULE + "List of strings and thier respective C lines\n \n0005> 1 \n" + RULE);
    return section("BBS.C", "No string file lines missing for BBS.C.\n" + RULE +
                                "List of strings and thier respective C lines\n \n0012> 2 \n" + RULE);
}

TEST(vordax_faults, closed_standard_output_never_writes_into_a_file) {
    for (const auto& [pass, program] : test::vordax_builds()) {
        for (int n : {0, 4}) {
            SCOPED_TRACE(pass + " N " + std::to_string(n));
            test::temp_dir dir;
            dir.write("BBS.C", SMALL_SOURCE);
            dir.write("MODS.STR", STRINGS);
            const auto r = shell(dir, program, "exec $V bbs.c mods.str " + std::to_string(n) + " >&-");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dir.read("STR_DUPE.RPT"), small_report(n));
            EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
        }
    }
}

TEST(vordax_faults, closed_standard_input_as_the_source_reads_as_empty) {
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    const auto r = shell(dir, VORDAX_BIN, "exec $V /dev/stdin mods.str 4 <&-");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              section("/DEV/STDIN", "No string file lines missing for /DEV/STDIN.\n" + RULE));
    EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
}

// Enough lines that the console writes long after its reader is gone.
std::string big_source(int lines) {
    std::string s;
    for (int k = 1; k <= lines; ++k) s += k % 1000 == 0 ? "x = get_stringx(4,5);\r\n" : "  filler(k);\r\n";
    return s;
}

std::string big_report(int lines) {
    std::string list = "0005> ";
    for (int k = 1000; k <= lines; k += 1000) list += std::to_string(k) + " ";
    return section("BBS.C", "No string file lines missing for BBS.C.\n" + RULE +
                                "List of strings and thier respective C lines\n \n" + list + "\n" + RULE);
}

TEST(vordax_faults, a_console_that_breaks_or_fills_never_stops_the_report) {
    const int lines = 300000;
    for (const std::string& how : {std::string("($V; echo $? > status) | head -c1 > /dev/null"),
                                   std::string("$V > /dev/full; echo $? > status")}) {
        SCOPED_TRACE(how);
        test::temp_dir dir;
        dir.write("BBS.C", big_source(lines));
        dir.write("MODS.STR", STRINGS);
        shell(dir, VORDAX_BIN, how);
        EXPECT_EQ(dir.read("status"), "0\n");
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), big_report(lines));
    }
}

TEST(vordax_faults, two_runs_at_once_append_whole_sections) {
    const int lines = 400000;  // each section is far more than a buffer
    std::string src1, src2;
    for (int k = 1; k <= lines; ++k) {
        src1 += k % 3 == 0 ? "get_stringx(4,7)\r\n" : "get_stringx(4,5)\r\n";
        src2 += k % 2 == 0 ? "get_stringx(4,8)\r\n" : "y\r\n";
    }
    test::temp_dir solo, both;
    for (const test::temp_dir* d : {&solo, &both}) {
        d->write("ONE.C", src1);
        d->write("TWO.C", src2);
        d->write("MODS.STR", STRINGS);
    }
    ASSERT_EQ(test::run_vordax(solo, {"one.c"}).status, 0);
    const std::string one = solo.read("STR_DUPE.RPT");
    std::filesystem::remove(solo / "STR_DUPE.RPT");
    ASSERT_EQ(test::run_vordax(solo, {"two.c"}).status, 0);
    const std::string two = solo.read("STR_DUPE.RPT");
    ASSERT_GT(one.size(), 1000000u);
    ASSERT_GT(two.size(), 1000000u);

    shell(both, VORDAX_BIN, "$V one.c > /dev/null & $V two.c > /dev/null & wait");
    const std::string got = both.read("STR_DUPE.RPT");
    EXPECT_TRUE(got == one + two || got == two + one) << got.size() << " bytes";
}

TEST(vordax_faults, a_run_stopped_half_way_appends_nothing) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        test::temp_dir dir;
        dir.write("MODS.STR", STRINGS);
        dir.write("STR_DUPE.RPT", "earlier\r\n");
        ASSERT_EQ(::mkfifo((dir / "BBS.C").c_str(), 0644), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            test::limit_child();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::execl(VORDAX_BIN, VORDAX_BIN, nullptr);
            ::_exit(127);
        }
        // The source is a pipe that is fed some lines and then left open.
        const int feed = ::open((dir / "BBS.C").c_str(), O_WRONLY);
        ASSERT_GE(feed, 0);
        const std::string lines = "get_stringx(4,7)\r\nx\r\n";
        ASSERT_EQ(::write(feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        ::usleep(200000);
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(feed);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_EQ(dir.read("STR_DUPE.RPT"), "earlier\r\n") << sig;
        EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
        std::size_t leftovers = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            leftovers += entry.path().filename().string().starts_with(".vordax-spool");
        EXPECT_EQ(leftovers, 0u);
    }
}

TEST(vordax_faults, the_report_as_its_own_source_ends) {
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    dir.write("STR_DUPE.RPT", "get_stringx(4,5)\r\nold\r\n");
    const auto r = test::run_vordax(dir, {"str_dupe.rpt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              "get_stringx(4,5)\r\nold\r\n" +
                  section("STR_DUPE.RPT", "No string file lines missing for STR_DUPE.RPT.\n" + RULE +
                                              "List of strings and thier respective C lines\n \n0005> 1 \n" + RULE));
}

// Peak resident memory of one run, in KiB.
long peak_kib(const test::temp_dir& dir, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::limit_child();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(VORDAX_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VORDAX_BIN, argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? use.ru_maxrss : -1;
}

TEST(vordax_faults, a_200_mb_line_is_scanned_in_bounded_memory) {
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    // One line of 200 MB: NULs (a sparse file) with a call at its end.
    {
        const int fd = ::open((dir / "BBS.C").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string tail = "get_stringx(4,5)\r\n";
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 200'000'000), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    // Against a run on a one-line source: what the fork brought along counts in both.
    test::temp_dir tiny;
    tiny.write("BBS.C", "x\r\n");
    const long base = peak_kib(tiny, {});
    const long kib = peak_kib(dir, {});
    EXPECT_GT(base, 0);
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib - base, 8 * 1024);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              section("BBS.C", "No string file lines missing for BBS.C.\n" + RULE +
                                   "List of strings and thier respective C lines\n \n0005> 1 \n" + RULE));
}

TEST(vordax_faults, an_overlong_configuration_line_fails_clearly) {
    test::temp_dir dir;
    dir.write("BBS.C", SMALL_SOURCE);
    dir.write("STR_MOD.CFG", "first\r\n" + std::string(64 * 1024 + 1, 's') + "\r\n\r\n");
    const auto r = test::run_vordax(dir);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, BANNER + "ERROR!\r\r\n\r\r\n  STR_MOD.CFG has a line longer than 65536 bytes\r\r\n");
    EXPECT_FALSE(dir.exists("STR_DUPE.RPT"));
    EXPECT_FALSE(dir.exists("MODS.STR"));
}

TEST(vordax_faults, a_line_of_exactly_the_limit_is_taken) {
    test::temp_dir dir;
    dir.write("BBS.C", SMALL_SOURCE);
    dir.write("MODS.STR", STRINGS);
    dir.write("STR_MOD.CFG", std::string(64 * 1024, 'f') + "\r\n\r\n\r\n");
    EXPECT_EQ(test::run_vordax(dir).status, 0);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"), small_report(4));
}

TEST(vordax_faults, line_numbers_past_65535_and_a_missing_total_past_32767_print_right) {
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    std::string src, missing, list5 = "0005> ", list12 = "0012> ";
    const int lines = 140000;
    for (int k = 1; k <= lines; ++k) {
        if (k % 4 == 1) {
            src += "get_stringx(4,7)\r\n";
            missing += "No string in MODS.STR for get_stringx(4,7) in C line " + std::to_string(k) + ".\n";
        } else if (k % 4 == 2) {
            src += "get_stringx(4,12)\r\n";
            list12 += std::to_string(k) + " ";
        } else if (k % 4 == 3) {
            src += "get_stringx(4,5)\r\n";
            list5 += std::to_string(k) + " ";
        } else {
            src += "x\r\n";
        }
    }
    dir.write("BBS.C", src);
    ASSERT_EQ(test::run_vordax(dir).status, 0);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              section("BBS.C", missing + "Total Lines without strings: 35000\n" + RULE +
                                   "List of strings and thier respective C lines\n \n" + list5 + "\n" + list12 + "\n" +
                                   RULE));
}

}  // namespace

namespace {

// A source whose section is tens of megabytes: N = 7 binds no string file,
// so every line is missing and costs no file read.
const int BIG_LINES = 400000;

std::string big_missing_source() {
    std::string s;
    for (int k = 1; k <= BIG_LINES; ++k) s += "x = get_stringx(7,1);\r\n";
    return s;
}

std::string big_missing_section() {
    std::string body;
    for (int k = 1; k <= BIG_LINES; ++k)
        body += "No string in MODS.STR for get_stringx(7,1) in C line " + std::to_string(k) + ".\n";
    return section("BBS.C", body + "Total Lines without strings: " + std::to_string(BIG_LINES) + "\n" + RULE);
}

// Starts vordax bbs.c mods.str 7 in dir, its console on /dev/null, with
// every signal at its default action and unblocked, as a shell would start
// it; file_size caps the files it writes (RLIM_INFINITY: no cap).
pid_t start_vordax(const test::temp_dir& dir, rlim_t file_size = RLIM_INFINITY) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::limit_child();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit size{file_size, file_size};
        ::setrlimit(RLIMIT_FSIZE, &size);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(VORDAX_BIN, VORDAX_BIN, "bbs.c", "mods.str", "7", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// A file-size limit is a write error like a full disk: the report is cut
// back to what it held and the run ends with 2, never torn by SIGXFSZ.
TEST(vordax_faults, a_file_size_limit_cuts_the_report_back_and_exits_2) {
    test::temp_dir dir;
    dir.write("BBS.C", big_missing_source());
    const std::string section = big_missing_section();
    // Room for the spool, not for the report with the section appended.
    const std::string earlier = dos_text(std::string(section.size() / 2, 'e') + "\n");
    dir.write("STR_DUPE.RPT", earlier);
    const pid_t pid = start_vordax(dir, section.size() + section.size() / 4);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    const std::string report = dir.read("STR_DUPE.RPT");
    EXPECT_TRUE(report == earlier) << report.size() << " bytes, " << earlier.size() << " before";
}

// Every signal that ends a process by default, sent while the section is
// going in, leaves all of it (and the run says 0) or none (and the run ends
// by the signal): a retry after a failure never appends a section twice.
TEST(vordax_faults, every_stop_signal_during_the_append_leaves_all_or_nothing) {
    test::temp_dir dir;
    dir.write("BBS.C", big_missing_source());
    const std::string earlier = "earlier\r\n";
    const std::string whole = earlier + big_missing_section();
    std::vector<int> signals(std::begin(platform::FIXED_STOP_SIGNALS), std::end(platform::FIXED_STOP_SIGNALS));
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGRTMAX);
    std::mt19937 random(20261224);
    int during_append = 0;
    for (int sig : signals) {
        // Under AddressSanitizer these are its own, not the default action.
        if (test::SANITIZED && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)) continue;
        // Once as soon as the report starts to grow, once at a random moment.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("signal " + std::to_string(sig) + (round == 0 ? " in the append" : " at random"));
            dir.write("STR_DUPE.RPT", earlier);
            const int watch = ::open((dir / "STR_DUPE.RPT").c_str(), O_RDONLY);
            ASSERT_GE(watch, 0);
            const pid_t pid = start_vordax(dir);
            if (round == 0) {
                struct stat st{};
                siginfo_t ended{};
                do {
                    ::fstat(watch, &st);
                    ended.si_pid = 0;
                    ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
                } while (st.st_size == static_cast<off_t>(earlier.size()) && ended.si_pid == 0);
                if (st.st_size > static_cast<off_t>(earlier.size()) && st.st_size < static_cast<off_t>(whole.size()))
                    ++during_append;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
            }
            ::kill(pid, sig);
            ::close(watch);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            const std::string report = dir.read("STR_DUPE.RPT");
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                EXPECT_TRUE(report == whole) << report.size() << " bytes of " << whole.size();
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << std::hex << status;
                EXPECT_TRUE(report == earlier) << report.size() << " bytes of " << whole.size();
            }
        }
    }
    EXPECT_GT(during_append, 0) << "no signal came while the section went in";
}

// A configuration or a report that is a FIFO or a device is refused at
// once, without waiting for a writer or a reader; the source may still be
// a pipe.
TEST(vordax_faults, a_config_or_report_that_is_not_a_regular_file_is_refused_at_once) {
    struct kind_case {
        const char* name;
        const char* file;
        bool fifo;  // else a link to /dev/zero
        int status;
        const char* message;
    } const cases[] = {
        {"config FIFO", "STR_MOD.CFG", true, 3, "  STR_MOD.CFG is not a regular file\r\r\n"},
        {"config device", "STR_MOD.CFG", false, 3, "  STR_MOD.CFG is not a regular file\r\r\n"},
        {"report FIFO", "STR_DUPE.RPT", true, 2, "  STR_DUPE.RPT is not a regular file\r\r\n"},
        {"report device", "STR_DUPE.RPT", false, 2, "  STR_DUPE.RPT is not a regular file\r\r\n"},
    };
    for (const kind_case& c : cases) {
        for (bool with_peer : {false, true}) {
            if (with_peer && !c.fifo) continue;
            SCOPED_TRACE(std::string(c.name) + (with_peer ? " with a peer" : ""));
            test::temp_dir dir;
            dir.write("BBS.C", SMALL_SOURCE);
            dir.write("MODS.STR", STRINGS);
            if (c.fifo)
                ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0644), 0);
            else
                std::filesystem::create_symlink("/dev/zero", dir / c.file);
            // A peer that holds the other end open and never writes or reads.
            const int peer = with_peer ? ::open((dir / c.file).c_str(), O_RDWR) : -1;
            const auto r = test::run(VORDAX_BIN, {}, dir.path(), "", -1);
            if (peer >= 0) ::close(peer);
            EXPECT_EQ(r.status, c.status);
            EXPECT_TRUE(r.out.ends_with(std::string("ERROR!\r\r\n\r\r\n") + c.message)) << r.out;
            EXPECT_EQ(dir.read("MODS.STR"), STRINGS);
        }
    }
    // The source through a pipe, as before.
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    const auto r = test::run("/bin/sh", {"-c", std::string("printf 'get_stringx(4,5)\\r\\n' | ") + VORDAX_BIN + " /dev/stdin"},
                             dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("STR_DUPE.RPT"),
              section("/DEV/STDIN", "No string file lines missing for /DEV/STDIN.\n" + RULE +
                                        "List of strings and thier respective C lines\n \n0005> 1 \n" + RULE));
}

}  // namespace
