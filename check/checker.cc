#include "check/checker.h"

#include <algorithm>
#include <unordered_map>

namespace check {
namespace {

constexpr rule_info RULES[RULE_COUNT] = {
    {"missing-text", level::error, "A call names a text that the string file does not hold",
     "The record the call names does not exist in the string file bound to its file number, or its text is "
     "empty. Add the text to the string file, or correct the text number."},
    {"unbound-file", level::error, "A call uses a file number that no string file is bound to",
     "No string file is bound to the call's file number, so its text cannot be found. Bind one with --bind N=FILE, "
     "or correct the file number."},
    {"out-of-range", level::error, "A file number outside 0..6 or a text number outside 1..32767",
     "File numbers run from 0 to 6 and text numbers from 1 to 32767; the store finds no text for any other "
     "number."},
    {"not-constant", level::warning, "An argument whose value cannot be known before the program runs",
     "The file or text number is not an integer constant expression made of literals, object-like #defines and "
     "enumerators defined in the scanned files (an ambiguous name counts as not constant). The call cannot be "
     "checked, and texts of its file are not reported as unused."},
    {"unused-text", level::warning, "A text that no call uses",
     "The record holds a text but no call in the scanned files names it. Remove it, or check that every source "
     "was scanned."},
    {"duplicate-text", level::note, "The same text stored in two records of one file",
     "Two records of one string file hold the same text; one of them may be enough."},
};

std::string quoted(std::string_view text) {
    static const char HEX[] = "0123456789abcdef";
    std::string q = "\"";
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += ch;
        } else if (c < 0x20 || c == 0x7F) {
            q += "\\x";
            q += HEX[c >> 4];
            q += HEX[c & 15];
        } else {
            q += ch;
        }
    }
    return q + "\"";
}

// Stands in for the name table while a file is scanned: any name means
// the call must wait until every file has been scanned.
class no_names_yet : public name_resolver {
public:
    bool resolve(std::string_view, c_value&, std::string& why) override {
        wanted = true;
        why = "waits for the names";
        return false;
    }
    bool wanted = false;
};

}  // namespace

const rule_info& info(rule r) { return RULES[static_cast<int>(r)]; }

namespace {
std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}
constexpr std::uint32_t EMPTY_SLOT = 0xFFFFFFFFu;
}  // namespace

std::uint32_t worker::intern(std::string_view text) {
    if (slots_.empty()) slots_.assign(1024, EMPTY_SLOT);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = text_hash(text) & mask;; i = (i + 1) & mask) {
        const std::uint32_t id = slots_[i];
        if (id != EMPTY_SLOT) {
            if (*texts[id] == text) return id;
            continue;
        }
        const auto fresh = static_cast<std::uint32_t>(texts.size());
        owned_.emplace_back(text);
        texts.push_back(&owned_.back());
        slots_[i] = fresh;
        if (texts.size() * 2 > slots_.size()) {  // keep it at most half full
            slots_.assign(slots_.size() * 2, EMPTY_SLOT);
            mask = slots_.size() - 1;
            for (std::uint32_t k = 0; k < texts.size(); ++k) {
                std::size_t j = text_hash(*texts[k]) & mask;
                while (slots_[j] != EMPTY_SLOT) j = (j + 1) & mask;
                slots_[j] = k;
            }
        }
        return fresh;
    }
}

const char* level_name(level l) {
    switch (l) {
        case level::error: return "error";
        case level::warning: return "warning";
        default: return "note";
    }
}

// Applies the call rules to one call whose arguments are known.
class call_judge {
public:
    call_judge(const checker& c, std::vector<finding>& findings, std::vector<use>* uses,
               use_bits& used, std::array<std::uint64_t, FILE_COUNT>& text_nc,
               std::uint64_t& file_nc)
        : c_(c), findings_(findings), uses_(uses), used_(used), text_nc_(text_nc), file_nc_(file_nc) {}

