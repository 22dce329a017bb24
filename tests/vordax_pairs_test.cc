// The cross-reference past the pairs memory holds: sorted runs spilled to a
// scratch file and merged back give the same bytes as a list kept whole;
// a scratch file that fails is a failed run; and the real program's memory
// stays flat however many lines have a text.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/binary_file.h"
#include "platform/random.h"
#include "report/scan.h"
#include "tests/store_fixture.h"
#include "tests/test_util.h"

namespace {

// Records 1..12 present except 9 (empty).
const std::string STRINGS =
    test::string_file(100, {"one", "two", "three", "four", "five", "six", "seven", "eight", "", "ten", "eleven", "twelve"});

struct outcome {
    int status = -1;
    std::string console, report;
};

// One in-process scan of source with file number 0 in a fresh folder.
outcome scan(const std::string& source, std::size_t pairs_in_memory, platform::host& os) {
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    dir.write("BBS.C", source);
    dir.write("STR_DUPE.RPT", "earlier\r\n");
    char* cwd = ::getcwd(nullptr, 0);
    const std::string home = cwd;
    std::free(cwd);
    if (::chdir(dir.path().c_str()) != 0) std::abort();
    outcome o;
    const int fd = test::capture_file();
    {
        platform::path_lookup paths{os};
        platform::binary_files files(paths);
        platform::random_source random;
        string_store::store store(files, random);
        store.open_string_file(0, nullptr, "MODS.STR", 0);
        platform::console out(os, fd);
        report::scan_options options;
        options.pairs_in_memory = pairs_in_memory;
        o.status = report::scan_and_report({"BBS.C", "MODS.STR", 0}, paths, out, store, options);
    }
    o.console = test::captured(fd);
    o.report = dir.read("STR_DUPE.RPT");
    if (::chdir(home.c_str()) != 0) std::abort();
    return o;
}

std::string mixed_source(int lines) {
    std::mt19937 random(1224);
    std::string s;
    for (int k = 1; k <= lines; ++k) {
        const int text = static_cast<int>(random() % 14);  // 0, 9 and 13 are missing
        s += random() % 4 == 0 ? "  filler();\r\n" : "x = get_stringx(0," + std::to_string(text) + ");\r\n";
    }
    return s;
}

TEST(vordax_pairs, spilled_runs_merge_to_the_same_bytes) {
    const std::string source = mixed_source(30000);
    platform::host whole_os;
    const outcome whole = scan(source, std::size_t{1} << 20, whole_os);
    ASSERT_EQ(whole.status, 0);
    ASSERT_NE(whole.report.find("0012> "), std::string::npos);
    // One pair per run (runs merged over four levels), a few, not a power of the fan-in, one short of it.
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{1000}, std::size_t{10000}}) {
        SCOPED_TRACE("pairs in memory " + std::to_string(limit));
        platform::host os;
        const outcome spilled = scan(source, limit, os);
        EXPECT_EQ(spilled.status, 0);
        EXPECT_TRUE(spilled.report == whole.report) << spilled.report.size() << " bytes of " << whole.report.size();
        EXPECT_TRUE(spilled.console == whole.console);
        EXPECT_GT(os.calls(platform::host_call::pwrite), 0) << "the pairs went to the scratch file";
    }
}

// The scratch file's calls, failed by the test: the nth pwrite or pread on
// it, or every way of making it.
struct scratch_fault {
    platform::host_call kind;
    int nth;
    int seen = 0;
    int fd = -1;
} fault_plan{platform::host_call::open, 0};

bool scratch_call_fails(platform::host_call kind, int fd) {
    if (kind != fault_plan.kind || fd != fault_plan.fd || ++fault_plan.seen != fault_plan.nth) return false;
    errno = EIO;
    return true;
}

platform::host_ops scratch_faults() {
    platform::host_ops ops = platform::system_ops();
    ops.open = [](const char* path, int flags, mode_t mode) -> int {
        const bool scratch = (flags & O_TMPFILE) == O_TMPFILE || std::string(path).find(".vordax-spool") != std::string::npos;
        if (scratch && fault_plan.kind == platform::host_call::open) {
            errno = EMFILE;
            return -1;
        }
        const int fd = ::open(path, flags, mode);
        if (scratch) fault_plan.fd = fd;
        return fd;
    };
    ops.pwrite = [](int fd, const void* from, std::size_t n, off_t at) -> ssize_t {
        return scratch_call_fails(platform::host_call::pwrite, fd) ? -1 : ::pwrite(fd, from, n, at);
    };
    ops.pread = [](int fd, void* into, std::size_t n, off_t at) -> ssize_t {
        return scratch_call_fails(platform::host_call::pread, fd) ? -1 : ::pread(fd, into, n, at);
    };
    return ops;
}

