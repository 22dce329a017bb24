// Helpers for tests: a fresh temporary directory, whole-file bytes, and runs
// of a real binary that capture its standard output and exit status.
#pragma once

#include <string>
#include <vector>

namespace test {

// Built with AddressSanitizer: its shadow memory takes terabytes of address
// space, so no address-space limit can be set, and its heap costs more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

// What vordax prints first, and the report's rule line, as they reach a file.
inline const std::string BANNER = "VORDAX v2.00 - checks a C source against its string file\r\r\n\r\r\n";
inline const std::string RULE_CRLF = std::string(53, '-') + "\r\n";

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // "" when missing
    bool exists(const std::string& name) const;
    void make_dir(const std::string& name) const;

private:
    std::string path_;
};

struct run_result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;  // everything written to standard output
    std::string err;  // and to standard error
};

// A program a test starts runs under these limits, so a runaway one fails
// instead of filling the machine: it is killed by SIGALRM after seconds,
// its address space is capped at address_space bytes (not under a
// sanitizer), and it dumps no core.
struct child_limits {
    unsigned seconds = 300;
    unsigned long long address_space = 2ull << 30;
};
// Sets them; call in the child between fork and exec.
void limit_child(const child_limits& limits = {});

// A memory file for captured output that holds at most CAPTURE_LIMIT
// bytes: a write past that fails (EPERM), so a program that loops
// printing fails the test instead of filling the machine's memory.
inline constexpr long CAPTURE_LIMIT = 64l << 20;
int capture_file();
// What was written to fd (up to its offset), then closes it.
std::string captured(int fd);

// Runs program with args in directory cwd, with input as standard input;
// as user uid when uid >= 0 (status CANNOT_DROP when that is not allowed).
// Under child_limits; its output is captured by capture_file.
inline constexpr int CANNOT_DROP = 125;
run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& input = "", int uid = -1);

inline run_result run_vordax(const temp_dir& dir, const std::vector<std::string>& args = {}, int uid = -1,
                             const std::string& program = VORDAX_BIN) {
    return run(program, args, dir.path(), "", uid);
}

// The program, and its builds with each block pass this CPU runs fixed:
// name ("best" for the program itself) and path.
std::vector<std::pair<std::string, std::string>> vordax_builds();

inline run_result run_strtool(const temp_dir& dir, const std::vector<std::string>& args,
                              const std::string& input = "") {
    return run(STRTOOL_BIN, args, dir.path(), input);
}

// A copy of program inside dir, so that another user can run it wherever
// the build tree lies.
std::string copy_into(const temp_dir& dir, const std::string& program);

// An unlinked temporary file holding bytes, positioned at its start.
int scratch_file(const std::string& bytes);
// Everything in fd from its start; closes it.
std::string slurp(int fd);

// A CR LF text file's bytes from lines written with LF.
std::string dos_text(const std::string& text);

}  // namespace test