    // call_text() gives the call as written; it is asked for only when there is a finding.
    // where() gives the call's position, also asked for only when needed.
    template <typename Where, typename Text>
    void judge(std::uint32_t path, const Where& where, const call_name& callee, const Text& call_text,
               std::size_t arg_count, bool complete, const arg_value* args) {
        const bool fixed = callee.fixed_file >= 0;
        auto add = [&](rule r, std::int32_t file_no, std::int32_t text_no, const std::string& message) {
            std::string m = call_text();
            m += ": ";
            m += message;
            const position at = where();
            findings_.push_back({r, path, at.line, at.column, file_no, text_no, std::move(m)});
        };
        auto text_unknown = [&](std::int32_t file_no) {
            if (file_no >= 0 && file_no < FILE_COUNT) ++text_nc_[static_cast<std::size_t>(file_no)];
            else if (file_no < 0) ++file_nc_;
        };
        const std::size_t expected = fixed ? 1 : 2;
        if (!complete) {
            add(rule::not_constant, fixed ? callee.fixed_file : -1, -1, "the call has no closing \")\"");
            text_unknown(fixed ? callee.fixed_file : -1);
            return;
        }
        if (arg_count != expected) {
            add(rule::not_constant, fixed ? callee.fixed_file : -1, -1,
                "takes " + std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") + ", not " +
                    std::to_string(arg_count));
            text_unknown(fixed ? callee.fixed_file : -1);
            return;
        }
        std::int32_t file_no = callee.fixed_file;
        const arg_value& text = args[fixed ? 0 : 1];
        if (!fixed) {
            const arg_value& f = args[0];
            if (!f.ok) {
                add(rule::not_constant, -1, -1, "the file number is not constant: " + f.why);
                ++file_nc_;
                file_no = -1;
            } else if (f.value < 0 || f.value >= FILE_COUNT) {
                add(rule::out_of_range, -1, -1, "file number " + std::to_string(f.value) + " is outside 0..6");
                file_no = -2;  // known but beyond every file
            } else {
                file_no = static_cast<std::int32_t>(f.value);
            }
        }
        const bound_file* b = file_no >= 0 ? c_.binding(file_no) : nullptr;
        if (file_no >= 0 && !b)
            add(rule::unbound_file, file_no,
                text.ok && text.value >= 1 && text.value <= MAX_TEXT_NO ? static_cast<std::int32_t>(text.value) : -1,
                "no string file is bound to file number " + std::to_string(file_no));
        const bool file_usable = b && b->readable;
        if (!text.ok) {
            add(rule::not_constant, file_no >= 0 ? file_no : -1, -1, "the text number is not constant: " + text.why);
            if (file_no >= 0) text_unknown(file_no);  // an unknown file number was counted above
            return;
        }
        if (text.value < 1 || text.value > MAX_TEXT_NO) {
            add(rule::out_of_range, file_no >= 0 ? file_no : -1, -1,
                "text number " + std::to_string(text.value) + " is outside 1..32767");
            return;
        }
        const std::int32_t text_no = static_cast<std::int32_t>(text.value);
        if (!file_usable) return;
        used_.set(file_no, text_no);
        if (uses_) {
            const position at = where();
            uses_->push_back({path, at.line, at.column, file_no, text_no});
        }
        const std::size_t count = b->texts.size();
        if (static_cast<std::size_t>(text_no) > count) {
            add(rule::missing_text, file_no, text_no,
                "text " + std::to_string(text_no) + " is not in " + b->path + ", which has " + std::to_string(count) +
                    (count == 1 ? " record" : " records"));
        } else if (b->texts[static_cast<std::size_t>(text_no) - 1].empty()) {
            add(rule::missing_text, file_no, text_no, "text " + std::to_string(text_no) + " in " + b->path + " is empty");
        }
    }

private:
    const checker& c_;
    std::vector<finding>& findings_;
    std::vector<use>* uses_;
    use_bits& used_;
    std::array<std::uint64_t, FILE_COUNT>& text_nc_;
    std::uint64_t& file_nc_;
};

namespace {

std::string call_text(const call_name& callee, std::size_t arg_count, bool complete, const std::string* args,
                      std::size_t shown) {
    std::string s = callee.name + "(";
    for (std::size_t k = 0; k < shown && k < arg_count; ++k) {
        if (k) s += ", ";
        s += args[k];
    }
    if (arg_count > shown) s += ", ...";
    s += complete ? ")" : " ...";
    return s;
}

class scan_collector : public scan_sink {
public:
    scan_collector(const checker& c, std::uint32_t path, worker& w, file_result& out)
        : c_(c), path_(path), w_(w), out_(out), out_uses_(c.settings().cross_reference),
          judge_(c, out.findings, c.settings().cross_reference ? &out.uses : nullptr, w.used, w.text_not_constant,
                 w.file_not_constant) {}

