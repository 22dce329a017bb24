// One check of a source tree, kept for what comes after it: the bindings,
// the file selection, the workers and the names live here, and a CLI, a
// fixer or an editor server asks the session for everything it needs.
//
//   session s(os, opts, say);
//   s.bind(4, "MODS.STR");  (or s.bind_default())
//   s.check();              a whole check: walk, scan on every worker, names, judging
//   s.write(fmt, color, out);  the result, merged in path order and formatted as it is written
//   s.update(path, bytes);  one file again, and every file whose calls depend on it
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"
#include "check/formats.h"
#include "platform/host.h"

namespace check {

struct session_options {
    std::vector<call_name> calls{{"get_stringx", -1}};
    std::vector<std::string> roots;              // files and folders (default ".")
    std::vector<std::string> includes, excludes;  // globs
    std::vector<std::pair<std::string, std::string>> defines;  // --define NAME=VALUE ("1" when none given)
    std::vector<std::string> undefines;                        // --undefine NAME
    unsigned jobs = 0;           // 0: one per CPU this process may run on
    bool keep_uses = false;      // every use with its place, for the JSON cross-reference and text queries
    bool keep_for_updates = false;  // what update() needs: each file's uses, the names its calls reached
    rule_levels levels = DEFAULT_LEVELS;  // each rule's level, or off
    bool ignore_files = true;  // the walk honours .gitignore and .ignore
    std::vector<format_call> format_calls = default_format_calls();  // printf-like calls whose format is checked
    bool report_unused_suppressions = false;  // an unused-suppression warning for each that silences nothing
};

// A finding as a caller sees it, message made.
struct report_line {
    rule what = rule::missing_text;
    std::string path;
    std::uint32_t line = 0, column = 0;
    std::int32_t file_no = -1, text_no = -1;
    std::string message;
    std::string call;  // the call as written ("" for string-file findings)
    bool operator==(const report_line&) const = default;
};

struct file_report {
    std::string path;
    std::vector<report_line> findings;
};

struct call_info {
    std::string path;
    std::uint32_t line = 0, column = 0;
    std::string callee;
    std::vector<std::string> args;  // as written
    std::optional<std::int64_t> file_no, text_no;  // the values, when constant
    std::string why;                               // why not, when one is not
};

struct text_info {
    bool bound = false;      // a readable string file is bound to the number
    bool exists = false;     // the record exists
    std::string text;
    std::vector<use> uses;   // needs keep_uses
    std::vector<std::string> use_paths;  // the path of each use
};

struct definition_info {
    std::string path;
    std::uint32_t line = 0;
    definition::kind_t kind = definition::define;
    std::string body;
    bool is_default = false;
    bool command_line = false;  // from --define
};

class session {
public:
    // say: one line for standard error (a file that cannot be read, ...).
    session(platform::host& os, session_options opts, std::function<void(const std::string&)> say);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Binds string file name (a host path, found whatever its case) to file_no.
    void bind(std::int16_t file_no, const std::string& name);
    // A string file given whole (tests, a listing read elsewhere).
    void bind(bound_file file);
    // A listing (the text form of a string file, "#length L" first) is bound
    // the same way: told by its content and read whole in load_bindings(),
    // each record's listing line kept for its findings.
    // Without bind(): file 4 from ./STR_MOD.CFG's line 2 + MODS.STR, else ./MODS.STR when present.
    void bind_default();

    // A whole check of the selection (roots, globs).
    void check();
    // A partial run: the whole selection (roots, globs) is read for its
    // definitions and uses, and only the files chosen are reported on: the
    // files and the files under the folders in `chosen` (each must exist),
    // and in `listed` (one that is not there is skipped: a file list may name
    // deleted files). A chosen file the walk did not meet is checked too.
    // A string file is reported on when it is chosen itself.
    void check_chosen(const std::vector<std::string>& chosen, const std::vector<std::string>& listed);

    // After a check: drops the findings of rules that are off, of files a
    // partial run does not report on, and those drop() says; the counts are
    // made again by the configured levels. Returns how many drop() took.
    std::uint64_t drop_findings(const std::function<bool(const report_line&)>& drop);

    // A whole check of sources held in memory, in this order, instead of a walk.
    void check_sources(const std::vector<std::pair<std::string, std::string>>& sources);

    // The result, in path order: sources and string files, findings sorted
    // by line, column and rule within each.
    void write(output_format format, bool color, const writer& out) const;
    // "N files, N calls: ...", then one line per remark.
    std::string summary_lines() const;
    const summary& totals() const { return totals_; }

    // Scans path again from bytes (nullptr: from the disk) and judges again
    // every file whose calls depend on what changed. Returns the findings of
    // each file that was judged again, string files included.
    std::vector<file_report> update(const std::string& path, const std::string* bytes = nullptr);

    // Queries.
    std::vector<report_line> findings_of(const std::string& path) const;
    std::optional<call_info> call_at(const std::string& path, std::uint32_t line, std::uint32_t column);
    text_info text(std::int32_t file_no, std::int32_t text_no) const;
    // How many calls use the text, and the sources that hold them (both need keep_for_updates).
    std::uint32_t use_count(std::int32_t file_no, std::int32_t text_no) const;
    std::vector<std::string> users_of(std::int32_t file_no, std::int32_t text_no) const;
    std::vector<definition_info> definition_of(const std::string& name);
    // The value of an argument's text as a call on line (from 1) of path
    // would see it; nullopt and why when it has none.
    std::optional<std::int64_t> value_at(const std::string& path, std::uint32_t line, std::string_view text,
                                         std::string* why = nullptr);
    // Record numbers of file_no that hold no text and no call names, then the one after the last record.
    std::vector<std::int32_t> free_records(std::int32_t file_no) const;

    const std::vector<bound_file>& bindings() const;
    // The sources of the last check and updates, in the order they were met.
    std::vector<std::string> source_paths() const;
    // The number of threads a whole check uses.
    unsigned jobs() const { return jobs_; }

private:
    struct source;
    struct state;
    void load_bindings();
    void run(std::vector<std::string> paths, const std::vector<std::string>* bytes);
    void resolve_all();
    void string_file_findings();
    void rebuild_order();
    void apply_notes_of(std::uint32_t file, bool direct_too);

    platform::host& os_;
    session_options opts_;
    std::function<void(const std::string&)> say_;
    std::vector<std::pair<std::int16_t, std::string>> binds_;
    std::vector<bound_file> given_;
    bool default_binding_ = false;
    unsigned jobs_ = 1;
    std::unique_ptr<state> st_;
    summary totals_;
};

// How many threads a check uses when none are asked for: the CPUs this
// process may run on (its affinity), at least one.
unsigned default_jobs(platform::host& os);

}  // namespace check
