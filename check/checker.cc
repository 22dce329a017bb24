#include "check/checker.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "check/annotations.h"
#include "check/c_lexer.h"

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
    {"format-mismatch", level::error, "A text used as a printf format does not fit the call's arguments",
     "The call names a text that is the format of printf, fprintf, sprintf, snprintf or a --format-call: its "
     "conversions must match the arguments after it in number, and in kind where an argument is a string "
     "literal or a constant. A conversion printf does not know, and %n (which writes through its argument) "
     "whatever the arguments, are errors. Correct the text or the call's arguments."},
    {"unused-suppression", level::warning, "A suppression comment that silences nothing",
     "A \"strtool: ignore\" comment silences no finding on its line or the next (reported with "
     "--report-unused-suppressions). Remove it: the finding it was for is gone."},
    {"malformed-annotation", level::warning, "A \"strtool:\" comment the checker cannot read",
     "A comment starting \"strtool:\" is neither \"ignore [RULE...]\" with known rule ids nor \"uses N:M[..K]...\". "
     "It silences nothing and marks nothing used; correct it."},
};

}  // namespace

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

namespace {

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

// A text's first and last eight bytes (zeros past a short one's end): most
// argument texts are short names and numbers, told apart by these alone.
struct text_key {
    std::uint64_t head = 0, tail = 0;
};
text_key key_of(std::string_view t) {
    text_key k;
    const char* const p = t.data();
    const std::size_t n = t.size();
    if (n >= 8) {
        std::memcpy(&k.head, p, 8);
        std::memcpy(&k.tail, p + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t lo = 0, hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        k.head = lo | std::uint64_t{hi} << (8 * (n - 4));
    } else if (n > 0) {
        k.head = std::uint64_t{static_cast<unsigned char>(p[0])} |
                 std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2)) |
                 std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1));
    }
    return k;
}
std::uint64_t key_hash(const text_key& k, std::size_t size) {
    std::uint64_t h = (k.head ^ (k.tail * 0x9E3779B97F4A7C15ull) ^ size) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

}  // namespace