    void define(definition d) override {
        d.path = path_;
        out_.definitions.push_back(std::move(d));
    }

    void call(const call_site& site) override {
        ++out_.calls;
        const call_name& callee = c_.settings().calls[site.name];
        if (fine_as_it_stands(site, callee)) return;
        const std::size_t shown = std::min<std::size_t>(site.arg_count, 2);
        if (site.complete && defer_plain(site, shown)) return;
        arg_value values[2];
        no_names_yet names;
        for (std::size_t k = 0; k < shown; ++k) {
            const std::span<const token> a = site.args[k];
            // Most arguments are one literal.
            if (a.size() == 1 && a[0].kind == tok::number && parse_integer(a[0].text, values[k].value))
                values[k].ok = true;
            else if (a.size() == 1 && a[0].kind == tok::ident)
                names.wanted = true;  // a name alone: its value comes with the table
            else
                values[k].ok = evaluate(a, &names, values[k].value, values[k].why);
        }
        auto texts = [&](std::string* into) {
            for (std::size_t k = 0; k < shown; ++k) into[k] = join_tokens(site.args[k]);
        };
        if (names.wanted && site.complete) {
            const position at = site.where();
            file_result::deferred d{at.line, at.column,
                                    static_cast<std::uint32_t>(std::min<std::size_t>(site.arg_count, UINT32_MAX)),
                                    static_cast<std::uint16_t>(site.name), site.complete, {0, 0}};
            for (std::size_t k = 0; k < shown; ++k)
                d.args[k] = site.args[k].size() == 1 ? w_.intern(site.args[k][0].text) : w_.intern(join_tokens(site.args[k]));
            if (!out_.by) out_.deferred_from = out_.deferred_to = w_.deferred.size();
            out_.by = &w_;
            w_.deferred.push_back(d);
            out_.deferred_to = w_.deferred.size();
            return;
        }
        auto text = [&] {
            std::string t[2];
            texts(t);
            return call_text(callee, site.arg_count, site.complete, t, shown);
        };
        judge_.judge(path_, [&] { return site.where(); }, callee, text, site.arg_count, site.complete, values);
    }

private:
    // Arguments that are single words, one of them a name: the call waits for
    // the table without a parse.
    bool defer_plain(const call_site& site, std::size_t shown) {
        if (shown != site.arg_count) return false;
        bool name = false;
        for (std::size_t k = 0; k < shown; ++k) {
            const std::span<const token> a = site.args[k];
            if (a.size() != 1 || (a[0].kind != tok::ident && a[0].kind != tok::number)) return false;
            name = name || a[0].kind == tok::ident;
        }
        if (!name) return false;
        const position at = site.where();
        file_result::deferred d{at.line, at.column, static_cast<std::uint32_t>(shown),
                                static_cast<std::uint16_t>(site.name), true, {0, 0}};
        for (std::size_t k = 0; k < shown; ++k) d.args[k] = w_.intern(site.args[k][0].text);
        if (!out_.by) out_.deferred_from = out_.deferred_to = w_.deferred.size();
        out_.by = &w_;
        w_.deferred.push_back(d);
        out_.deferred_to = w_.deferred.size();
        return true;
    }

    // A decimal literal of up to five digits, the way most text numbers are written.
    static bool small_decimal(std::span<const token> a, std::int32_t& v) {
        if (a.size() != 1 || a[0].kind != tok::number) return false;
        const std::string_view t = a[0].text;
        if (t.empty() || t.size() > 5 || (t[0] == '0' && t.size() > 1)) return false;
        v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return true;
    }

