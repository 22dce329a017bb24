#include "check/constant_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace check {
namespace {
constexpr int MAX_CHAIN = 100;  // longest chain of names followed before giving up
constexpr int MAX_STEPS = 100000;  // names looked at for one argument, however they branch

std::string shown(const c_value& v) {
    return v.is_unsigned() ? std::to_string(v.bits) + "u" : std::to_string(v.signed_value());
}

bool word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
}  // namespace

namespace {

// The last rest (0..7) bytes of a name as memcpy would load them into a
// word, without a call to memcpy of a size not known here: on a little-endian
// machine from loads of a known size (the word before them when the name
// has one). long_name: the eight bytes before p + rest are the name's.
std::uint64_t tail_word(const char* p, std::size_t rest, bool long_name) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native != std::endian::little) {
        std::memcpy(&w, p, rest);
        return w;
    }
    if (rest == 0) return 0;
    if (long_name) {
        std::memcpy(&w, p + rest - 8, 8);
        return w >> (8 * (8 - rest));
    }
    if (rest >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + rest - 4, 4);
        return std::uint64_t{lo} | (std::uint64_t{hi} << (8 * (rest - 4)));
    }
    const auto byte = [p](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])}; };
    return byte(0) | (byte(rest / 2) << (8 * (rest / 2))) | (byte(rest - 1) << (8 * (rest - 1)));
}

}  // namespace

// Eight bytes at a time, then a full mix, so every bit of the result
// depends on every byte (the filters and buckets use different bits).
std::uint64_t name_hash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    h ^= tail_word(s.data() + i, s.size() - i, s.size() >= 8);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

void identifiers_of(std::string_view text, std::vector<std::string_view>& into) {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {  // literals hold no names
            const std::size_t from = i++;
            while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
            ++i;
            (void)from;
            continue;
        }
        if (!word_byte(c)) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (i < text.size() && word_byte(text[i])) ++i;
        if (!(c >= '0' && c <= '9')) into.push_back(text.substr(from, i - from));
    }
}

std::vector<definition> in_force_at_end(std::vector<definition> in_order) {
    // The last #define or #undef of each name decides; enumerators stay.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < in_order.size(); ++i)
        if (in_order[i].kind != definition::enumerator) last[in_order[i].name] = i;
    std::vector<definition> kept;
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        definition& d = in_order[i];
        if (d.kind == definition::enumerator) {
            kept.push_back(std::move(d));
        } else if (d.kind != definition::undefine && last[d.name] == i) {
            kept.push_back(std::move(d));
        }
    }
    return kept;
}

std::unique_ptr<constant_table> constant_table::reading(const constant_table& shared) {
    auto t = std::make_unique<constant_table>(shared.paths_);
    t->shared_ = shared.shared_ ? shared.shared_ : &shared;
    return t;
}

const constant_table::entry* constant_table::lookup(std::string_view name) const {
    const auto& all = defs();
    const auto at = all.find(name);
    return at == all.end() ? nullptr : &at->second;
}

constant_table::entry& constant_table::slot(std::string_view name) {
    if (const auto at = defs_.find(name); at != defs_.end()) return at->second;
    names_.emplace_back(name);
    return defs_[names_.back()];
}

namespace {

// Kept in path, then line order, so messages do not depend on timing.
bool placed_before(const definition& a, const definition& b) {
    return a.path != b.path ? a.path < b.path : a.line < b.line;
}

}  // namespace

void constant_table::add(definition d) {
    entry& e = slot(d.name);
    e.defs.insert(std::upper_bound(e.defs.begin(), e.defs.end(), d, placed_before), std::move(d));
    ++count_;
}

void constant_table::add(std::vector<definition> ds) {
    std::vector<entry*> touched;
    for (definition& d : ds) {
        entry& e = slot(d.name);
        if (!e.unsorted && !e.defs.empty() && placed_before(d, e.defs.back())) {
            e.unsorted = true;
            touched.push_back(&e);
        }
        e.defs.push_back(std::move(d));
        ++count_;
    }
    // Stable: those of one place stay in the order they came, as after the insertions.
    for (entry* e : touched) {
        std::stable_sort(e->defs.begin(), e->defs.end(), placed_before);
        e->unsorted = false;
    }
}

