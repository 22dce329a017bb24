// The names a source tree defines: object-like #defines and enumerators, and
// their values on demand, as the compiler would see them at a call.
//
// The table holds only the names some call can reach. Each file contributes
// the definitions in force at its end (a later #define of a name replaces an
// earlier one, an #undef removes it); enumerators always count. A call sees
// its own file's definitions in force at its place first, then the tree's.
// A name the tree defines with different values is ambiguous. A --define
// stands above every definition, a --undefine hides the tree's #defines of a
// name, and a default (a #define under #ifndef of its own name) counts only
// when nothing else defines the name.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/constant_expr.h"

namespace check {

// One definition as written. An enumerator's value is its base expression
// (empty: 0) plus offset, which counts the enumerators since the last
// explicit value.
struct definition {
    enum kind_t : std::uint8_t { define, function_macro, enumerator, undefine } kind = define;
    std::string name;
    std::string body;
    std::int64_t offset = 0;
    std::uint32_t path = 0;  // index into the caller's list of paths
    std::uint32_t line = 0;
    // Defined inside "#ifndef NAME" (or "#if !defined(NAME)") of its own name:
    // a fallback that a --define of the name overrides.
    bool is_default = false;
    std::string params;  // function_macro: parameter names joined by ',', "..." when variadic
};

// The hash every name is looked up by, computed once per name.
std::uint64_t name_hash(std::string_view name);

// The identifiers of an expression text, in order (repeats included).
void identifiers_of(std::string_view text, std::vector<std::string_view>& into);

// The definitions a file makes in force at its end, from its definitions in
// source order: what the tree sees of it.
std::vector<definition> in_force_at_end(std::vector<definition> in_order);

class constant_table : public name_resolver {
public:
    // paths: names for the path indices in definitions (for messages).
    explicit constant_table(const std::vector<std::string>* paths = nullptr) : paths_(paths) {}
    // A table that evaluates with the definitions of shared, which must
    // outlive it and not change while it is used: each thread evaluating at
    // once needs values remembered of its own, not a copy of every definition.
    // Nothing is added to such a table.
    static std::unique_ptr<constant_table> reading(const constant_table& shared);

    // A definition of the tree (as in force at its file's end).
    void add(definition d);
    // Many at once, as add() each would leave them: each name's list is put
    // in order once, not by an insertion each (a name may be defined in
    // hundreds of files, which come in no order).
    void add(std::vector<definition> ds);
    // Drops every definition that came from the file path.
    void remove_file(std::uint32_t path);
    // --define NAME=VALUE and --undefine NAME.
    void command_define(std::string name, std::string value);
    void command_undefine(std::string name);

    // Resolves names at a place of a file: local holds that file's own
    // definitions in source order (nullptr: none), line the call's line.
    void set_place(const std::vector<definition>* local, std::uint32_t line);
    // Every name consulted since the last call, as hashes (for updates).
    void record_into(std::vector<std::uint64_t>* reached) { reached_ = reached; }

    bool resolve(std::string_view name, c_value& value, std::string& why) override;
    std::size_t size() const { return shared_ ? shared_->count_ : count_; }
    // Forgets remembered values, after the definitions changed.
    void forget_values() { memo_.clear(); }

    // The tree's definitions of name (nullptr: none).
    const std::vector<definition>* find(std::string_view name) const;

private:
    struct outcome {
        enum state_t : std::uint8_t { busy, known, none } state = busy;
        c_value value;
        std::string why;
        std::vector<std::uint64_t> reached;  // the names its value was found through
    };
    struct entry {
        std::vector<definition> defs;
        bool unsorted = false;  // while a batch is added
        bool command_defined = false;
        bool command_undefined = false;
        std::string command_value;
    };
    bool value_of(const definition& d, c_value& value, std::string& why);
    bool tree_value(std::string_view name, c_value& value, std::string& why);
    bool local_value(std::string_view name, bool& found, c_value& value, std::string& why);
    std::string place(const definition& d) const;
    const entry* lookup(std::string_view name) const;
    entry& slot(std::string_view name);

    const std::vector<std::string>* paths_;
    const constant_table* shared_ = nullptr;  // whose definitions a reading table uses
    // Names hashed once, kept in one arena; values found once per name.
    struct hash_of {
        std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(name_hash(s)); }
    };
    std::unordered_map<std::string_view, entry, hash_of> defs_;
    const std::unordered_map<std::string_view, entry, hash_of>& defs() const { return shared_ ? shared_->defs_ : defs_; }
    std::deque<std::string> names_;
    std::unordered_map<std::string_view, outcome, hash_of> memo_;
    std::vector<std::string_view> expanding_;  // the #defines being expanded, innermost last
    std::size_t count_ = 0;
    int depth_ = 0;
    int steps_ = 0;
    const std::vector<definition>* local_ = nullptr;
    std::uint32_t line_ = 0;
    std::vector<std::uint64_t>* reached_ = nullptr;
};

}  // namespace check
