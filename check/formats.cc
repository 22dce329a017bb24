#include "check/formats.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace check {
namespace {

using ojson = nlohmann::ordered_json;  // keys in the order written

std::string plural(std::uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

ojson onumber_or_null(std::int64_t v, std::int64_t none) { return v == none ? ojson(nullptr) : ojson(v); }

std::string dump(const ojson& j) {
    // Texts and paths are bytes, not always UTF-8: bad sequences become U+FFFD.
    return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

const char* const COLOR_OF[3] = {"\033[1;31m", "\033[1;35m", "\033[1;36m"};
constexpr const char* BOLD = "\033[1m";
constexpr const char* PLAIN = "\033[0m";

}  // namespace

std::string format_text(const result& r, bool color) {
    std::string out;
    for (const finding& f : r.findings) {
        const rule_info& ri = info(f.what);
        std::string where = r.paths[f.path];
        if (f.line) {
            where += ':';
            where += std::to_string(f.line);
            where += ':';
            where += std::to_string(f.column);
        }
        where += ':';
        if (color) {
            out += BOLD;
            out += where;
            out += PLAIN;
            out += ' ';
            out += COLOR_OF[static_cast<int>(ri.lvl)];
            out += level_name(ri.lvl);
            out += ':';
            out += PLAIN;
        } else {
            out += where;
            out += ' ';
            out += level_name(ri.lvl);
            out += ':';
        }
        out += ' ';
        out += f.message;
        out += " [";
        out += ri.id;
        out += "]\n";
    }
    return out;
}

std::string summary_lines(const result& r) {
    const summary& s = r.totals;
    std::string line = plural(s.sources, "file") + ", " + plural(s.calls, "call") + ": " +
                       plural(s.counts[0], "error") + ", " + plural(s.counts[1], "warning") + ", " +
                       plural(s.counts[2], "note");
    if (s.unreadable) line += "; " + plural(s.unreadable, "file") + " could not be read";
    std::string out = line + "\n";
    for (const std::string& remark : s.remarks) out += remark + "\n";
    return out;
}

namespace {

// Gathers output and hands it on in large pieces, so a long document is
// never held whole.
class chunked {
public:
    explicit chunked(const writer& out) : out_(out) {}
    ~chunked() { flush(); }
    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= (1u << 20)) flush();
    }
    void item(const ojson& j) { put(j.dump(-1, ' ', false, ojson::error_handler_t::replace)); }
    void flush() {
        if (!buf_.empty()) out_(buf_);
        buf_.clear();
    }

private:
    const writer& out_;
    std::string buf_;
};

}  // namespace

