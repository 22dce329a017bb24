// strtool run in a child process of the test, on a host the test prepares
// (entries replaced, nth calls made to fail), with its standard streams on
// scratch files.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "tests/test_util.h"
#include "tools/strtool/strtool.h"

namespace test {

using host_calls = std::array<std::int64_t, static_cast<std::size_t>(platform::host_call::count_)>;

// A pipe that cannot be made also gives this default value. When the child dies before it reports,
// calls stays all zero while out and err still hold what it wrote.
struct inproc_result {
    int status = -1;  // -1: the child did not exit normally
    std::string out, err;
    host_calls calls{};  // calls made, by kind
};

// Forks, lets setup prepare the host in the child, runs strtool there and sends the call counts
// back through a pipe. What setup changes in captured variables is lost to the caller.
template <typename Setup>
inproc_result run_inproc(const temp_dir& dir, const std::vector<std::string>& args, const std::string& input,
                         Setup setup) {
    const int in = scratch_file(input), out = capture_file(), err = capture_file();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    // The child gets a copy of unwritten stdio buffers and flushes at its end, so text still
    // pending here would turn up in the captured output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        limit_child();
        ::close(pipe_fds[0]);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        std::vector<std::string> words = {"strtool"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, which must not change from here on.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int status;
        host_calls calls{};
        {
            platform::host os;
            setup(os);
            status = strtool::run(os, static_cast<int>(words.size()), argv.data());
            for (std::size_t k = 0; k < calls.size(); ++k) calls[k] = os.calls(static_cast<platform::host_call>(k));
        }
        std::fflush(nullptr);
        // The counts are few enough to fit the pipe's buffer, so this does not wait for the
        // parent. _exit skips the exit handlers inherited from the test program.
        if (::write(pipe_fds[1], calls.data(), sizeof calls) != static_cast<ssize_t>(sizeof calls)) ::_exit(121);
        ::_exit(status);
    }
    ::close(pipe_fds[1]);
    ::close(in);
    inproc_result r;
    // The parent has closed its own writing end, so a dead child gives end of file here rather
    // than an endless wait.
    if (::read(pipe_fds[0], r.calls.data(), sizeof r.calls) != static_cast<ssize_t>(sizeof r.calls)) r.calls = {};
    ::close(pipe_fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = captured(out);
    r.err = captured(err);
    return r;
}

inline inproc_result run_inproc(const temp_dir& dir, const std::vector<std::string>& args,
                                const std::string& input = "") {
    return run_inproc(dir, args, input, [](platform::host&) {});
}

// Names in dir other than those given.
inline std::vector<std::string> other_names(const temp_dir& dir, const std::vector<std::string>& known) {
    // Subfolders are listed by name but not entered.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename();
        bool is_known = false;
        for (const std::string& k : known) is_known = is_known || k == name;
        if (!is_known) left.push_back(name);
    }
    return left;
}

}  // namespace test