void constant_table::remove_file(std::uint32_t path) {
    for (auto& [name, e] : defs_) {
        const auto before = e.defs.size();
        std::erase_if(e.defs, [path](const definition& d) { return d.path == path; });
        count_ -= before - e.defs.size();
    }
}

void constant_table::command_define(std::string name, std::string value) {
    entry& e = slot(name);
    e.command_defined = true;
    e.command_undefined = false;
    e.command_value = std::move(value);
}

void constant_table::command_undefine(std::string name) {
    entry& e = slot(name);
    e.command_undefined = true;
    e.command_defined = false;
}

const std::vector<definition>* constant_table::find(std::string_view name) const {
    const entry* e = lookup(name);
    return e ? &e->defs : nullptr;
}

void constant_table::set_place(const std::vector<definition>* local, std::uint32_t line) {
    local_ = local && !local->empty() ? local : nullptr;
    line_ = line;
}

std::string constant_table::place(const definition& d) const {
    std::string where = paths_ && d.path < paths_->size() ? (*paths_)[d.path] : std::string("?");
    return where + ":" + std::to_string(d.line);
}

bool constant_table::value_of(const definition& d, c_value& value, std::string& why) {
    if (d.kind == definition::function_macro) {
        why = d.name + " is a function-like macro (" + place(d) + ")";
        return false;
    }
    c_value base;
    if (d.kind == definition::define && d.body.empty()) {
        why = d.name + " (" + place(d) + ") is defined as nothing";
        return false;
    }
    if (d.kind == definition::define || !d.body.empty()) {
        std::string inner;
        if (d.kind == definition::define) expanding_.push_back(d.name);
        const bool ok = evaluate_text(d.body, this, base, inner);
        if (d.kind == definition::define) expanding_.pop_back();
        if (!ok) {
            why = d.name + " (" + place(d) + ") is not constant: " + inner;
            return false;
        }
    }
    if (d.kind == definition::define) {
        value = base;  // a macro keeps its type
        return true;
    }
    // An enumerator: its base's value plus the enumerators since, an int
    // where it fits.
    std::int64_t v = 0;
    if (!base.fits_int64() || __builtin_add_overflow(base.signed_value(), d.offset, &v)) {
        why = d.name + " (" + place(d) + ") overflows 64 bits";
        return false;
    }
    value.type = v >= INT32_MIN && v <= INT32_MAX ? c_value::int_t : c_value::long_t;
    value.bits = static_cast<std::uint64_t>(v);
    return true;
}

// The call's own file: the last #define or #undef of name before the call.
bool constant_table::local_value(std::string_view name, bool& found, c_value& value, std::string& why) {
    found = false;
    if (!local_) return false;
    const definition* last = nullptr;
    for (const definition& d : *local_) {
        if (d.line >= line_) break;
        if (d.name == name && d.kind != definition::enumerator) last = &d;
    }
    if (!last) return false;
    found = true;
    if (last->kind == definition::undefine) {
        why = std::string(name) + " is #undef'd (" + place(*last) + ")";
        return false;
    }
    if (last->is_default) {
        const entry* e = lookup(name);
        if (e && e->command_defined) {
            found = false;  // the command line's value wins over a default
            return false;
        }
    }
    ++depth_;
    const bool ok = value_of(*last, value, why);
    --depth_;
    return ok;
}

