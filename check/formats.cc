/*
 * Turns the findings of a check into one of four outputs: plain text, GitHub workflow commands,
 * JSON or SARIF. write_report picks the branch, walks the findings once through the source's
 * for_each, asks the checker for each message and appends the result to a chunked buffer, which
 * hands it to the writer. Paths and messages pass through an escaping helper or the JSON
 * serializer on the way, because each format has its own bytes that must not appear raw. SARIF
 * reads the totals before it walks the findings, so they must be final when write_report is
 * called. summary_lines puts the same totals into words, separately from any report.
 */
#include "check/formats.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace check {
namespace {

using ojson = nlohmann::ordered_json;

// Only 1 is singular: 0 gives "0 errors", 1 gives "1 error".
std::string plural(std::uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Control bytes shown as escapes, so one finding is one line.
void put_escaped(std::string& out, std::string_view s) {
    // Bytes from 0x80 up count as plain, so UTF-8 text passes through unchanged; an ESC byte
    // becomes \x1b and cannot start a terminal sequence of its own.
    static const char HEX[] = "0123456789abcdef";
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7F; };
    // No increment here: each round copies the plain run from i to j, then escapes the one byte at
    // j and resumes at j + 1. A string that ends in a plain run leaves through the return.
    for (std::size_t i = 0; i < s.size();) {
        // Runs of plain bytes, nearly all of it, go in whole.
        std::size_t j = i;
        while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
        out.append(s.data() + i, j - i);
        if (j == s.size()) return;
        // Unsigned, because the shift below would give a negative index into HEX for a negative
        // char.
        const unsigned char c = static_cast<unsigned char>(s[j]);
        i = j + 1;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

// Indexed by a finding's level as a number, so the order must stay error, warning, note.
const char* const COLOR_OF[3] = {"\033[1;31m", "\033[1;35m", "\033[1;36m"};
constexpr const char* BOLD = "\033[1m";
constexpr const char* PLAIN = "\033[0m";

// Gathers output and hands it on in large pieces.
class chunked {
public:
    // Keeps a reference to the writer, not a copy, so the writer must outlive this object.
    explicit chunked(const writer& out) : out_(out) {}
    // Hands on whatever is left, which is why write_report can return from any branch without
    // flushing.
    ~chunked() { flush(); }
    // For callers that build a finding piece by piece. Appending here never flushes, so they call
    // maybe_flush themselves once the finding is whole.
    std::string& buf() { return buf_; }
    void put(std::string_view s) {
        buf_.append(s);
        maybe_flush();
    }
    void maybe_flush() {
        // 64 KiB is a threshold, not a cap: the buffer goes out whole once it has reached that
        // size, however far the last append took it past.
        if (buf_.size() >= (1u << 16)) flush();
    }
    // Compact, on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where the
    // default handler would throw and cut the report short; paths and source text may hold any
    // bytes.
    void item(const ojson& j) { put(j.dump(-1, ' ', false, ojson::error_handler_t::replace)); }
    void flush() {
        if (!buf_.empty()) out_(buf_);
        buf_.clear();
    }

private:
    const writer& out_;
    std::string buf_;
};

// Turns the value that stands for "none" into a JSON null, so readers need not know it: a line of
// 0 or a file_no of -1 becomes null.
ojson number_or_null(std::int64_t v, std::int64_t none) { return v == none ? ojson(nullptr) : ojson(v); }

// Percent-encodes all but letters, digits, "-", ".", "_", "~" and the slash, byte by byte: "a b.c"
// becomes "a%20b.c". A colon is encoded too, so a relative path such as "x:y.c" cannot be read as
// having a URI scheme.
std::string uri_reference(const std::string& path) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Where a SARIF result or notification is: an absolute path as a file://
// URI, a relative one from the root (run.originalUriBaseIds).
constexpr const char* ROOT_ID = "SRCROOT";
ojson artifact(const std::string& path) {
    if (!path.empty() && path[0] == '/') return {{"uri", file_uri(path)}};
    std::string_view p = path;
    while (p.substr(0, 2) == "./") p.remove_prefix(2);
    return {{"uri", uri_reference(std::string(p))}, {"uriBaseId", ROOT_ID}};
}

// Where the man page documents the checker, and each rule in it.
constexpr const char* MANUAL_URI = "man:strtool(1)";

// GitHub's workflow commands: a message escapes %, CR and LF; a property
// also : and ,. Other control bytes are escaped the same way, so a finding
// stays one line.
void put_github(std::string& out, std::string_view s, bool property) {
    static const char HEX[] = "0123456789ABCDEF";
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The percent sign itself must be escaped, or a message that holds the text "%0A" would be
        // decoded to a line break. As a property, "a,b.c" becomes "a%2Cb.c"; in a message the
        // comma stays.
        if (c == '%' || c < 0x20 || c == 0x7F || (property && (c == ':' || c == ','))) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
}

}  // namespace

std::string file_uri(const std::string& absolute) { return "file://" + uri_reference(absolute); }

// The suppressed and unreadable parts appear only when they are not zero, as in "3 files, 12
// calls: 0 errors, 1 warning, 2 notes, 4 suppressed; 1 file could not be read". Each remark
// follows on its own line.
std::string summary_lines(const summary& s) {
    std::string line = plural(s.sources, "file") + ", " + plural(s.calls, "call") + ": " + plural(s.counts[0], "error") +
                       ", " + plural(s.counts[1], "warning") + ", " + plural(s.counts[2], "note");
    if (s.suppressed) line += ", " + std::to_string(s.suppressed) + " suppressed";
    if (s.unreadable) line += "; " + plural(s.unreadable, "file") + " could not be read";
    std::string out = line + "\n";
    for (const std::string& remark : s.remarks) out += remark + "\n";
    return out;
}

// Any format other than text, github and json falls through to SARIF at the end. The color flag
// matters to text alone.
void write_report(output_format format, bool color, const report_source& src, const writer& out) {
    const checker& rules = src.rules;
    chunked o(out);
    const auto& for_each = src.for_each;
    if (format == output_format::text) {
        // One string serves all findings, so its storage is reused; it is cleared before each
        // message.
        std::string message;
        for_each([&](const std::string& path, const findings_part& p, const finding& f) {
            const rule_info& ri = info(f.what);
            std::string& b = o.buf();
            if (color) b += BOLD;
            put_escaped(b, path);
            if (f.line) {
                b += ':';
                b += std::to_string(f.line);
                b += ':';
                b += std::to_string(f.column);
            }
            b += ':';
            if (color) {
                b += PLAIN;
                b += ' ';
                b += COLOR_OF[static_cast<int>(rules.level_of(f.what))];
                b += level_name(rules.level_of(f.what));
                b += ':';
                b += PLAIN;
            } else {
                b += ' ';
                b += level_name(rules.level_of(f.what));
                b += ':';
            }
            b += ' ';
            message.clear();
            rules.message(p, f, message);
            put_escaped(b, message);
            b += " [";
            b += ri.id;
            b += "]\n";
            // Called only after the closing newline, so a piece handed to the writer never ends
            // inside a finding.
            o.maybe_flush();
        });
        return;
    }
    if (format == output_format::github) {
        static const char* const COMMAND[3] = {"::error file=", "::warning file=", "::notice file="};
        std::string message;
        for_each([&](const std::string& path, const findings_part& p, const finding& f) {
            const rule_info& ri = info(f.what);
            std::string& b = o.buf();
            b += COMMAND[static_cast<int>(ri.lvl)];
            put_github(b, path, true);
            // Without a position both properties are left out, and the finding is tied to the file
            // as a whole.
            if (f.line) {
                b += ",line=" + std::to_string(f.line);
                b += ",col=" + std::to_string(f.column);
            }
            b += ",title=";
            put_github(b, ri.id, true);
            b += "::";
            message.clear();
            rules.message(p, f, message);
            put_github(b, message, false);
            b += '\n';
            o.maybe_flush();
        });
        return;
    }
    if (format == output_format::json) {
        o.put("{\n  \"version\": 1,\n  \"findings\": [");
        // The first item gets no comma; sep changes after it. The any flag then picks the closing
        // text, so an empty list comes out as "[]" and not as brackets around a blank line.
        const char* sep = "\n    ";
        bool any = false;
        std::string message;
        for_each([&](const std::string& path, const findings_part& p, const finding& f) {
            const rule_info& ri = info(f.what);
            o.put(sep);
            sep = ",\n    ";
            any = true;
            message.clear();
            rules.message(p, f, message);
            o.item({{"rule", ri.id},
                    {"level", level_name(rules.level_of(f.what))},
                    {"path", path},
                    {"line", number_or_null(f.line, 0)},
                    {"column", number_or_null(f.column, 0)},
                    {"file_no", number_or_null(f.file_no, -1)},
                    {"text_no", number_or_null(f.text_no, -1)},
                    {"message", message}});
        });
        o.put(any ? "\n  ],\n  \"files\": [" : "],\n  \"files\": [");
        // Must be sorted by file_no and then by text_no: the binary search below relies on the
        // first, the walk over each file's texts on the second.
        const std::vector<std::pair<use, const std::string*>> uses = src.uses();
        const char* file_sep = "\n    ";
        bool any_file = false;
        for (const bound_file& b : rules.bindings()) {
            if (!b.readable) continue;
            any_file = true;
            // first to last is the run of uses that belong to this file. It is empty when no call
            // uses the file, and its stored texts are then listed with empty use lists.
            const auto first = std::lower_bound(uses.begin(), uses.end(), b.file_no,
                                                [](const auto& x, std::int32_t f) { return x.first.file_no < f; });
            auto last = first;
            while (last != uses.end() && last->first.file_no == b.file_no) ++last;
            std::vector<std::int32_t> numbers;  // every text that is stored or used
            // Text numbers start at 1, so slot k holds text k + 1. With stored texts "a", "", "c"
            // and uses of 2, 2 and 5, the list becomes 1, 3, 2, 2, 5 and, sorted without repeats,
            // 1, 2, 3, 5.
            for (std::size_t k = 0; k < b.texts.size(); ++k)
                if (!b.texts[k].empty()) numbers.push_back(static_cast<std::int32_t>(k + 1));
            for (auto x = first; x != last; ++x) numbers.push_back(x->first.text_no);
            std::sort(numbers.begin(), numbers.end());
            // unique drops only neighbouring repeats, so the sort has to come first.
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
            o.put(file_sep);
            file_sep = ",\n    ";
            o.put("{\"file_no\": " + std::to_string(b.file_no) + ", \"path\": ");
            o.item(b.path);
            o.put(", \"records\": " + std::to_string(b.texts.size()) + ", \"texts\": [");
            // Moves through the uses in step with the sorted numbers and never goes back. Every
            // use's number is in the list, so each use lands under its own text.
            auto x = first;
            const char* text_sep = "\n      ";
            for (const std::int32_t text_no : numbers) {
                ojson entry = {{"text_no", text_no}};
                // A number past the last record is used but not stored, and its text is null; a
                // record that is used but empty gives "" instead.
                if (static_cast<std::size_t>(text_no) <= b.texts.size())
                    entry["text"] = b.texts[static_cast<std::size_t>(text_no) - 1];
                else
                    entry["text"] = nullptr;
                ojson list = ojson::array();
                for (; x != last && x->first.text_no == text_no; ++x)
                    list.push_back({{"path", *x->second}, {"line", x->first.line}, {"column", x->first.column}});
                entry["uses"] = std::move(list);
                o.put(text_sep);
                text_sep = ",\n      ";
                o.item(entry);
            }
            o.put(numbers.empty() ? "]}" : "\n    ]}");
        }
        o.put(any_file ? "\n  ],\n  \"summary\": " : "],\n  \"summary\": ");
        const summary& s = src.totals;
        o.item({{"sources", s.sources},
                {"calls", s.calls},
                {"errors", s.counts[0]},
                {"warnings", s.counts[1]},
                {"notes", s.counts[2]},
                {"unreadable", s.unreadable},
                {"suppressed", s.suppressed},
                {"remarks", s.remarks}});
        o.put("\n}\n");
        return;
    }
    // SARIF: the document around the results is made whole (it is small);
    // each result is written as it is made, indented as the whole would be.
    ojson rule_list = ojson::array();
    // In enum order, because each result's ruleIndex is the rule's enum value and must point at
    // its own entry here.
    for (int i = 0; i < RULE_COUNT; ++i) {
        const rule_info& ri = info(static_cast<rule>(i));
        rule_list.push_back({{"id", ri.id},
                             {"shortDescription", {{"text", ri.summary}}},
                             {"fullDescription", {{"text", ri.description}}},
                             {"help", {{"text", ri.description}}},
                             {"helpUri", std::string(MANUAL_URI) + "#" + ri.id},
                             {"defaultConfiguration", {{"level", level_name(ri.lvl)}}}});
    }
    ojson notifications = ojson::array();
    for (const auto& [path, why] : src.totals.unreadable_files)
        notifications.push_back({{"level", "error"},
                                 {"message", {{"text", "cannot read " + path + ": " + why}}},
                                 {"locations", ojson::array({{{"physicalLocation", {{"artifactLocation", artifact(path)}}}}})}});
    for (const std::string& remark : src.totals.remarks)
        notifications.push_back({{"level", "note"}, {"message", {{"text", remark}}}});
    // One unreadable file is enough to mark the run as unsuccessful; findings alone do not.
    ojson invocation = {{"executionSuccessful", src.totals.unreadable == 0},
                        {"toolExecutionNotifications", std::move(notifications)}};
    ojson run = {{"tool", {{"driver", {{"name", "strtool check"},
                                       {"version", VORDAX_VERSION},
                                       {"informationUri", MANUAL_URI},
                                       {"rules", std::move(rule_list)}}}}},
                 {"invocations", ojson::array({std::move(invocation)})}};
    // Tells readers what ROOT_ID stands for. Without a root the relative paths still name it, but
    // the report gives it no location.
    if (!src.root_uri.empty()) run["originalUriBaseIds"] = {{ROOT_ID, {{"uri", src.root_uri}}}};
    // Stays empty so that it is printed as "[]", the spot where the results are spliced in.
    run["results"] = ojson::array();
    ojson doc = {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
                 {"version", "2.1.0"},
                 {"runs", ojson::array({std::move(run)})}};
    const std::string whole = doc.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
    // Cannot match inside a remark or a path: quotes within JSON strings are written with a
    // backslash, so this exact text occurs only as the real key.
    const std::string mark = "\"results\": []";
    const std::size_t cut = whole.find(mark);
    // Ends just after the "[". The "]" is written once the results are out, followed by the rest
    // of the document after the mark.
    o.put(std::string_view(whole).substr(0, cut + mark.size() - 1));
    bool any = false;
    std::string message;
    for_each([&](const std::string& path, const findings_part& p, const finding& f) {
        const rule_info& ri = info(f.what);
        ojson location = {{"artifactLocation", artifact(path)}};
        // SARIF lines count from 1, so a finding without a position gets no region rather than a
        // zero.
        if (f.line) location["region"] = {{"startLine", f.line}, {"startColumn", f.column}};
        message.clear();
        rules.message(p, f, message);
        ojson entry = {{"ruleId", ri.id},
                       {"ruleIndex", static_cast<int>(f.what)},
                       {"level", level_name(rules.level_of(f.what))},
                       {"message", {{"text", message}}},
                       {"locations", ojson::array({{{"physicalLocation", std::move(location)}}})}};
        // Negative numbers mean there is none; with neither number set, the result has no
        // properties at all.
        ojson props = ojson::object();
        if (f.file_no >= 0) props["file_no"] = f.file_no;
        if (f.text_no >= 0) props["text_no"] = f.text_no;
        if (!props.empty()) entry["properties"] = std::move(props);
        const std::string one = entry.dump(2, ' ', false, ojson::error_handler_t::replace);
        std::string& b = o.buf();
        // Eight spaces: document, runs, run and results each add two.
        b += any ? ",\n        " : "\n        ";
        any = true;
        for (const char c : one) {
            b += c;
            // Newlines inside strings are escaped by the dump, so each one seen here is layout,
            // and indenting after it cannot change a message.
            if (c == '\n') b += "        ";
        }
        o.maybe_flush();
    });
    // Six spaces bring the bracket back under the "results" key; with no results it closes "[]"
    // directly.
    o.put(any ? "\n      ]" : "]");
    o.put(std::string_view(whole).substr(cut + mark.size()));
}

}  // namespace check