void format_json(const result& r, const std::vector<bound_file>& bindings, const writer& out) {
    chunked o(out);
    o.put("{\n  \"version\": 1,\n  \"findings\": [");
    const char* sep = "\n    ";
    for (const finding& f : r.findings) {
        const rule_info& ri = info(f.what);
        o.put(sep);
        sep = ",\n    ";
        o.item({{"rule", ri.id},
                {"level", level_name(ri.lvl)},
                {"path", r.paths[f.path]},
                {"line", onumber_or_null(f.line, 0)},
                {"column", onumber_or_null(f.column, 0)},
                {"file_no", onumber_or_null(f.file_no, -1)},
                {"text_no", onumber_or_null(f.text_no, -1)},
                {"message", f.message}});
    }
    o.put(r.findings.empty() ? "],\n  \"files\": [" : "\n  ],\n  \"files\": [");
    const char* file_sep = "\n    ";
    bool any_file = false;
    for (const bound_file& b : bindings) {
        if (!b.readable) continue;
        any_file = true;
        // Uses are sorted by file number, then text number.
        const auto first = std::lower_bound(r.uses.begin(), r.uses.end(), b.file_no,
                                            [](const use& x, std::int32_t f) { return x.file_no < f; });
        auto last = first;
        while (last != r.uses.end() && last->file_no == b.file_no) ++last;
        std::vector<std::int32_t> numbers;  // every text that is stored or used
        for (std::size_t k = 0; k < b.texts.size(); ++k)
            if (!b.texts[k].empty()) numbers.push_back(static_cast<std::int32_t>(k + 1));
        for (auto x = first; x != last; ++x) numbers.push_back(x->text_no);
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

        o.put(file_sep);
        file_sep = ",\n    ";
        o.put("{\"file_no\": " + std::to_string(b.file_no) + ", \"path\": ");
        o.item(b.path);
        o.put(", \"records\": " + std::to_string(b.texts.size()) + ", \"texts\": [");
        auto x = first;
        const char* text_sep = "\n      ";
        for (const std::int32_t text_no : numbers) {
            ojson entry = {{"text_no", text_no}};
            if (static_cast<std::size_t>(text_no) <= b.texts.size())
                entry["text"] = b.texts[static_cast<std::size_t>(text_no) - 1];
            else
                entry["text"] = nullptr;
            ojson uses = ojson::array();
            for (; x != last && x->text_no == text_no; ++x)
                uses.push_back({{"path", r.paths[x->path]}, {"line", x->line}, {"column", x->column}});
            entry["uses"] = std::move(uses);
            o.put(text_sep);
            text_sep = ",\n      ";
            o.item(entry);
        }
        o.put(numbers.empty() ? "]}" : "\n    ]}");
    }
    o.put(any_file ? "\n  ],\n  \"summary\": " : "],\n  \"summary\": ");
    const summary& s = r.totals;
    o.item({{"sources", s.sources},
            {"calls", s.calls},
            {"errors", s.counts[0]},
            {"warnings", s.counts[1]},
            {"notes", s.counts[2]},
            {"unreadable", s.unreadable},
            {"remarks", s.remarks}});
    o.put("\n}\n");
}

std::string format_json(const result& r, const std::vector<bound_file>& bindings) {
    std::string s;
    format_json(r, bindings, [&s](std::string_view piece) { s.append(piece); });
    return s;
}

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

std::string format_sarif(const result& r, const std::vector<bound_file>&) {
    ojson rules = ojson::array();
    for (int i = 0; i < RULE_COUNT; ++i) {
        const rule_info& ri = info(static_cast<rule>(i));
        rules.push_back({{"id", ri.id},
                         {"shortDescription", {{"text", ri.summary}}},
                         {"fullDescription", {{"text", ri.description}}},
                         {"help", {{"text", ri.description}}},
                         {"defaultConfiguration", {{"level", level_name(ri.lvl)}}}});
    }
    ojson results = ojson::array();
    for (const finding& f : r.findings) {
        const rule_info& ri = info(f.what);
        ojson location = {{"artifactLocation", {{"uri", uri_reference(r.paths[f.path])}}}};
        if (f.line) location["region"] = {{"startLine", f.line}, {"startColumn", f.column}};
        ojson entry = {{"ruleId", ri.id},
                      {"ruleIndex", static_cast<int>(f.what)},
                      {"level", level_name(ri.lvl)},
                      {"message", {{"text", f.message}}},
                      {"locations", ojson::array({{{"physicalLocation", std::move(location)}}})}};
        ojson props = ojson::object();
        if (f.file_no >= 0) props["file_no"] = f.file_no;
        if (f.text_no >= 0) props["text_no"] = f.text_no;
        if (!props.empty()) entry["properties"] = std::move(props);
        results.push_back(std::move(entry));
    }
    ojson notifications = ojson::array();
    for (const std::string& remark : r.totals.remarks)
        notifications.push_back({{"level", "note"}, {"message", {{"text", remark}}}});
    ojson invocation = {{"executionSuccessful", r.totals.unreadable == 0},
                       {"toolExecutionNotifications", std::move(notifications)}};
    ojson run = {{"tool", {{"driver", {{"name", "strtool check"}, {"version", VORDAX_VERSION}, {"rules", std::move(rules)}}}}},
                {"invocations", ojson::array({std::move(invocation)})},
                {"results", std::move(results)}};
    ojson doc = {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
                {"version", "2.1.0"},
                {"runs", ojson::array({std::move(run)})}};
    return dump(doc);
}

}  // namespace check