    // The common call with two literals whose text is there: it only marks
    // the text used. Anything else goes through the rules in full.
    bool fine_as_it_stands(const call_site& site, const call_name& callee) {
        if (callee.fixed_file >= 0 || !site.complete || site.arg_count != 2 || out_uses_) return false;
        std::int32_t f = 0, t = 0;
        if (!small_decimal(site.args[0], f) || !small_decimal(site.args[1], t)) return false;
        if (f >= FILE_COUNT || t < 1) return false;
        const bound_file* b = c_.binding(f);
        if (!b || !b->readable || static_cast<std::size_t>(t) > b->texts.size() ||
            b->texts[static_cast<std::size_t>(t) - 1].empty())
            return false;
        w_.used.set(f, t);
        return true;
    }

private:
    const checker& c_;
    std::uint32_t path_;
    worker& w_;
    file_result& out_;
    bool out_uses_;  // uses are kept: the quick path does not keep them
    call_judge judge_;
};

}  // namespace

checker::checker(options opts, std::vector<bound_file> bindings) : opts_(std::move(opts)), bindings_(std::move(bindings)) {
    std::stable_sort(bindings_.begin(), bindings_.end(),
                     [](const bound_file& a, const bound_file& b) { return a.file_no < b.file_no; });
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const std::int16_t n = bindings_[i].file_no;
        if (n >= 0 && n < FILE_COUNT) by_file_no_[static_cast<std::size_t>(n)] = static_cast<int>(i) + 1;
    }
}

const bound_file* checker::binding(std::int32_t file_no) const {
    if (file_no < 0 || file_no >= FILE_COUNT) return nullptr;
    const int i = by_file_no_[static_cast<std::size_t>(file_no)];
    return i ? &bindings_[static_cast<std::size_t>(i - 1)] : nullptr;
}

std::unique_ptr<worker> checker::make_worker() const {
    return std::make_unique<worker>(opts_.calls);
}

void checker::scan(std::uint32_t path, std::string_view bytes, worker& w, file_result& out) const {
    scan_collector sink(*this, path, w, out);
    w.scanner.scan(bytes, sink);
}

void checker::resolve_names(const std::vector<std::string>& source_paths, std::vector<file_result>& results,
                            std::vector<std::unique_ptr<worker>>& workers) {
    if (names_) return;
    name_paths_ = source_paths;
    names_ = std::make_unique<constant_table>(&name_paths_);
    // Names from every file, in file order, so messages do not depend on timing.
    for (file_result& fr : results) {
        for (definition& d : fr.definitions) names_->add(std::move(d));
        fr.definitions = std::vector<definition>();
    }
    // Each distinct argument text is evaluated once, whichever workers met it.
    std::unordered_map<std::string_view, const arg_value*> known;
    for (auto& w : workers) {
        w->values.resize(w->texts.size());
        for (std::size_t k = 0; k < w->texts.size(); ++k) {
            const std::string& text = *w->texts[k];
            arg_value& v = w->values[k];
            if (const auto at = known.find(text); at != known.end()) {
                v = *at->second;
                continue;
            }
            v.ok = evaluate_text(text, names_.get(), v.value, v.why);
            known.emplace(text, &v);
        }
    }
}

void checker::judge_names(std::uint32_t path, file_result& fr, worker& w) const {
    if (!fr.by) return;
    const worker& owner = *fr.by;
    call_judge judge(*this, fr.findings, opts_.cross_reference ? &fr.uses : nullptr, w.used, w.text_not_constant,
                     w.file_not_constant);
    for (std::size_t i = fr.deferred_from; i < fr.deferred_to; ++i) {
        const file_result::deferred& d = owner.deferred[i];
        const call_name& callee = opts_.calls[d.name];
        const std::size_t shown = std::min<std::size_t>(d.arg_count, 2);
        const arg_value values[2] = {owner.values[d.args[0]], shown > 1 ? owner.values[d.args[1]] : arg_value{}};
        auto text = [&] {
            const std::string args[2] = {*owner.texts[d.args[0]], shown > 1 ? *owner.texts[d.args[1]] : std::string()};
            return call_text(callee, d.arg_count, d.complete, args, shown);
        };
        const position at{d.line, d.column};
        judge.judge(path, [at] { return at; }, callee, text, d.arg_count, d.complete, values);
    }
    fr.by = nullptr;  // judged
}

