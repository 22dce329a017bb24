#include "check/constant_table.h"

namespace check {
namespace {
constexpr int MAX_CHAIN = 100;  // longest chain of names followed before giving up
}

void constant_table::add(definition d) {
    std::string name = d.name;
    defs_[std::move(name)].push_back(std::move(d));
}

std::string constant_table::place(const definition& d) const {
    std::string where = paths_ && d.path < paths_->size() ? (*paths_)[d.path] : std::string("?");
    return where + ":" + std::to_string(d.line);
}

bool constant_table::value_of(const definition& d, std::int64_t& value, std::string& why) {
    if (d.kind == definition::function_macro) {
        why = d.name + " is a function-like macro (" + place(d) + ")";
        return false;
    }
    std::int64_t base = 0;
    if (d.kind == definition::define || !d.body.empty()) {
        std::string inner;
        if (!evaluate_text(d.body, this, base, inner)) {
            why = d.name + " (" + place(d) + ") is not constant: " + inner;
            return false;
        }
    }
    if (__builtin_add_overflow(base, d.offset, &value)) {
        why = d.name + " (" + place(d) + ") overflows 64 bits";
        return false;
    }
    return true;
}

bool constant_table::resolve(std::string_view name, c_value& value, std::string& why) {
    std::int64_t v = 0;
    const bool ok = resolve_int64(name, v, why);
    if (ok) {
        value.type = v >= INT32_MIN && v <= INT32_MAX ? c_value::int_t : c_value::long_t;
        value.bits = static_cast<std::uint64_t>(v);
    }
    return ok;
}

bool constant_table::resolve_int64(std::string_view name, std::int64_t& value, std::string& why) {
    const std::string key(name);
    auto m = memo_.find(key);
    if (m != memo_.end()) {
        if (m->second.state == outcome::busy) {
            why = key + " is defined in terms of itself";
            return false;
        }
        value = m->second.value;
        why = m->second.why;
        return m->second.state == outcome::known;
    }
    const auto d = defs_.find(key);
    if (d == defs_.end()) {
        why = key + " is neither a #define nor an enumerator in the scanned files";
        return false;
    }
    if (depth_ >= MAX_CHAIN) {
        why = key + " lies at the end of too long a chain of names";
        return false;  // not remembered: a shorter path may reach it later
    }
    memo_[key] = outcome{};
    ++depth_;
    outcome result;
    result.state = outcome::known;
    std::vector<std::pair<std::int64_t, const definition*>> seen;
    for (const definition& def : d->second) {
        std::int64_t v = 0;
        std::string reason;
        if (!value_of(def, v, reason)) {
            result.state = outcome::none;
            result.why = reason;
            break;
        }
        bool same = false;
        for (const auto& s : seen) same = same || s.first == v;
        if (!same) seen.emplace_back(v, &def);
    }
    --depth_;
    if (result.state == outcome::known && seen.size() > 1) {
        result.state = outcome::none;
        result.why = key + " is ambiguous:";
        for (std::size_t i = 0; i < seen.size(); ++i)
            result.why += (i ? ", " : " ") + std::to_string(seen[i].first) + " (" + place(*seen[i].second) + ")";
    } else if (result.state == outcome::known) {
        result.value = seen.front().first;
    }
    memo_[key] = result;
    value = result.value;
    why = result.why;
    return result.state == outcome::known;
}

}  // namespace check
