/*
 * Gives each test its own directory and runs real programs in it under limits. run prepares a
 * scratch file for standard input and two capture files, forks, and lets the child set its limits,
 * redirect, change user and directory, and exec. The parent waits first and reads the captures
 * afterwards, which works because they are files and not pipes that could fill up. Parent and
 * child share the file offsets, and captured relies on that to know how much was written.
 */
#include "tests/test_util.h"

#include "report/block_pass.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

// mkdtemp fills in the Xs in place, so the name is copied to path_ only after the call.
temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vordax-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Errors go to ec, as a destructor must not throw. Each directory gets its owner bits back before
// the iterator steps into it, so closed ones can be entered.
temp_dir::~temp_dir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void temp_dir::write(const std::string& name, const std::string& bytes) const {
    // Closed before the check: on a full disk the bytes fail only when the
    // stream's buffer goes out, and a fixture cut short would pass for the
    // program's fault.
    std::ofstream f(*this / name, std::ios::binary | std::ios::trunc);
    f << bytes;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + (*this / name) + ": " + std::strerror(errno));
}

// A missing file leaves the stream empty and gives "", so use exists to tell it from an empty
// file.
std::string temp_dir::read(const std::string& name) const {
    std::ifstream f(*this / name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool temp_dir::exists(const std::string& name) const { return std::filesystem::exists(*this / name); }

void temp_dir::make_dir(const std::string& name) const { std::filesystem::create_directories(*this / name); }

// An unlinked temporary file holding bytes, positioned at its start.
int scratch_file(const std::string& bytes) {
    std::string name = (std::filesystem::temp_directory_path() / "vordax-io-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name.c_str());
    // A short write counts as a failure too, since a cut input would change the test.
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write scratch file");
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Soft and hard limits are set alike, so an ordinary child cannot raise them again.
void limit_child(const child_limits& limits) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!SANITIZED) {
        const rlimit space{limits.address_space, limits.address_space};
        ::setrlimit(RLIMIT_AS, &space);
    }
    // The alarm outlives exec; a program that blocks or ignores SIGALRM
    // still meets the CPU limit.
    const rlimit cpu{limits.seconds, limits.seconds};
    ::setrlimit(RLIMIT_CPU, &cpu);
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(limits.seconds);
    // An ignored signal stays ignored across exec: the editor tests ignore
    // SIGPIPE for themselves, and a child must start as from a shell.
    ::signal(SIGPIPE, SIG_DFL);
}

int capture_file() {
    const int fd = ::memfd_create("capture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // The order matters: the file gets its full size first, then the seals forbid growing or
    // shrinking it.
    if (fd < 0 || ::ftruncate(fd, CAPTURE_LIMIT) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0)
        throw std::runtime_error("cannot make a capture file");
    return fd;
}

std::string captured(int fd) {
    // The size is CAPTURE_LIMIT from the start, so only the offset tells how much was written:
    // after "3\n" it is 2. Fork and dup2 share it with the child.
    const off_t n = ::lseek(fd, 0, SEEK_CUR);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (!s.empty() && ::pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) s.clear();
    ::close(fd);
    return s;
}

std::string slurp(int fd) {
    std::string s;
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& input, int uid) {
    const int in = scratch_file(input), out = capture_file(), err = capture_file();
    const pid_t pid = ::fork();
    if (pid == 0) {
        limit_child();
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Groups go first, because after setuid the process no longer has the right to change
        // them.
        if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
            ::_exit(CANNOT_DROP);
        // 126 means the directory could not be entered, 127 that exec failed. _exit skips the exit
        // handlers and stdio buffers inherited from the parent.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run_result result;
    // A program killed by a signal, the time limit's SIGALRM included, gives -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = captured(out);
    result.err = captured(err);
    return result;
}

std::string copy_into(const temp_dir& dir, const std::string& program) {
    const std::string copy = dir / ("run-" + std::filesystem::path(program).filename().string());
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy;
}

std::vector<std::pair<std::string, std::string>> vordax_builds() {
    std::vector<std::pair<std::string, std::string>> builds{{"best", VORDAX_BIN}};
    // A pass this CPU cannot run is left out, as its build could not be tested here.
    for (const report::block_pass& pass : report::every_block_pass())
        if (pass.available()) builds.emplace_back(pass.name, std::string(VORDAX_PASS_DIR) + "/vordax_" + pass.name);
    return builds;
}

// Adds a CR before each LF and keeps existing CRs, so "\r\n" becomes "\r\r\n".
std::string dos_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace test
