// The rules: every call's file and text numbers against the bound string
// files, texts that no call uses, texts stored twice. Sources are scanned
// one by one (in parallel, each worker with its own state); finish() then
// resolves the names, adds the string-file findings and sorts everything,
// so the result never depends on the order the scans ran in.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check/constant_table.h"
#include "check/source_scan.h"

namespace check {

inline constexpr std::int32_t FILE_COUNT = 7;       // file numbers 0..6
inline constexpr std::int32_t MAX_TEXT_NO = 32767;

enum class rule : std::uint8_t { missing_text, unbound_file, out_of_range, not_constant, unused_text, duplicate_text };
inline constexpr int RULE_COUNT = 6;
enum class level : std::uint8_t { error, warning, note };

struct rule_info {
    const char* id;
    level lvl;
    const char* summary;      // one line
    const char* description;  // what it means and what to do
};
const rule_info& info(rule r);
const char* level_name(level l);

struct finding {
    rule what = rule::missing_text;
    std::uint32_t path = 0;    // index into result::paths
    std::uint32_t line = 0;    // 0: none (string-file findings)
    std::uint32_t column = 0;  // 0: none
    std::int32_t file_no = -1;  // -1: not known
    std::int32_t text_no = -1;
    std::string message;
};

// A string file bound to a file number, read whole beforehand.
struct bound_file {
    std::int16_t file_no = 0;
    std::string path;                // as shown in findings
    std::vector<std::string> texts;  // texts[i] is record i + 1
    bool readable = true;            // false: no rule looks into it
};

struct use {
    std::uint32_t path;
    std::uint32_t line;
    std::uint32_t column;
    std::int32_t file_no;
    std::int32_t text_no;
};

// Which text numbers 0..32767 of each file number some call uses.
struct use_bits {
    std::array<std::array<std::uint64_t, (MAX_TEXT_NO + 1) / 64>, FILE_COUNT> words{};
    void set(std::int32_t file_no, std::int32_t text_no) {
        words[static_cast<std::size_t>(file_no)][static_cast<std::size_t>(text_no) / 64] |= std::uint64_t{1} << (text_no % 64);
    }
    bool test(std::int32_t file_no, std::int32_t text_no) const {
        return (words[static_cast<std::size_t>(file_no)][static_cast<std::size_t>(text_no) / 64] >> (text_no % 64)) & 1u;
    }
    void add(const use_bits& o) {
        for (std::size_t f = 0; f < words.size(); ++f)
            for (std::size_t k = 0; k < words[f].size(); ++k) words[f][k] |= o.words[f][k];
    }
};

struct options {
    std::vector<call_name> calls{{"get_stringx", -1}};
    bool cross_reference = false;  // keep every use (for the JSON file list)
};

// What one scan leaves for finish().
struct file_result {
    std::vector<finding> findings;
    std::vector<use> uses;
    std::vector<definition> definitions;
    // A call whose arguments use names waits for the whole tree's table; its
    // argument texts are kept once per worker, as numbers.
    struct deferred {
        std::uint32_t line, column;
        std::uint32_t arg_count;
        std::uint16_t name;
        bool complete;
        std::uint32_t args[2];
    };
    // Kept by the worker that scanned the file, in one list for all its files:
    // this file's are [deferred_from, deferred_to).
    std::size_t deferred_from = 0, deferred_to = 0;
    class worker* by = nullptr;  // the worker that scanned it
    std::uint64_t calls = 0;
};

// An argument's value, or why it has none.
struct arg_value {
    bool ok = false;
    std::int64_t value = 0;
    std::string why;
};

// One worker's private state.
class worker {
public:
    explicit worker(const std::vector<call_name>& calls) : scanner(calls) {}
    source_scanner scanner;
    use_bits used;
    std::array<std::uint64_t, FILE_COUNT> text_not_constant{};
    std::uint64_t file_not_constant = 0;

    std::vector<file_result::deferred> deferred;  // calls with names, of every file it scanned

    // The number of an argument text, the same for the same text.
    std::uint32_t intern(std::string_view text);
    std::vector<const std::string*> texts;  // argument texts by number
    std::vector<arg_value> values;          // their values, once resolve_names() knows them

private:
    // Open addressing over the text numbers; the texts themselves stay put.
    std::vector<std::uint32_t> slots_;
    std::deque<std::string> owned_;
};

struct summary {
    std::uint64_t sources = 0;
    std::uint64_t calls = 0;
    std::uint64_t counts[3] = {};  // by level
    std::uint64_t unreadable = 0;  // sources and string files that could not be read
    // Calls per file number whose text number is not constant; and calls whose
    // file number is not constant. Either keeps unused-text quiet for that file.
    std::array<std::uint64_t, FILE_COUNT> text_not_constant{};
    std::uint64_t file_not_constant = 0;
    std::vector<std::string> remarks;  // what was not checked, and why
};

struct result {
    std::vector<std::string> paths;  // sources, then the string files
    std::vector<finding> findings;   // sorted by path, line, column, rule
    std::vector<use> uses;           // sorted by file, text, path, line, column
    summary totals;
};

class checker {
public:
    checker(options opts, std::vector<bound_file> bindings);

    std::unique_ptr<worker> make_worker() const;
    // Scans one source; path is its index in the list given to finish().
    void scan(std::uint32_t path, std::string_view bytes, worker& w, file_result& out) const;
    // After every scan: builds the table of names and values each argument
    // text the workers kept. Then judge_names() may run for different files
    // on different threads at once, each thread with a worker of its own.
    // finish() does both itself for what has not been done.
    void resolve_names(const std::vector<std::string>& source_paths, std::vector<file_result>& results,
                       std::vector<std::unique_ptr<worker>>& workers);
    void judge_names(std::uint32_t path, file_result& fr, worker& w) const;
    // unreadable: how many sources and string files could not be read.
    result finish(std::vector<std::string> source_paths, std::vector<file_result>& results,
                  std::vector<std::unique_ptr<worker>>& workers, std::uint64_t unreadable);

    const std::vector<bound_file>& bindings() const { return bindings_; }
    const options& settings() const { return opts_; }

    // The string file bound to file_no, or nullptr.
    const bound_file* binding(std::int32_t file_no) const;

private:

    options opts_;
    std::vector<bound_file> bindings_;
    std::vector<std::string> name_paths_;  // for the places in messages about names
    std::unique_ptr<constant_table> names_;
    std::array<int, FILE_COUNT> by_file_no_{};  // index into bindings_ + 1; 0: unbound
};

}  // namespace check