std::uint32_t worker::intern(std::string_view text) {
    std::uint32_t* const one = text.size() == 1 ? &single_[static_cast<unsigned char>(text[0])] : nullptr;
    if (one && *one != slot::EMPTY) return *one;
    if (slots_.empty()) slots_.assign(1024, slot{});
    std::size_t mask = slots_.size() - 1;
    const text_key key = key_of(text);
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    const std::uint64_t h = key_hash(key, text.size());
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const slot& s = slots_[i];
        if (s.id != slot::EMPTY) {
            // Texts over sixteen bytes are compared in full; shorter ones are their key.
            if (s.head == key.head && s.tail == key.tail && s.size == size && (size <= 16 || *texts[s.id] == text))
                return s.id;
            continue;
        }
        const auto fresh = static_cast<std::uint32_t>(texts.size());
        owned_.emplace_back(text);
        texts.push_back(&owned_.back());
        slots_[i] = {fresh, size, key.head, key.tail};
        if (one) *one = fresh;
        if (texts.size() * 2 > slots_.size()) {  // keep it at most half full
            std::vector<slot> old(slots_.size() * 2, slot{});
            old.swap(slots_);
            mask = slots_.size() - 1;
            for (const slot& o : old) {
                if (o.id == slot::EMPTY) continue;
                std::size_t j = key_hash({o.head, o.tail}, texts[o.id]->size()) & mask;
                while (slots_[j].id != slot::EMPTY) j = (j + 1) & mask;
                slots_[j] = o;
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

namespace {

// Up to eight decimal digits ending at end, with the eight bytes before end
// readable: read as one word, without a branch a digit (the number of
// digits varies from call to call, and a loop's end would be guessed wrong).
inline bool decimal_word(const char* end, std::size_t n, std::int32_t& v) {
    std::uint64_t w;
    std::memcpy(&w, end - 8, 8);
    // The bytes before the digits (the low ones) read as leading zeros.
    const std::uint64_t before = (std::uint64_t{1} << (8 * (8 - n))) - 1;
    w = (w & ~before) | (0x3030303030303030ull & before);
    constexpr std::uint64_t HIGH = 0xF0F0F0F0F0F0F0F0ull;
    if (((w & HIGH) | (((w + 0x0606060606060606ull) & HIGH) >> 4)) != 0x3333333333333333ull) return false;
    w -= 0x3030303030303030ull;
    w = w * 10 + (w >> 8);  // pairs of digits
    w = ((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
    v = static_cast<std::int32_t>(w);
    return true;
}

// A decimal literal of up to five digits, the way most text numbers are
// written; begin is where the bytes before it start.
[[gnu::always_inline]] inline bool small_decimal(std::span<const token> a, std::int32_t& v, const char* begin) {
    if (a.size() != 1 || a[0].kind != tok::number) return false;
    const std::string_view t = a[0].text;
    if (t.empty() || t.size() > 5 || (t[0] == '0' && t.size() > 1)) return false;
    if (t.size() == 1) {  // most file numbers
        v = t[0] - '0';
        return v >= 0 && v <= 9;
    }
    // Its text where it stands (no splice), with eight bytes there to read.
    if (begin && t.data() == a[0].at && a[0].end - begin >= 8) return decimal_word(a[0].end, t.size(), v);
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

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

// A literal written exactly as std::to_string writes its value: decimal
// digits without a leading zero (the value is what they read as).
bool plain_number(std::string_view written, std::int64_t value) {
    if (written.empty() || written.size() > 6 || value < 0 || (written[0] == '0' && written.size() > 1)) return false;
    for (const char c : written)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Applies the call rules to one call whose arguments are known.
class call_judge {
public:
    call_judge(const checker& c, findings_part& out, bool keep_uses, bool keep_used, use_bits* used)
        : c_(c), out_(out), keep_uses_(keep_uses), keep_used_(keep_used), used_(used) {}

    // call_text() gives the call as written; it is asked for only when there is a finding.
    // plain[k]: argument k is a decimal literal as to_string writes it.
    // fmt: the call is the format of a printf-like call.
    // where() gives the call's place; it is asked for only when something is kept.
    template <typename Where, typename Text>
    void judge(std::uint32_t path, const Where& where, std::uint16_t callee_no, const Text& call_text,
               std::size_t arg_count, bool complete, const arg_value* const* args, const bool* plain,
               const format_args* fmt) {
        const call_name& callee = c_.settings().calls[callee_no];
        position place;
        bool placed = false;
        auto at = [&]() -> const position& {
            if (!placed) place = where();
            placed = true;
            return place;
        };
        const bool fixed = callee.fixed_file >= 0;
        const std::size_t expected = fixed ? 1 : 2;
        auto add = [&](rule r, std::int32_t file_no, std::int32_t text_no, finding::detail_t how,
                       std::string_view detail) {
            finding f;
            f.what = r;
            f.line = at().line;
            f.column = at().column;
            f.file_no = static_cast<std::int8_t>(file_no);
            f.text_no = static_cast<std::int16_t>(text_no);
            f.callee = callee_no;
            f.detail = how;
            f.at = out_.arena.size();
            // The plain call is rebuilt from its numbers when they are the finding's own.
            const bool rebuilt = complete && arg_count == expected && plain[0] && (fixed || plain[1]) &&
                                 (fixed ? text_no == args[0]->value
                                        : file_no == args[0]->value && text_no == args[1]->value);
            if (rebuilt) {
                f.call_size = finding::PLAIN_CALL;
            } else {
                const std::string t = call_text();
                out_.arena += t;
                f.call_size = static_cast<std::uint32_t>(t.size());
            }
            out_.arena += detail;
            f.detail_size = static_cast<std::uint32_t>(detail.size());
            out_.items.push_back(f);
        };
        auto text_unknown = [&](std::int32_t file_no) {
            if (file_no >= 0 && file_no < FILE_COUNT) ++out_.unknown.text[static_cast<std::size_t>(file_no)];
            else if (file_no < 0) ++out_.unknown.file;
            else return;
            out_.unknown_at.emplace_back(at().line, static_cast<std::int8_t>(file_no));
        };
        if (!complete) {
            add(rule::not_constant, fixed ? callee.fixed_file : -1, -1, finding::written, "the call has no closing \")\"");
            text_unknown(fixed ? callee.fixed_file : -1);
            return;
        }
        if (arg_count != expected) {
            add(rule::not_constant, fixed ? callee.fixed_file : -1, -1, finding::written,
                "takes " + std::to_string(expected) + " argument" + (expected == 1 ? "" : "s") + ", not " +
                    std::to_string(arg_count));
            text_unknown(fixed ? callee.fixed_file : -1);
            return;
        }
        std::int32_t file_no = callee.fixed_file;
        const arg_value& text = *args[fixed ? 0 : 1];
        if (!fixed) {
            const arg_value& f = *args[0];
            if (!f.ok) {
                add(rule::not_constant, -1, -1, finding::written, "the file number is not constant: " + f.why);
                text_unknown(-1);
                file_no = -1;
            } else if (f.value < 0 || f.value >= FILE_COUNT) {
                add(rule::out_of_range, -1, -1, finding::written,
                    "file number " + std::to_string(f.value) + " is outside 0..6");
                file_no = -2;  // known but beyond every file
            } else {
                file_no = static_cast<std::int32_t>(f.value);
            }
        }
        const bound_file* b = file_no >= 0 ? c_.binding(file_no) : nullptr;
        if (file_no >= 0 && !b)
            add(rule::unbound_file, file_no,
                text.ok && text.value >= 1 && text.value <= MAX_TEXT_NO ? static_cast<std::int32_t>(text.value) : -1,
                finding::unbound, {});
        const bool file_usable = b && b->readable;
        if (!text.ok) {
            add(rule::not_constant, file_no >= 0 ? file_no : -1, -1, finding::written,
                "the text number is not constant: " + text.why);
            if (file_no >= 0) text_unknown(file_no);  // an unknown file number was counted above
            return;
        }
        if (text.value < 1 || text.value > MAX_TEXT_NO) {
            add(rule::out_of_range, file_no >= 0 ? file_no : -1, -1, finding::written,
                "text number " + std::to_string(text.value) + " is outside 1..32767");
            return;
        }
        const std::int32_t text_no = static_cast<std::int32_t>(text.value);
        if (!file_usable) return;
        mark(file_no, text_no);
        if (keep_uses_) out_.uses.push_back({path, at().line, at().column, file_no, text_no});
        // One bit a record says the text is there; the texts themselves are looked at only for a format.
        if (!c_.holds_text(file_no, text_no))
            add(rule::missing_text, file_no, text_no,
                static_cast<std::size_t>(text_no) > b->texts.size() ? finding::not_in_file : finding::empty_text, {});
        else if (fmt && (!fmt->following.empty() || c_.holds_percent(file_no, text_no)))
            for (const std::string& m :
                 format_messages(c_.settings().format_calls, *fmt, b->texts[static_cast<std::size_t>(text_no) - 1]))
                add(rule::format_mismatch, file_no, text_no, finding::written, m);
    }

    void mark(std::int32_t file_no, std::int32_t text_no) {
        if (used_) used_->set(file_no, text_no);
        if (keep_used_) out_.used.push_back(static_cast<std::uint32_t>(file_no) << 16 | static_cast<std::uint32_t>(text_no));
    }

private:
    const checker& c_;
    findings_part& out_;
    bool keep_uses_, keep_used_;
    use_bits* used_;
};

namespace {

// Whether a short text holds "strtool", by Horspool's skips: most comments
// are passed over several bytes at a time, where a search for 's' stops at
// every one.
bool holds_strtool(std::string_view text) {
    static constexpr std::array<std::uint8_t, 256> SKIP = [] {
        std::array<std::uint8_t, 256> skip{};
        skip.fill(7);
        constexpr std::string_view word = "strtool";
        for (std::size_t i = 0; i + 1 < word.size(); ++i) skip[static_cast<unsigned char>(word[i])] = static_cast<std::uint8_t>(6 - i);
        return skip;
    }();
    const char* const p = text.data();
    for (std::size_t i = 6; i < text.size(); i += SKIP[static_cast<unsigned char>(p[i])])
        if (p[i] == 'l' && std::memcmp(p + i - 6, "strtool", 7) == 0) return true;
    return false;
}

class scan_collector : public scan_sink {
public:
    scan_collector(const checker& c, std::uint32_t path, worker& w, file_scan& out)
        : c_(c), path_(path), w_(w), out_(out), quick_ok_(!c.settings().keep_uses),
          judge_(c, out.direct, c.settings().keep_uses, c.settings().keep_for_updates, &w.used) {}

    // Not marked override: the scanner's events grow (#undef), and these
    // become overrides as they do.
    void define(definition d) {
        const std::uint64_t h = name_hash(d.name);  // the only time this definition's name is hashed
        w_.defined.emplace_back(static_cast<std::uint32_t>(h), path_);
        if (!keeping()) return;
        hashes_.push_back(h);
        if (bodiless_) return;  // the file is read again, whole, should a call reach one of its names
        d.path = path_;
        defs_.push_back(std::move(d));
    }
    void define_name(std::string_view name, definition::kind_t) {
        const std::uint64_t h = name_hash(name);
        w_.defined.emplace_back(static_cast<std::uint32_t>(h), path_);
        if (!bodiless_) defs_ = {};
        bodiless_ = true;
        if (keeping()) hashes_.push_back(h);
    }
    void undefine(std::string_view name, std::uint32_t line) {
        const std::uint64_t h = name_hash(name);
        w_.defined.emplace_back(static_cast<std::uint32_t>(h), path_);
        if (!keeping()) return;
        hashes_.push_back(h);
        if (bodiless_) return;
        definition d;
        d.kind = definition::undefine;
        d.name = std::string(name);
        d.line = line;
        d.path = path_;
        defs_.push_back(std::move(d));
    }

    // Bodies are wanted only for every definition (out_.all); the few a
    // call reaches are read again at the end, with their bodies.
    bool wants_body(std::string_view) { return out_.all != nullptr; }

    // A file of many definitions and no call with names so far (a register
    // header) keeps none of them; should such a call come after all, the
    // file's definitions are read again at the end.
    bool keeping() {
        if (dropped_) return false;
        if (out_.by || out_.all || hashes_.size() < KEEP_UNTIL) return true;
        dropped_ = true;
        defs_ = {};
        hashes_ = {};
        return false;
    }

    // Only comments that may speak to the checker are worth their position.
    bool wants_comment(std::string_view text) const {
        // The word search pays its set-up back only on long comments (licence headers).
        if (text.size() < 256) return holds_strtool(text);
        const char* const end = text.data() + text.size();
        return find_word(text.data(), end, "strtool") != end;
    }
    void comment(std::string_view text, position at) {
        noted_comment n;
        if (!note_of(parse_annotation(text), at.line, at.column, n)) return;
        if (n.kind == annotation::uses && n.error.empty())
            for (const text_range& r : parse_annotation(text).ranges)
                for (std::int32_t t = r.from; t <= r.to; ++t) judge_.mark(r.file_no, t);
        out_.notes.push_back(std::move(n));
    }

    void call(const call_site& site) {
        ++out_.calls;
        const call_name& callee = c_.settings().calls[site.name];
        format_args fa;
        const bool is_format = format_context(site, c_.settings().format_calls, fa, &c_.format_ends());
        const format_args* fmt = is_format ? &fa : nullptr;
        if (!is_format && fine_as_it_stands(site, callee)) return;
        call_in_full(site, callee, fmt);
    }

    // The quick reading below keeps no uses.
    bool wants_number_pairs() const { return quick_ok_; }
    // "(4, 1802)" whose text is there: it only marks the text used, unless it
    // may be a format whose text or arguments have something to say.
    bool number_pair(const number_call& c) {
        const std::int32_t file_no = c.first, text_no = c.second;
        if (!c_.text_there(file_no, text_no)) return false;
        char before = 0;
        const char* name_end = nullptr;
        if (!c_.settings().format_calls.empty() && !no_format_by_bytes(c.name_at, c.begin, &c_.format_ends(), before, name_end)) {
            // A format with no "%" and no argument after it ("printf(get_stringx(3, 1)))") has nothing to say.
            if (c_.holds_percent(file_no, text_no)) return false;
            const char* q = c.after;
            while (q < c.end && (*q == ' ' || *q == '\t')) ++q;
            if (q >= c.end || *q != ')') return false;
        }
        ++out_.calls;
        judge_.mark(file_no, text_no);
        return true;
    }

    // Calls that are not fine as they stand: out of line, so the common
    // call above keeps a small frame.
    [[gnu::noinline]] void call_in_full(const call_site& site, const call_name& callee, const format_args* fmt) {
        const std::size_t shown = std::min<std::size_t>(site.arg_count, 2);
        if (site.complete && defer_plain(site, shown, fmt)) return;
        arg_value values[2];
        bool plain[2] = {false, false};
        no_names_yet names;
        for (std::size_t k = 0; k < shown; ++k) {
            const std::span<const token> a = site.args[k];
            // Most arguments are one literal.
            if (a.size() == 1 && a[0].kind == tok::number && parse_integer(a[0].text, values[k].value)) {
                values[k].ok = true;
                plain[k] = plain_number(a[0].text, values[k].value);
            } else if (a.size() == 1 && a[0].kind == tok::ident) {
                names.wanted = true;  // a name alone: its value comes with the table
            } else {
                values[k].ok = evaluate(a, &names, values[k].value, values[k].why);
            }
        }
        if (names.wanted && site.complete) {
            defer(site, shown, false, fmt);
            return;
        }
        auto text = [&] {
            std::string t[2];
            for (std::size_t k = 0; k < shown; ++k) t[k] = join_tokens(site.args[k]);
            return call_text(callee, site.arg_count, site.complete, t, shown);
        };
        const arg_value* const given[2] = {&values[0], &values[1]};
        judge_.judge(path_, [&] { return site.where(); }, static_cast<std::uint16_t>(site.name), text, site.arg_count,
                     site.complete, given, plain, fmt);
    }

    // After the scan: the file's own definitions that its deferred calls can
    // reach, and the names it defines for the tree.
    void finish(std::string_view bytes) {
        if (out_.all) *out_.all = defs_;
        if (w_.filter) keep_for_the_tree(bytes);
        if (!out_.by) return;
        if (dropped_ || bodiless_) read_again(bytes);
        if (defs_.empty()) return;
        std::vector<std::string_view> wanted;
        for (std::size_t i = out_.deferred_from; i < out_.deferred_to; ++i) {
            const deferred_call& d = w_.deferred[i];
            for (std::size_t k = 0; k < std::min<std::size_t>(d.arg_count, 2); ++k) identifiers_of(*w_.texts[d.args[k]], wanted);
        }
        std::vector<bool> keep(defs_.size(), false);
        std::unordered_map<std::string_view, bool> seen;
        for (std::size_t next = 0; next < wanted.size(); ++next) {
            if (!seen.emplace(wanted[next], true).second) continue;
            for (std::size_t i = 0; i < defs_.size(); ++i) {
                if (keep[i] || defs_[i].name != wanted[next]) continue;
                keep[i] = true;
                identifiers_of(defs_[i].body, wanted);
            }
        }
        for (std::size_t i = 0; i < defs_.size(); ++i)
            if (keep[i] && defs_[i].kind != definition::enumerator) out_.local.push_back(std::move(defs_[i]));
    }

private:
    // The definitions of names calls have used so far, and of the names
    // those use (within this file), kept as the tree will see them.
    void keep_for_the_tree(std::string_view bytes) {
        name_filter& f = *w_.filter;
        std::vector<std::string_view> ids;
        for (; w_.filtered < w_.texts.size(); ++w_.filtered) identifiers_of(*w_.texts[w_.filtered], ids);
        for (const std::string_view n : ids) f.add(name_hash(n));
        if (dropped_ || hashes_.empty()) return;
        if (bodiless_) {
            // A file whose own calls wait for the names is read whole below anyway.
            if (!out_.by) {
                keep_named_for_the_tree(bytes, f);
                return;
            }
            bool any = false;
            for (std::size_t i = 0; i < hashes_.size() && !any; ++i) any = f.maybe(hashes_[i]);
            if (!any) return;
            read_again(bytes);
        }
        std::vector<bool> take(defs_.size(), false);
        for (int round = 0; round < ROUNDS; ++round) {
            bool more = false;
            for (std::size_t i = 0; i < defs_.size(); ++i) {
                if (take[i] || !f.maybe(hashes_[i])) continue;
                take[i] = more = true;
                ids.clear();
                identifiers_of(defs_[i].body, ids);
                for (const std::string_view n : ids) f.add(name_hash(n));
            }
            if (!more) break;
        }
        // Every definition of a name taken, so what is in force stays right.
        std::vector<definition> chosen;
        for (std::size_t i = 0; i < defs_.size(); ++i)
            if (take[i] || f.maybe(hashes_[i])) chosen.push_back(defs_[i]);
        if (!chosen.empty()) w_.kept.push_back({path_, in_force_at_end(std::move(chosen))});
    }

    // A file whose scan kept only its names: it is read again for the
    // definitions of the names the filter may hold, bodies and all (most of
    // a big header's thousands are not wanted), and again while their bodies
    // reach more of its names. What a chain deeper than this leaves out, the
    // tree's lookup finds by reading the file once more.
    void keep_named_for_the_tree(std::string_view bytes, name_filter& f) {
        std::unordered_set<std::uint64_t> asked;  // names read with their bodies, by hash
        std::vector<definition> chosen;
        std::vector<std::string_view> ids;
        for (int round = 0; round < ROUNDS; ++round) {
            bool more = false;
            for (const std::uint64_t h : hashes_)
                if (f.maybe(h) && asked.insert(h).second) more = true;
            if (!more) break;
            const std::function<bool(std::string_view)> wanted = [&](std::string_view n) {
                return asked.count(name_hash(n)) > 0;
            };
            chosen.clear();
            c_.definitions(path_, bytes, w_, chosen, &wanted);
            for (const definition& d : chosen) {
                ids.clear();
                identifiers_of(d.body, ids);
                for (const std::string_view n : ids) f.add(name_hash(n));
            }
        }
        if (!chosen.empty()) w_.kept.push_back({path_, in_force_at_end(std::move(chosen))});
    }

    // Every definition of the file again, bodies and all.
    void read_again(std::string_view bytes) {
        defs_.clear();
        c_.definitions(path_, bytes, w_, defs_);
        hashes_.clear();
        for (const definition& d : defs_) hashes_.push_back(name_hash(d.name));
        bodiless_ = false;
        dropped_ = false;
    }

    void defer(const call_site& site, std::size_t shown, bool plain_words, const format_args* fmt) {
        const position at = site.where();
        deferred_call d{at.line, at.column, static_cast<std::uint32_t>(std::min<std::size_t>(site.arg_count, UINT32_MAX)),
                        static_cast<std::uint16_t>(site.name), site.complete, {0, 0}, deferred_call::NO_FORMAT};
        if (fmt) {
            d.format = static_cast<std::uint32_t>(w_.formats.size());
            w_.formats.push_back(*fmt);
        }
        for (std::size_t k = 0; k < shown; ++k)
            d.args[k] = plain_words || site.args[k].size() == 1 ? w_.intern(site.args[k][0].text)
                                                                 : w_.intern(join_tokens(site.args[k]));
        if (!out_.by) out_.deferred_from = out_.deferred_to = w_.deferred.size();
        out_.by = &w_;
        w_.deferred.push_back(d);
        out_.deferred_to = w_.deferred.size();
    }

    // Arguments that are single words, one of them a name: the call waits for
    // the table without a parse.
    bool defer_plain(const call_site& site, std::size_t shown, const format_args* fmt) {
        if (shown != site.arg_count || shown == 0) return false;
        bool name = false;
        for (std::size_t k = 0; k < shown; ++k) {
            const std::span<const token> a = site.args[k];
            if (a.size() != 1 || (a[0].kind != tok::ident && a[0].kind != tok::number)) return false;
            name = name || a[0].kind == tok::ident;
        }
        if (!name) return false;
        defer(site, shown, true, fmt);
        return true;
    }

    // The common call with two literals whose text is there: it only marks
    // the text used. Anything else goes through the rules in full.
    bool fine_as_it_stands(const call_site& site, const call_name& callee) {
        if (callee.fixed_file >= 0 || !site.complete || site.arg_count != 2 || !quick_ok_) return false;
        std::int32_t f = 0, t = 0;
        const char* const begin = site.lexer ? site.lexer->begin() : nullptr;
        if (!small_decimal(site.args[0], f, begin) || !small_decimal(site.args[1], t, begin)) return false;
        if (!c_.text_there(f, t)) return false;
        judge_.mark(f, t);
        return true;
    }

    const checker& c_;
    std::uint32_t path_;
    worker& w_;
    file_scan& out_;
    bool quick_ok_;  // uses are not kept: the quick path does not keep them
    call_judge judge_;
    std::vector<definition> defs_;
    std::vector<std::uint64_t> hashes_;  // of defs_[i].name
    bool dropped_ = false;
    bool bodiless_ = false;  // some definition came by its name only: defs_ is left empty, hashes_ goes on
    static constexpr std::size_t KEEP_UNTIL = 2048;
    static constexpr int ROUNDS = 3;  // passes for chains of names within one file
};

}  // namespace

checker::checker(options opts, std::vector<bound_file> bindings) : opts_(std::move(opts)), bindings_(std::move(bindings)) {
    std::stable_sort(bindings_.begin(), bindings_.end(),
                     [](const bound_file& a, const bound_file& b) { return a.file_no < b.file_no; });
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        const std::int16_t n = bindings_[i].file_no;
        if (n < 0 || n >= FILE_COUNT) continue;
        by_file_no_[static_cast<std::size_t>(n)] = static_cast<int>(i) + 1;
        const bound_file& b = bindings_[i];
        std::vector<std::uint64_t> bits((b.texts.size() + 1) / 64 + 1, 0), percent = bits;
        if (b.readable)
            for (std::size_t k = 0; k < b.texts.size(); ++k) {
                const std::uint64_t bit = std::uint64_t{1} << ((k + 1) % 64);
                if (!b.texts[k].empty()) bits[(k + 1) / 64] |= bit;
                if (b.texts[k].find('%') != std::string::npos) percent[(k + 1) / 64] |= bit;
            }
        holds_[static_cast<std::size_t>(n)] = std::move(bits);
        percent_[static_cast<std::size_t>(n)] = std::move(percent);
    }
}

const bound_file* checker::binding(std::int32_t file_no) const {
    if (file_no < 0 || file_no >= FILE_COUNT) return nullptr;
    const int i = by_file_no_[static_cast<std::size_t>(file_no)];
    return i ? &bindings_[static_cast<std::size_t>(i - 1)] : nullptr;
}

std::unique_ptr<worker> checker::make_worker() const {
    return std::make_unique<worker>(opts_.calls, scan_options{opts_.defines, opts_.undefines});
}

void checker::scan(std::uint32_t path, std::string_view bytes, worker& w, file_scan& out) const {
    scan_collector sink(*this, path, w, out);
    w.scanner.scan(bytes, sink);
    sink.finish(bytes);
    sort(out.direct);
}

namespace {
class definitions_only : public scan_sink {
public:
    definitions_only(std::uint32_t path, std::vector<definition>& out, const std::function<bool(std::string_view)>* keep)
        : path_(path), out_(out), keep_(keep) {}
    void call(const call_site&) {}
    bool wants_body(std::string_view name) { return !keep_ || (*keep_)(name); }
    void define_name(std::string_view, definition::kind_t) {}  // asked for by wants_body: not kept
    void define(definition d) {
        if (keep_ && !(*keep_)(d.name)) return;
        d.path = path_;
        out_.push_back(std::move(d));
    }
    void undefine(std::string_view name, std::uint32_t line) {
        if (keep_ && !(*keep_)(name)) return;
        definition d;
        d.kind = definition::undefine;
        d.name = std::string(name);
        d.line = line;
        d.path = path_;
        out_.push_back(std::move(d));
    }

private:
    std::uint32_t path_;
    std::vector<definition>& out_;
    const std::function<bool(std::string_view)>* keep_;
};
}  // namespace

void checker::definitions(std::uint32_t path, std::string_view bytes, worker& w, std::vector<definition>& out,
                          const std::function<bool(std::string_view)>* keep) const {
    definitions_only sink(path, out, keep);
    w.scanner.scan(bytes, sink);
}

void checker::judge_named(std::uint32_t path, const file_scan& fs, constant_table* names,
                          const std::vector<definition>* local, findings_part& out, use_bits* used,
                          std::vector<std::uint64_t>* reached) const {
    if (!fs.by) return;
    const worker& owner = *fs.by;
    call_judge judge(*this, out, opts_.keep_uses, opts_.keep_for_updates, used);
    const bool at_place = local && !local->empty() && names;
    arg_value here[2];  // values at a call's place, when they are not the tree's
    for (std::size_t i = fs.deferred_from; i < fs.deferred_to; ++i) {
        const deferred_call& d = owner.deferred[i];
        const call_name& callee = opts_.calls[d.name];
        const std::size_t shown = std::min<std::size_t>(d.arg_count, 2);
        const arg_value* values[2] = {nullptr, nullptr};
        bool plain[2] = {false, false};
        // Most: two known numbers, their text there, no format. They only mark the text used.
        if (!at_place && !reached && !opts_.keep_uses && d.complete && d.arg_count == 2 && callee.fixed_file < 0 &&
            d.format == deferred_call::NO_FORMAT) {
            const arg_value& f = owner.values[d.args[0]];
            const arg_value& t = owner.values[d.args[1]];
            if (f.ok && t.ok && text_there(f.value, t.value)) {
                judge.mark(static_cast<std::int32_t>(f.value), static_cast<std::int32_t>(t.value));
                continue;
            }
        }
        for (std::size_t k = 0; k < shown; ++k) {
            const std::string& text = *owner.texts[d.args[k]];
            if (at_place || reached) {
                // Values at this call's place, in its own file.
                here[k] = arg_value();
                names->set_place(at_place ? local : nullptr, d.line);
                names->record_into(reached);
                here[k].ok = evaluate_text(text, names, here[k].value, here[k].why);
                names->record_into(nullptr);
                names->set_place(nullptr, 0);
                values[k] = &here[k];
            } else {
                values[k] = &owner.values[d.args[k]];
            }
            plain[k] = values[k]->ok && plain_number(text, values[k]->value);
        }
        auto text = [&] {
            const std::string args[2] = {*owner.texts[d.args[0]], shown > 1 ? *owner.texts[d.args[1]] : std::string()};
            return call_text(callee, d.arg_count, d.complete, args, shown);
        };
        judge.judge(path, [&] { return position{d.line, d.column}; }, d.name, text, d.arg_count, d.complete, values, plain,
                    d.format == deferred_call::NO_FORMAT ? nullptr : &owner.formats[d.format]);
    }
    sort(out);
}

void checker::call_of(const findings_part& part, const finding& f, std::string& out) const {
    if (!f.call_size) return;
    std::string whole;
    message(part, f, whole);
    if (f.call_size != finding::PLAIN_CALL) {
        out.append(whole, 0, f.call_size);
        return;
    }
    const std::size_t end = whole.find(": ");  // a rebuilt call holds no ": "
    out.append(whole, 0, end);
}

void checker::message(const findings_part& part, const finding& f, std::string& out) const {
    const char* at = part.arena.data() + f.at;
    if (f.call_size == finding::PLAIN_CALL) {
        const call_name& callee = opts_.calls[f.callee];
        out += callee.name;
        out += '(';
        if (callee.fixed_file < 0) {
            out += std::to_string(f.file_no);
            out += ", ";
        }
        out += std::to_string(f.text_no);
        out += ')';
    } else {
        out.append(at, f.call_size);
        at += f.call_size;
    }
    if (f.call_size) out += ": ";  // string-file findings name no call
    const bound_file* b = binding(f.file_no);
    switch (f.detail) {
        case finding::written: out.append(at, f.detail_size); break;
        case finding::unbound: out += "no string file is bound to file number " + std::to_string(f.file_no); break;
        case finding::not_in_file: {
            const std::size_t count = b ? b->texts.size() : 0;
            out += "text " + std::to_string(f.text_no) + " is not in " + (b ? b->path : std::string()) + ", which has " +
                   std::to_string(count) + (count == 1 ? " record" : " records");
            break;
        }
        case finding::empty_text:
            out += "text " + std::to_string(f.text_no) + " in " + (b ? b->path : std::string()) + " is empty";
            break;
    }
}

void checker::sort(findings_part& part) const {
    auto& v = part.items;
    std::sort(v.begin(), v.end(), [&](const finding& a, const finding& b) {
        if (a.line != b.line) return a.line < b.line;
        if (a.column != b.column) return a.column < b.column;
        if (a.what != b.what) return a.what < b.what;
        if (a.text_no != b.text_no) return a.text_no < b.text_no;
        std::string ma, mb;
        message(part, a, ma);
        message(part, b, mb);
        return ma < mb;
    });
}

}  // namespace check