bool constant_table::tree_value(std::string_view name, c_value& value, std::string& why) {
    const std::string key(name);
    const entry* e = lookup(name);
    const bool busy = std::find(expanding_.begin(), expanding_.end(), name) != expanding_.end();
    if (e && e->command_defined && !busy) {
        std::string inner;
        expanding_.push_back(name);
        const bool ok = evaluate_text(e->command_value, this, value, inner);
        expanding_.pop_back();
        if (!ok) why = key + " (--define) is not constant: " + inner;
        return ok;
    }
    // Which definitions count: a macro being expanded stands for itself, so
    // only enumerators of its name remain; --undefine hides the #defines;
    // defaults count only when nothing else defines the name.
    std::vector<const definition*> counted;
    if (e) {
        bool any_firm = false;
        for (const definition& d : e->defs) {
            const bool is_macro = d.kind != definition::enumerator;
            if (is_macro && (busy || e->command_undefined)) continue;
            if (!d.is_default || !is_macro) any_firm = true;
        }
        for (const definition& d : e->defs) {
            const bool is_macro = d.kind != definition::enumerator;
            if (is_macro && (busy || e->command_undefined)) continue;
            if (any_firm && is_macro && d.is_default) continue;
            counted.push_back(&d);
        }
    }
    if (counted.empty()) {
        if (busy) why = key + " is defined in terms of itself";
        else if (e && e->command_undefined) why = key + " is undefined by --undefine";
        else why = key + " is neither a #define nor an enumerator in the scanned files";
        return false;
    }
    std::vector<std::pair<c_value, const definition*>> seen;
    for (const definition* def : counted) {
        c_value v;
        std::string reason;
        if (!value_of(*def, v, reason)) {
            why = reason;
            return false;
        }
        bool same = false;
        for (const auto& s : seen) same = same || (s.first.type == v.type && s.first.bits == v.bits);
        if (!same) seen.emplace_back(v, def);
    }
    if (seen.size() > 1) {
        why = key + " is ambiguous:";
        for (std::size_t i = 0; i < seen.size(); ++i)
            why += (i ? ", " : " ") + shown(seen[i].first) + " (" + place(*seen[i].second) + ")";
        return false;
    }
    value = seen.front().first;
    return true;
}

bool constant_table::resolve(std::string_view name, c_value& value, std::string& why) {
    if (reached_) reached_->push_back(name_hash(name));
    if (depth_ == 0) steps_ = 0;
    if (++steps_ > MAX_STEPS) {
        why = std::string(name) + " takes too many steps to resolve";
        return false;
    }
    if (depth_ >= MAX_CHAIN) {
        why = std::string(name) + " lies at the end of too long a chain of names";
        return false;  // not remembered: a shorter path may reach it later
    }
    const bool busy = std::find(expanding_.begin(), expanding_.end(), name) != expanding_.end();
    if (local_ && !busy) {
        bool found = false;
        const bool ok = local_value(name, found, value, why);
        if (found) return ok;
    }
    // Remembered only outside a file's own definitions, whose values hold
    // at one place only, and outside an expansion, where the name means less.
    const bool memo = !local_ && expanding_.empty();
    if (memo) {
        const auto m = memo_.find(name);
        if (m != memo_.end()) {
            if (m->second.state == outcome::busy) {
                why = std::string(name) + " is defined in terms of itself";
                return false;
            }
            value = m->second.value;
            why = m->second.why;
            if (reached_) reached_->insert(reached_->end(), m->second.reached.begin(), m->second.reached.end());
            return m->second.state == outcome::known;
        }
    }
    const entry* e = lookup(name);
    if (!memo || !e) {
        ++depth_;
        const bool ok = tree_value(name, value, why);
        --depth_;
        return ok;
    }
    const std::string_view stable = defs().find(name)->first;
    memo_[stable] = outcome{};
    ++depth_;
    outcome result;
    std::vector<std::uint64_t>* outer = reached_;
    reached_ = &result.reached;  // kept with the value, for whoever asks later
    result.state = tree_value(name, result.value, result.why) ? outcome::known : outcome::none;
    reached_ = outer;
    if (outer) outer->insert(outer->end(), result.reached.begin(), result.reached.end());
    --depth_;
    memo_[stable] = result;
    value = result.value;
    why = result.why;
    return result.state == outcome::known;
}

}  // namespace check
