// Real strtool processes racing: puts while imports replace the file with
// one of another record length, for a few seconds. Between and after them,
// under the writers' lock, every record must be what an import or a put of
// that very record wrote: a put at the old geometry would show as another
// record's text.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

using test::SANITIZED;

constexpr int RECORDS = 40;
constexpr double SECONDS = 3.0;

double now_s() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string listing(int length) {
    std::string l = "#length " + std::to_string(length) + "\n";
    for (int r = 1; r <= RECORDS; ++r) l += std::to_string(r) + "\timp" + std::to_string(length) + " " + std::to_string(r) + "\n";
    return l;
}

// Runs strtool once, under a time and memory limit; its exit status, or -1.
int strtool_once(const std::string& dir, const std::vector<std::string>& args, const std::string& input_path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const rlimit as{512u << 20, 512u << 20};
        if (!SANITIZED) ::setrlimit(RLIMIT_AS, &as);
        ::alarm(10);
        std::vector<char*> argv{const_cast<char*>(STRTOOL_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(STRTOOL_BIN, argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// A loop in a child process until the deadline; exits with the number of
// runs that failed (capped).
template <typename Body>
pid_t loop_in_child(double deadline, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(SECONDS) + 20);
        int failed = 0;
        for (int i = 0; now_s() < deadline; ++i)
            if (body(i) != 0) ++failed;
        ::_exit(failed > 100 ? 100 : failed);
    }
    return pid;
}

// Checks the bytes of the file: "" when every record is sound.
std::string check_records(const std::string& bytes) {
    if (bytes.size() < 3 || bytes[0] != '\xFF' || bytes[1] != '\xFF') return "no header";
    const std::size_t length = static_cast<unsigned char>(bytes[2]);
    if (length != 50 && length != 100) return "record length " + std::to_string(length);
    if ((bytes.size() - 3) % length != 0) return "a partial record at the end (" + std::to_string(bytes.size()) + " bytes)";
    for (std::size_t at = 3, r = 1; at < bytes.size(); at += length, ++r) {
        const std::string rec = bytes.substr(at, length);
        const std::string text = rec.substr(0, rec.find('\0'));
        if (rec.find_first_not_of('\0', text.size()) != std::string::npos) return "record " + std::to_string(r) + " has bytes after its NUL";
        const std::string imported = "imp" + std::to_string(length) + " " + std::to_string(r);
        const std::string put = "put " + std::to_string(r) + " ";
        if (!text.empty() && text != imported && text.compare(0, put.size(), put) != 0)
            return "record " + std::to_string(r) + " of a " + std::to_string(length) + "-byte file holds \"" + text + "\"";
    }
    return "";
}

// The file's bytes under the writers' lock, from the file the path names.
bool locked_snapshot(const std::string& path, std::string& bytes) {
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return false;
        }
        struct stat by_fd, by_name;
        const bool same = ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_name) == 0 &&
                          by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev;
        if (same) {
            bytes.assign(static_cast<std::size_t>(by_fd.st_size), '\0');
            const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
            ::close(fd);
            return n == static_cast<ssize_t>(bytes.size());
        }
        ::close(fd);  // replaced meanwhile: look again
    }
    return false;
}

TEST(put_import_race, no_put_ever_overwrites_a_record_of_an_imported_file) {
    test::temp_dir dir;
    dir.write("L100", listing(100));
    dir.write("L50", listing(50));
    ASSERT_EQ(strtool_once(dir.path(), {"import", "F.STR"}, dir / "L100"), 0);

    const double deadline = now_s() + SECONDS;
    const pid_t importer = loop_in_child(deadline, [&](int i) {
        return strtool_once(dir.path(), {"import", "F.STR"}, dir / (i % 2 ? "L100" : "L50"));
    });
    std::vector<pid_t> putters;
    for (int p = 0; p < 2; ++p)
        putters.push_back(loop_in_child(deadline, [&, p](int i) {
            const int r = 1 + (i * 7 + p * 13) % RECORDS;
            return strtool_once(dir.path(), {"put", "F.STR", std::to_string(r), "put " + std::to_string(r) + " " + std::to_string(i)}, "");
        }));

    int snapshots = 0;
    std::string first_fault;
    while (now_s() < deadline && first_fault.empty()) {
        std::string bytes;
        if (!locked_snapshot(dir / "F.STR", bytes)) continue;
        ++snapshots;
        first_fault = check_records(bytes);
    }
    int wstatus = 0;
    ::waitpid(importer, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "every import succeeds";
    for (pid_t p : putters) {
        ::waitpid(p, &wstatus, 0);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "every put succeeds";
    }
    EXPECT_EQ(first_fault, "") << "after " << snapshots << " looks";
    EXPECT_GT(snapshots, 10);
    EXPECT_EQ(check_records(dir.read("F.STR")), "") << "at the end";
    EXPECT_EQ(test::run_strtool(dir, {"count", "F.STR"}).out, std::to_string(RECORDS) + "\n");
}

}  // namespace