TEST(vordax_pairs, a_scratch_file_that_fails_is_a_failed_run_that_appends_nothing) {
    const std::string source = mixed_source(3000);
    const scratch_fault faults[] = {{platform::host_call::open, 1},   {platform::host_call::pwrite, 1},
                                    {platform::host_call::pwrite, 30}, {platform::host_call::pread, 1},
                                    {platform::host_call::pread, 30}};
    for (const scratch_fault& f : faults) {
        SCOPED_TRACE("call " + std::to_string(static_cast<int>(f.kind)) + " #" + std::to_string(f.nth));
        fault_plan = f;
        platform::host os(scratch_faults());
        const outcome o = scan(source, 50, os);
        EXPECT_GE(fault_plan.seen, f.kind == platform::host_call::open ? 0 : f.nth) << "the fault was reached";
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(o.console.ends_with("ERROR!\r\r\n\r\r\n  Could not write STR_DUPE.RPT file\r\r\n"))
            << o.console.substr(o.console.size() > 200 ? o.console.size() - 200 : 0);
        EXPECT_TRUE(o.report == "earlier\r\n") << o.report.size() << " bytes";
    }
}

// Ten million lines with a text: the real program's peak memory stays far
// below 64 MiB, and the list is the one a whole sort gives (checked as it is
// read, so the test holds no copy of it).
TEST(vordax_pairs, ten_million_pairs_run_in_bounded_memory) {
    const int lines = test::SANITIZED ? 2'000'000 : 10'000'000;
    const int texts[] = {1, 2, 3, 4, 5, 12};  // all present
    test::temp_dir dir;
    dir.write("MODS.STR", STRINGS);
    {
        std::string block;
        const int fd = ::open((dir / "BBS.C").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (int k = 1; k <= lines; ++k) {
            block += "get_stringx(0," + std::to_string(texts[k % 6]) + ")\n";
            if (block.size() > (1 << 20) || k == lines) {
                ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
                block.clear();
            }
        }
        ::close(fd);
    }
    // The child's peak counts the pages it had before exec, a copy of this
    // process: what earlier tests in it freed goes back first.
    ::malloc_trim(0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::limit_child({.seconds = 300, .address_space = 256ull << 20});
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execl(VORDAX_BIN, VORDAX_BIN, "bbs.c", "mods.str", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage use{};
    ASSERT_EQ(::wait4(pid, &status, 0, &use), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    if (!test::SANITIZED) {
        EXPECT_LT(use.ru_maxrss, 32 * 1024) << "KiB at the peak";
    }

    std::string expected = test::dos_text("File opened for compare: BBS.C\nNo string file lines missing for BBS.C.\n" +
                                          std::string(53, '-') + "\nList of strings and thier respective C lines\n \n");
    const int fd = ::open((dir / "STR_DUPE.RPT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got;
    std::size_t compared = 0;
    bool same = true;
    // Compares what is expected so far with what the file holds, a piece at a time.
    const auto take = [&](bool last) {
        while (same && (got.size() < expected.size() || last)) {
            char buf[1 << 16];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        const std::size_t n = std::min(got.size(), expected.size());
        same = same && got.compare(0, n, expected, 0, n) == 0 && (!last || got.size() == expected.size());
        compared += n;
        got.erase(0, n);
        expected.erase(0, n);
    };
    for (int i = 0; i < 6; ++i) {  // line k has texts[k % 6], and they rise
        char head[16];
        std::snprintf(head, sizeof head, "%04d> ", texts[i]);
        expected += head;
        const int first = i == 0 ? 6 : i;
        for (int k = first; k <= lines; k += 6) {
            expected += std::to_string(k);
            expected += ' ';
            if (expected.size() > (1 << 20)) take(false);
        }
        expected += "\r\n";
    }
    expected += std::string(53, '-') + "\r\n";
    take(true);
    ::close(fd);
    EXPECT_TRUE(same) << "the report differs after " << compared << " bytes";
}

}  // namespace
