/*
 * Reads a JSON baseline into a map from entry to the number of findings it may still accept, and
 * writes one back. parse fills left_, accept spends it one match at a time, and unused sums what
 * remains, so they are called in that order. write and fold_blanks use no shared state; run_check
 * folds a call's text before it puts it into an entry.
 */
#include "tools/strtool/baseline.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace strtool {

bool baseline::parse(std::string_view path, std::string_view bytes, std::string& why) {
    left_.clear();
    const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // Empties left_ again, since findings ahead of the bad one are already counted in it.
    const auto bad = [&](const std::string& what) {
        why = std::string(path) + ": " + what;
        left_.clear();
        return false;
    };
    if (doc.is_discarded()) return bad("not JSON");
    if (!doc.is_object() || doc.value("version", 0) != 1 || !doc.contains("findings") || !doc["findings"].is_array())
        return bad("not a strtool baseline (expected {\"version\": 1, \"findings\": [...]})");
    std::size_t i = 0;
    for (const auto& f : doc["findings"]) {
        ++i;
        if (!f.is_object() || !f.contains("rule") || !f["rule"].is_string() || !f.contains("path") ||
            !f["path"].is_string() || (f.contains("file") && !f["file"].is_number_integer()) ||
            (f.contains("text") && !f["text"].is_number_integer()) || (f.contains("call") && !f["call"].is_string()))
            return bad("finding " + std::to_string(i) + " needs \"rule\" and \"path\" strings, integer \"file\" and "
                       "\"text\", and a \"call\" string");
        baseline_entry e;
        e.rule = f["rule"];
        e.path = f["path"];
        // A key left out reads as -1 or "", the same values for which write leaves the key out.
        e.file_no = f.value("file", -1);
        e.text_no = f.value("text", -1);
        e.call = f.value("call", "");
        // Equal entries add up: a finding listed twice accepts two.
        ++left_[e];
    }
    return true;
}

bool baseline::accept(const baseline_entry& e) {
    const auto it = left_.find(e);
    if (it == left_.end() || it->second == 0) return false;
    --it->second;
    return true;
}

std::size_t baseline::unused() const {
    std::size_t n = 0;
    for (const auto& [e, left] : left_) n += left;
    return n;
}

std::string baseline::write(std::vector<baseline_entry> entries) {
    std::sort(entries.begin(), entries.end());
    std::string out = "{\n  \"version\": 1,\n  \"findings\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        nlohmann::ordered_json j = {{"rule", e.rule}, {"path", e.path}};
        if (e.file_no >= 0) j["file"] = e.file_no;
        if (e.text_no >= 0) j["text"] = e.text_no;
        if (!e.call.empty()) j["call"] = e.call;
        // Without replace, dump throws on bytes that are not UTF-8.
        out += (i ? ",\n    " : "\n    ") + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string fold_blanks(std::string_view call) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    std::string out;
    bool pending = false;
    for (char c : call) {
        if (blank(c)) {
            pending = !out.empty();
            continue;
        }
        // A blank is written only once the next character is known, so trailing ones vanish: "f( 1
        // ,  2 )" becomes "f(1, 2)".
        if (pending && out.back() != '(' && c != ')' && c != ',') out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

}  // namespace strtool