result checker::finish(std::vector<std::string> source_paths, std::vector<file_result>& results,
                       std::vector<std::unique_ptr<worker>>& workers, std::uint64_t unreadable) {
    resolve_names(source_paths, results, workers);
    for (std::size_t p = 0; p < results.size(); ++p)
        judge_names(static_cast<std::uint32_t>(p), results[p], *workers.front());

    result r;
    r.paths = std::move(source_paths);
    const auto sources = static_cast<std::uint32_t>(r.paths.size());
    for (const bound_file& b : bindings_) r.paths.push_back(b.path);
    summary& s = r.totals;
    s.sources = sources;
    s.unreadable = unreadable;

    auto used = std::make_unique<use_bits>();
    for (const auto& w : workers) {
        used->add(w->used);
        for (std::size_t f = 0; f < FILE_COUNT; ++f) s.text_not_constant[f] += w->text_not_constant[f];
        s.file_not_constant += w->file_not_constant;
    }
    for (file_result& fr : results) {
        s.calls += fr.calls;
        for (finding& f : fr.findings) r.findings.push_back(std::move(f));
        r.uses.insert(r.uses.end(), fr.uses.begin(), fr.uses.end());
        fr = file_result();  // memory goes back as soon as each file is done
    }

    // Texts no call uses, and texts stored twice.
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const bound_file& b = bindings_[i];
        if (!b.readable) continue;
        const auto path = static_cast<std::uint32_t>(sources + i);
        const auto f = static_cast<std::size_t>(b.file_no);
        const std::uint64_t unknown = s.text_not_constant[f] + s.file_not_constant;
        if (unknown > 0) {
            std::string why = "unused-text not reported for file " + std::to_string(b.file_no) + ": ";
            if (s.text_not_constant[f] > 0)
                why += std::to_string(s.text_not_constant[f]) +
                       (s.text_not_constant[f] == 1 ? " call" : " calls") + " with a text number that is not constant";
            if (s.text_not_constant[f] > 0 && s.file_not_constant > 0) why += ", ";
            if (s.file_not_constant > 0)
                why += std::to_string(s.file_not_constant) +
                       (s.file_not_constant == 1 ? " call" : " calls") + " with a file number that is not constant";
            s.remarks.push_back(why);
        }
        std::unordered_map<std::string_view, std::int32_t> first;
        for (std::size_t k = 0; k < b.texts.size() && k < MAX_TEXT_NO; ++k) {
            const std::string& text = b.texts[k];
            if (text.empty()) continue;
            const auto text_no = static_cast<std::int32_t>(k + 1);
            if (unknown == 0 && !used->test(b.file_no, text_no))
                r.findings.push_back({rule::unused_text, path, 0, 0, b.file_no, text_no,
                                      "text " + std::to_string(text_no) + " is used by no call: " + quoted(text)});
            const auto [at, fresh] = first.emplace(text, text_no);
            if (!fresh)
                r.findings.push_back({rule::duplicate_text, path, 0, 0, b.file_no, text_no,
                                      "text " + std::to_string(text_no) + " holds the same text as text " +
                                          std::to_string(at->second) + ": " + quoted(text)});
        }
    }

    const std::vector<std::string>& paths = r.paths;
    auto path_less = [&](std::uint32_t a, std::uint32_t b) { return a != b && paths[a] < paths[b]; };
    std::sort(r.findings.begin(), r.findings.end(), [&](const finding& a, const finding& b) {
        if (a.path != b.path && paths[a.path] != paths[b.path]) return path_less(a.path, b.path);
        if (a.line != b.line) return a.line < b.line;
        if (a.column != b.column) return a.column < b.column;
        if (a.what != b.what) return a.what < b.what;
        if (a.text_no != b.text_no) return a.text_no < b.text_no;
        return a.message < b.message;
    });
    std::sort(r.uses.begin(), r.uses.end(), [&](const use& a, const use& b) {
        if (a.file_no != b.file_no) return a.file_no < b.file_no;
        if (a.text_no != b.text_no) return a.text_no < b.text_no;
        if (a.path != b.path && paths[a.path] != paths[b.path]) return path_less(a.path, b.path);
        if (a.line != b.line) return a.line < b.line;
        return a.column < b.column;
    });
    for (const finding& f : r.findings) ++s.counts[static_cast<int>(info(f.what).lvl)];
    return r;
}

}  // namespace check
